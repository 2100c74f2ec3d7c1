/*
 * Fills the process-wide state with module handles, the process id and, on request, a stock font
 * and its bold copy, and passes owner-window and help-file queries on to the core settings.
 */
#include "ui/kit/kit.h"

#include <unistd.h>

#include "core/icv.h"

KitState kit_state;

int kit_init(uint32_t flags, HINSTANCE class_instance, HINSTANCE resource_instance) {
    kit_state.class_instance = class_instance;
    kit_state.resource_instance = resource_instance;
    kit_state.process_id = static_cast<uint32_t>(getpid());
    if (flags & KIT_INIT_FONTS) {
        kit_state.default_font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        LOGFONT lf{};
        // A repeated call keeps the bold handle it already has rather than creating a second font.
        if (!kit_state.bold_font && kit_state.default_font &&
            GetObject(kit_state.default_font, sizeof lf, &lf)) {
            lf.lfWeight = FW_BOLD;
            kit_state.bold_font = CreateFontIndirect(&lf);
        }
    }
    if (flags & KIT_INIT_CONVERTER) (void)icv_load();
    return 1;
}

HWND kit_owner_window() {
    return static_cast<HWND>(dirs_owner_window());
}

int kit_help_file(char* out, size_t size) {
    return dirs_help_file(out, size);
}

void kit_reset() {
    kit_state = KitState{};
}
