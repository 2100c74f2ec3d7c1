// The module's dialog templates: the status window (KI1), the three property-sheet pages (CONFIG, CONFIG2,
// CONFIG3), the connection-control entry editors (ACME, CONFIG2E), the certificate dialogs (CCERT, CCREAT)
// and the text-file editor (FEDITP). The tables are constant; the module hands them to the window system
// at load with win_add_dialog_templates(instance, res_dialogs, res_dialog_count), after which
// CreateDialogParam and DialogBoxParam find them by (instance, name).
#pragma once

#include "platform/win/win.h"

// Every template in one table, by name.
extern const DLGRESOURCE res_dialogs[];
extern const int res_dialog_count;

// The template of `name` (compared without regard to case), or null.
LPCDLGTEMPLATE res_dialog(LPCSTR name);
