// The control kit's shared state: the module instances it registers with and loads resources from, its
// default and bold fonts and the process that initialised it. Filled once by kit_init at module load; the
// five optional settings (base, second and temporary directory, help file, owner window) are kept with
// their setters in core/dirs.h, where the core's path routines read the directories.
//
// Threads: written at load time only; read on the user-interface thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dirs.h"
#include "platform/win/win.h"

// kit_init flags: make the default GUI font and its bold twin; bind the character-set converter.
constexpr uint32_t KIT_INIT_FONTS = 16;
constexpr uint32_t KIT_INIT_CONVERTER = 1;

struct KitState {
    HINSTANCE class_instance;     // registers the kit's window classes; creating instance of its controls
    HINSTANCE resource_instance;  // the kit's templates and texts are loaded from it
    uint32_t process_id;          // the process that called kit_init
    HFONT default_font;           // the stock DEFAULT_GUI_FONT with KIT_INIT_FONTS, else null
    HFONT bold_font;              // its weight-700 twin; created once, never deleted
};
// The kit's state; zero until kit_init.
extern KitState kit_state;

// Stores both instances and the process id. KIT_INIT_FONTS makes the default and bold fonts;
// KIT_INIT_CONVERTER binds the character-set converter (its result is not looked at). Other bits have no
// effect. Returns 1.
int kit_init(uint32_t flags, HINSTANCE class_instance, HINSTANCE resource_instance);
// The owner of the kit's modal dialogs (kit_set_owner_window), or null.
HWND kit_owner_window();
// Copies the help file of the kit's dialogs into out (size bytes). Returns 1 when set, 0 when unset (Help
// then does nothing), -1 when it does not fit.
int kit_help_file(char* out, size_t size);
// Tests: the state back to zero (the settings are cleared through their setters).
void kit_reset();
