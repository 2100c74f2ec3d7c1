// The control kit's shared state: the module instances it registers with and loads resources from, its
// default and bold fonts and the process that initialised it. Filled once at module load.
#pragma once

#include <cstdint>

#include "ui/ui_types.h"

// kit_init flags: make the default GUI font and its bold twin; bind the character-set converter.
constexpr uint32_t KIT_INIT_FONTS = 16;
constexpr uint32_t KIT_INIT_CONVERTER = 1;

struct KitState {
    UiInstance class_instance;     // registers the kit's window classes
    UiInstance resource_instance;  // the kit's templates and texts are loaded from it
    uint32_t process_id;           // the process that called kit_init
    UiFont default_font;           // set with KIT_INIT_FONTS (0 while no window system exists)
    UiFont bold_font;              // weight 700 twin of the default font
};
// The kit's state; zero until kit_init.
extern KitState kit_state;

// Stores both instances and the process id; KIT_INIT_FONTS makes the fonts (when a window system exists),
// KIT_INIT_CONVERTER binds the converter (its result is not looked at). Returns 1.
int kit_init(uint32_t flags, UiInstance class_instance, UiInstance resource_instance);
