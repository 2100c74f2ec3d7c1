// The kit's modal dialogs: the dialog procedure with its callback protocol, the current-callback slot and
// the modeless creator.
#include <strings.h>

#include "ui/dlg.h"
#include "ui/kit/kit.h"

namespace {

// Runs modal dialogs from templates and turns their window messages into a few callback codes.
// ui_run_dialog stores the callback in ui_callback, and ui_dialog_proc reads it from there for
// each event. WM_COMMAND is sorted by the class of the sending control, and button clicks go on to
// button_clicked, which decides whether the dialog ends. The modeless creator uses the caller's
// own procedure and leaves the slot alone.
constexpr int UI_CLASS_NAME_SIZE = 80;
constexpr const char* UI_BITMAP_BUTTON_CLASS = "BMBNqz";

// The callback of the modal kit dialog that runs now (user-interface thread only).
DialogCallback ui_callback = nullptr;

bool is_help(int id) {
    return id == UI_ID_HELP || id == UI_ID_HELP_ALT || id == UI_ID_HELP_CONTEXT;
}

// The effect of UI_CB_KEEP depends on the button. On IDOK it keeps the dialog open, while on an
// ordinary button it ends the dialog with that button's id. Help never closes the dialog, and
// IDCANCEL closes it whatever the callback answers.
void button_clicked(HWND dialog, int id) {
    DialogCallback callback = ui_callback;
    if (is_help(id)) {
        if (callback) callback(dialog, UI_CB_HELP, 0);
    } else if (id == IDOK) {
        if (!callback || callback(dialog, UI_CB_OK, 0) != UI_CB_KEEP) EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        if (callback) callback(dialog, UI_CB_CANCEL, 0);
        EndDialog(dialog, IDCANCEL);
    } else if (callback && callback(dialog, UI_CB_BUTTON, id) == UI_CB_KEEP) {
        EndDialog(dialog, id);
    }
}

void command(HWND dialog, WPARAM wparam, LPARAM lparam) {
    HWND control = reinterpret_cast<HWND>(lparam);
    char name[UI_CLASS_NAME_SIZE];
    // Menu and accelerator commands carry no control handle and end here, as the class of the
    // sender decides everything below.
    if (!control || !GetClassName(control, name, sizeof name)) return;
    const int id = LOWORD(wparam);
    const UINT notification = HIWORD(wparam);
    DialogCallback callback = ui_callback;
    if (strcasecmp(name, WC_EDIT) == 0) {
        if (notification == EN_CHANGE && callback) callback(dialog, UI_CB_EDIT, id);
    } else if (strcasecmp(name, WC_COMBOBOX) == 0) {
        if (notification == CBN_SELCHANGE && callback) callback(dialog, UI_CB_SELECTION, id);
    } else if (strcasecmp(name, WC_LISTBOX) == 0) {
        if (notification == LBN_SELCHANGE && callback) {
            // A selection change only informs the callback. A double click may also end the
            // dialog, with the list box's id as the result, if the callback answers UI_CB_KEEP.
            callback(dialog, UI_CB_SELECTION, id);
        } else if (notification == LBN_DBLCLK && callback &&
                   callback(dialog, UI_CB_DOUBLE, id) == UI_CB_KEEP) {
            EndDialog(dialog, id);
        }
    } else if (strcasecmp(name, WC_BUTTON) == 0 || strcasecmp(name, UI_BITMAP_BUTTON_CLASS) == 0) {
        if (notification == BN_CLICKED) button_clicked(dialog, id);
    }
}

}  // namespace

INT_PTR ui_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            // Set-up runs before the callback, so that UI_CB_INIT already finds the kit controls
            // in place of their placeholders and the combo boxes filled.
            ui_setup_dialog(dialog);
            ui_centre_window(dialog);
            const uint32_t answer = ui_callback ? ui_callback(dialog, UI_CB_INIT, 0) : 0;
            ShowWindow(dialog, SW_SHOW);
            // Returning 0 from WM_INITDIALOG tells the system not to set the focus, so a callback
            // that has set it itself answers 1.
            return answer == 1 ? 0 : 1;
        }
        case WM_COMMAND:
            command(dialog, wparam, lparam);
            return 1;
        default:
            return 0;
    }
}

DialogCallback ui_current_callback() {
    return ui_callback;
}

INT_PTR ui_run_dialog(LPCSTR template_name, DialogCallback callback, HWND owner) {
    const DialogCallback saved = ui_callback;
    // The slot must be set before the call, because WM_INITDIALOG arrives while DialogBoxParam is
    // still running. Restoring the saved value lets a callback open another modal dialog and then
    // go on with its own events.
    ui_callback = callback;
    const INT_PTR result =
        DialogBoxParam(kit_state.resource_instance, template_name, owner, ui_dialog_proc, 0);
    ui_callback = saved;
    return result;
}

INT_PTR ui_run_dialog_owned(LPCSTR template_name, DialogCallback callback) {
    return ui_run_dialog(template_name, callback, kit_owner_window());
}

HWND ui_create_dialog_resource(LPCSTR template_name, HWND parent, DLGPROC procedure) {
    HWND dialog = CreateDialogParam(kit_state.resource_instance, template_name, parent, procedure, 0);
    // The template comes from the resource module, but the window should name the module of the
    // kit's classes. The change happens after creation, so `procedure` still sees the former
    // instance during WM_INITDIALOG.
    if (dialog && kit_state.class_instance != kit_state.resource_instance) {
        SetWindowLongPtr(dialog, GWLP_HINSTANCE, reinterpret_cast<LONG_PTR>(kit_state.class_instance));
    }
    return dialog;
}
