// The kit's header control `HEADCTRL_QZ`: class registration and the font of every header's captions.
#pragma once

#include "ui/ui_types.h"

// Registers the class with `instance` (and makes the kit's default font the header font when it exists).
// Returns 1, or 0 when the registration failed; later calls after a success return 1 at once.
int hdr_register_class(UiInstance instance);
// Sets the header font (applies from every header's next repaint). Returns the previous one.
UiFont hdr_set_font(UiFont font);
// The current header font.
UiFont hdr_font();
