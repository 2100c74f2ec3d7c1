// The connection-control entry editor: a modal dialog (template ACME) over a copy of one entry, written back
// into the live list under its lock only while the entry is still listed; new entries go through the list's
// one add routine.
#include <cstdio>

#include "core/ama.h"
#include "server/host_api.h"
#include "server/ops/acl.h"
#include "server/proto/module_state.h"
#include "ui/cfg_apply.h"
#include "ui/dlg.h"

namespace {

// Control ids of the editor's template.
constexpr int ACME_ID_FIRST = 101;
constexpr int ACME_ID_LAST = 102;
constexpr int ACME_ID_ALLOW = 200;
constexpr int ACME_ID_REFUSE = 201;
constexpr int ACME_ID_OPTION_FIRST = 300;
constexpr int ACME_ID_OPTION_END = 330;  // option boxes are looked for below this id
constexpr int ACME_ADDRESS_MAX = 49;     // characters read from an address field
// The host's help service.
constexpr int ACME_HELP_SERVICE = 512;

// The editor running now (one at a time: the dialog is modal to the sheet): the working copy and the help
// topic given by the caller.
AclEntry acme_entry{};
int acme_help_topic = 0;

void set_address(HWND dialog, int id, uint32_t address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    SetDlgItemText(dialog, id, text);
}

// Runs the editor over acme_entry, owned by `owner`, giving the focus back afterwards. 1 after OK.
int run_editor(LPCSTR template_name, int help_topic, HWND owner) {
    acme_help_topic = help_topic;
    HWND focus = GetFocus();
    const INT_PTR result = ui_run_dialog(template_name, acl_editor_callback, owner);
    if (focus) SetFocus(focus);
    return result == 1 ? 1 : 0;
}

}  // namespace

void acl_editor_enable_options(HWND dialog) {
    const BOOL allow = IsDlgButtonChecked(dialog, ACME_ID_ALLOW) > 0 ? TRUE : FALSE;
    for (int id = ACME_ID_OPTION_FIRST; id < ACME_ID_OPTION_END; id++) {
        HWND box = GetDlgItem(dialog, id);
        if (!box) break;
        EnableWindow(box, allow);
    }
}

uint32_t acl_editor_callback(HWND dialog, int code, int control_id) {
    switch (code) {
        case UI_CB_INIT: {
            SendDlgItemMessage(dialog, ACME_ID_FIRST, EM_LIMITTEXT, ACME_ADDRESS_MAX, 0);
            SendDlgItemMessage(dialog, ACME_ID_LAST, EM_LIMITTEXT, ACME_ADDRESS_MAX, 0);
            if (acme_entry.first != 0) set_address(dialog, ACME_ID_FIRST, acme_entry.first);
            if (acme_entry.last != 0) set_address(dialog, ACME_ID_LAST, acme_entry.last);
            CheckDlgButton(dialog, (acme_entry.flags & ACL_FLAG_REFUSE) ? ACME_ID_REFUSE : ACME_ID_ALLOW,
                           BST_CHECKED);
            acl_editor_enable_options(dialog);
            for (int id = ACME_ID_OPTION_FIRST, bit = 1; id < ACME_ID_OPTION_END && GetDlgItem(dialog, id);
                 id++, bit++) {
                if (acme_entry.flags & (1u << bit)) CheckDlgButton(dialog, id, BST_CHECKED);
            }
            return 0;
        }
        case UI_CB_OK: {
            char first[ACME_ADDRESS_MAX + 1] = "";
            char last[ACME_ADDRESS_MAX + 1] = "";
            GetDlgItemText(dialog, ACME_ID_FIRST, first, sizeof first);
            GetDlgItemText(dialog, ACME_ID_LAST, last, sizeof last);
            uint32_t options = 0;
            for (int id = ACME_ID_OPTION_FIRST, bit = 1; id < ACME_ID_OPTION_END && GetDlgItem(dialog, id);
                 id++, bit++) {
                if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) options |= 1u << bit;
            }
            const bool refuse = IsDlgButtonChecked(dialog, ACME_ID_REFUSE) == BST_CHECKED;
            AclEntry parsed{};
            if (!acl_editor_parse(first, last, options, refuse, &parsed)) {
                MessageBeep(0);
                return UI_CB_KEEP;
            }
            acme_entry = parsed;
            return 0;
        }
        case UI_CB_HELP:
            if (acme_help_topic != 0 && g_host && g_host->host_service)
                g_host->host_service(ACME_HELP_SERVICE, acme_help_topic, 0);
            return 0;
        case UI_CB_BUTTON:
            if (control_id == ACME_ID_ALLOW || control_id == ACME_ID_REFUSE)
                acl_editor_enable_options(dialog);
            return 0;
        default:
            return 0;
    }
}

int acl_new_entry(List* list, LPCSTR template_name, int help_topic, HWND owner) {
    acme_entry = AclEntry{};
    if (!run_editor(template_name, help_topic, owner)) return 0;
    return acl_add_entry(list, &acme_entry, AMA_ID_ACL_EDITOR);
}

int acl_edit_entry(List* list, ListNode* node, LPCSTR template_name, int help_topic, HWND owner) {
    // The editor works on a copy: the listener may look the list up meanwhile, and the sheet's reload may
    // replace it; the copy goes back only into an entry that is still listed.
    if (!acl_editor_copy(list, node, &acme_entry)) return 0;
    if (!run_editor(template_name, help_topic, owner)) return 0;
    return acl_editor_store(list, node, &acme_entry);
}
