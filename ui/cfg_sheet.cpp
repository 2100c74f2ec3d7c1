// The configuration property sheet and its three pages. The pages read their controls into the apply
// records and leave checking and storing to cfg_general_apply and cfg_ssl_apply; the connection-control
// page edits the live list under acl_lock.
#include "ui/cfg_sheet.h"

#include <cstring>
#include <string>

#include "core/dlcs.h"
#include "core/util_path.h"
#include "server/host_api.h"
#include "server/ops/acl.h"
#include "server/ops/cfg_write.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "tcp/tcp.h"
#include "ui/cfg_apply.h"
#include "ui/cfg_fedit.h"
#include "ui/dlg.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"

namespace {

constexpr int HELP_SERVICE = 512;
constexpr int HELP_GENERAL = 130;
constexpr int HELP_SSL = 29;
constexpr int STR_CAPTION = 1;
constexpr int STR_TITLE_GENERAL = 800;
constexpr int STR_TITLE_ACL = 801;
constexpr int STR_TITLE_SSL = 802;
constexpr int STR_CHARSET_FIRST = 500;
constexpr int STR_CHARSET_END = 600;  // the charset texts are looked for below this id

// General page items.
constexpr int GEN_IDLE = 101;
constexpr int GEN_PORT = 102;
constexpr int GEN_INTERFACE = 103;
constexpr int GEN_LOGFILE = 104;
constexpr int GEN_SESSION_DIR = 105;
constexpr int GEN_SESSION_ON = 106;
constexpr int GEN_TIMEOUT = 107;
constexpr int GEN_CHARSET = 108;
constexpr int GEN_NO_NUL = 109;
// The two model buttons must keep adjacent ids in the order of the FOLDERMODE values: general_init
// adds the value to the first id (mode 1 gives 131), and general_apply tests only the last one.
constexpr int GEN_MODEL_FIRST = 130;
constexpr int GEN_MODEL_LAST = 131;

// Connection-control page items.
constexpr int ACLP_PLACEHOLDER = 87;
constexpr int ACLP_LIST = 100;
constexpr int ACLP_HEADER = 150;
constexpr int ACLP_FRAME = 15;
constexpr int ACLP_ADD = 120;
constexpr int ACLP_CHANGE = 121;
constexpr int ACLP_REMOVE = 122;
constexpr int ACLP_ALIAS = 111;
constexpr int ACLP_ALIAS_EDIT = 112;
constexpr uint32_t ACLP_LIST_STYLE = LV_STYLE_SELECT_PRESS | LV_STYLE_NO_SETFONT;
constexpr const char* ACLP_EDITOR = "ACME";
constexpr const char* ACLP_ALIAS_DEFAULT = "POPALIAS.KES";
constexpr const char* ACLP_ALIAS_EDITOR = "FEDITP";

// SSL page items.
constexpr int SSLP_STARTTLS = 101;
constexpr int SSLP_LOGIN_DISABLED = 102;
constexpr int SSLP_CERTFILE = 110;
constexpr int SSLP_CREATE = 112;
constexpr int SSLP_BROWSE = 120;
constexpr int SSLP_DIRECT = 150;
// ssl_enable_direct walks every id from SSLP_DIRECT_FIRST to SSLP_DIRECT_LAST, so a control given
// an id from 151 to 154 is greyed together with the direct-SSL port and interface.
constexpr int SSLP_DIRECT_FIRST = 151;
constexpr int SSLP_PORT = 152;
constexpr int SSLP_INTERFACE = 154;
constexpr int SSLP_DIRECT_LAST = 154;
constexpr int SSLP_BROWSE_TITLE = 5000;
constexpr int SSLP_BROWSE_FILTER = 51;
// Counts the terminating NUL: it is one more than CFG_EDIT_LIMIT, so a full certificate field of
// 255 characters still fits.
constexpr size_t SSLP_PATH_SIZE = 256;

// Set just before the sheet runs: the first page made centres the sheet and clears it.
bool centre_pending = false;

HINSTANCE instance() {
    return kit_state.resource_instance;
}

void centre_once(HWND page) {
    if (!centre_pending) return;
    centre_pending = false;
    ui_centre_window(GetParent(page));
}

void help(int topic) {
    if (g_host && g_host->host_service) g_host->host_service(HELP_SERVICE, topic, 0);
}

// Answers 0 when there is no host or it offers no settings call. Callers cast the result to a
// window, a font or a string pointer, so 0 reaches them as null.
intptr_t host_setting(int selector) {
    return g_host && g_host->host_get_setting ? g_host->host_get_setting(selector) : 0;
}

// The buffer holds CFG_EDIT_LIMIT characters and the NUL, matching the limit set on the fields, so
// text typed there is not cut. It starts empty, so an item that cannot be read gives "".
std::string item_text(HWND page, int id) {
    char text[CFG_EDIT_LIMIT + 1] = "";
    GetDlgItemText(page, id, text, sizeof text);
    return text;
}

bool checked(HWND page, int id) {
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

void set_number(HWND page, int id, long long value) {
    SetDlgItemText(page, id, std::to_string(value).c_str());
}

// Leaves the control as it is when the setting is unset or empty. It takes the address of the
// setting's pointer, not the pointer, because mod_config_text reads the setting through it.
void set_setting_text(HWND page, int id, char* const* setting) {
    std::string text;
    if (mod_config_text(setting, &text) && !text.empty()) SetDlgItemText(page, id, text.c_str());
}

// EM_LIMITTEXT bounds what the user can type, not what SetDlgItemText puts in. The bound is the
// one item_text sizes its buffer for.
void limit(HWND page, const int* ids, size_t count) {
    for (size_t i = 0; i < count; i++) SendDlgItemMessage(page, ids[i], EM_LIMITTEXT, CFG_EDIT_LIMIT, 0);
}

// Answers a notice through DWLP_MSGRESULT.
INT_PTR answer(HWND page, LRESULT result) {
    // A dialog procedure's return value only says that the message was handled. The property sheet
    // takes the actual answer to a notice from DWLP_MSGRESULT, so both are needed.
    SetWindowLongPtr(page, DWLP_MSGRESULT, result);
    return TRUE;
}

// A refused page: the reason in a box owned by the page, and the sheet stays open showing it.
INT_PTR refuse(HWND page, const std::string& message) {
    MessageBox(page, message.c_str(), CFG_BOX_CAPTION, MB_OK);
    return answer(page, PSNRET_INVALID);
}

void general_init(HWND page) {
    const int edits[] = {GEN_TIMEOUT, GEN_IDLE, GEN_PORT, GEN_INTERFACE, GEN_LOGFILE, GEN_SESSION_DIR};
    limit(page, edits, sizeof edits / sizeof edits[0]);
    set_number(page, GEN_TIMEOUT, TIMEOUT.load());
    // The setting is in seconds and the field in minutes: 1800 is shown as 30.
    set_number(page, GEN_IDLE, IDLE_TIMEOUT.load() / 60);
    set_number(page, GEN_PORT, SERVER_PORT.load());
    set_setting_text(page, GEN_INTERFACE, &INTERFACE);
    set_setting_text(page, GEN_LOGFILE, &LOGFILE);
    char dir[CFG_EDIT_LIMIT + 1] = "";
    const int logging = tcp_get_global_logging(mod_tcp_instance, dir, sizeof dir);
    SetDlgItemText(page, GEN_SESSION_DIR, dir);
    CheckDlgButton(page, GEN_SESSION_ON, logging ? BST_CHECKED : BST_UNCHECKED);
    const int model = FOLDERMODE.load();
    // Mode 0 checks item 130 and mode 1 item 131. Any other value checks neither here, since
    // CheckRadioButton would be given an id outside its group.
    if (model >= 0 && model <= GEN_MODEL_LAST - GEN_MODEL_FIRST)
        CheckRadioButton(page, GEN_MODEL_FIRST, GEN_MODEL_LAST, GEN_MODEL_FIRST + model);
    for (int id = STR_CHARSET_FIRST; id < STR_CHARSET_END; id++) {
        char name[CFG_EDIT_LIMIT + 1];
        // The charset names must have consecutive string ids from 500 on: the first id without a
        // text ends the list, so a name placed after a gap would not be offered.
        if (LoadString(instance(), static_cast<UINT>(id), name, sizeof name) <= 0) break;
        SendDlgItemMessage(page, GEN_CHARSET, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    // CB_SELECTSTRING searches from the top for an entry that begins with CHARSET, ignoring case.
    // When none matches, the selection does not change, and selected_charset then reports "" if
    // nothing is selected. Without a configured charset the first entry is selected.
    if (CHARSET[0])
        SendDlgItemMessage(page, GEN_CHARSET, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(CHARSET));
    else
        SendDlgItemMessage(page, GEN_CHARSET, CB_SETCURSEL, 0, 0);
    CheckDlgButton(page, GEN_NO_NUL, NO_NUL_PASSWORDS.load() ? BST_CHECKED : BST_UNCHECKED);
}

// Returns "" when nothing is selected or the entry has no text.
std::string selected_charset(HWND page) {
    const LRESULT index = SendDlgItemMessage(page, GEN_CHARSET, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return "";
    const LRESULT length =
        SendDlgItemMessage(page, GEN_CHARSET, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length), '\0');
    // CB_GETLBTEXT also writes a terminating NUL, so the buffer needs one byte more than the
    // reported length: a name of 5 characters needs 6 bytes.
    text.resize(static_cast<size_t>(length) + 1);
    SendDlgItemMessage(page, GEN_CHARSET, CB_GETLBTEXT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(text.data()));
    // Cuts the string at the NUL the combo box wrote, so the terminator does not stay in as a
    // character. This also holds when the reported length was larger than the text.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Only collects the controls into the record; nothing is stored until cfg_general_apply accepts it
// as a whole.
INT_PTR general_apply(HWND page) {
    CfgGeneralInput in{};
    in.timeout = item_text(page, GEN_TIMEOUT);
    in.idle_minutes = item_text(page, GEN_IDLE);
    in.port = item_text(page, GEN_PORT);
    // The edit control sets its modify flag when the user changes the text. An untouched field
    // leaves in.interface empty, so interface_changed is what tells "not edited" from "cleared by
    // the user".
    in.interface_changed = SendDlgItemMessage(page, GEN_INTERFACE, EM_GETMODIFY, 0, 0) != 0;
    if (in.interface_changed) in.interface = item_text(page, GEN_INTERFACE);
    in.charset = selected_charset(page);
    in.folder_in_folder = checked(page, GEN_MODEL_LAST);
    in.no_nul_passwords = checked(page, GEN_NO_NUL);
    in.logfile = item_text(page, GEN_LOGFILE);
    in.session_dir = item_text(page, GEN_SESSION_DIR);
    in.session_logging = checked(page, GEN_SESSION_ON);
    std::string message;
    if (!cfg_general_apply(in, &message)) {
        // Nothing of the page is applied; the sheet shows it again with what the user typed.
        return refuse(page, message);
    }
    // Accepted input can still come with a message. It is shown, and the page answers that it was
    // applied.
    if (!message.empty()) MessageBox(page, message.c_str(), CFG_BOX_CAPTION, MB_OK);
    return answer(page, PSNRET_NOERROR);
}

// The first selected node of the connection-control list, looked up under its lock.
ListNode* first_selected() {
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
    for (ListNode* n = acl_list.head; n; n = n->next) {
        if (n->flags & LIST_FLAG_SELECTED) return n;
    }
    return nullptr;
}

void refresh_list(HWND page) {
    SendDlgItemMessage(page, ACLP_LIST, LV_MSG_REFRESH, 0, 0);
}

// Add, Change and Remove work on the live acl_list at once, so Cancel does not undo them. The
// editors are owned by the sheet rather than the page, which disables the whole sheet while one is
// open.
void acl_command(HWND page, int id) {
    HWND sheet = GetParent(page);
    switch (id) {
        case ACLP_ADD:
            if (acl_new_entry(&acl_list, ACLP_EDITOR, HELP_GENERAL, sheet) == 1) refresh_list(page);
            break;
        case ACLP_CHANGE:
            // first_selected has released acl_lock by the time it returns, so this page does not
            // hold the lock while the modal editor waits for the user.
            if (ListNode* node = first_selected()) {
                if (acl_edit_entry(&acl_list, node, ACLP_EDITOR, HELP_GENERAL, sheet) == 1)
                    refresh_list(page);
            }
            break;
        case ACLP_REMOVE: {
            bool removed = false;
            {
                // The lock covers the search and the removal as one step. Its scope ends before
                // the refresh and the focus change, because the list view is bound to the same
                // lock.
                DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
                for (ListNode* n = acl_list.head; n; n = n->next) {
                    if (n->flags & LIST_FLAG_SELECTED) {
                        list_remove(&acl_list, n);
                        removed = true;
                        // Stops at once, since n has been taken out of the list and its next link
                        // must not be followed. One press therefore removes one entry, the first
                        // selected.
                        break;
                    }
                }
            }
            if (removed) {
                refresh_list(page);
                SetFocus(GetDlgItem(page, ACLP_LIST));
            }
            break;
        }
        case ACLP_ALIAS_EDIT: {
            // Uses the name shown in the field, not IMAPALIAS_FILE, so a name just typed can be
            // edited before OK stores it. The default name is used for this call only and is not
            // put into the field.
            std::string file = item_text(page, ACLP_ALIAS);
            if (file.empty()) {
                // The default name in the base directory; the bare name while none is set (the call then
                // answers null and leaves the name in path).
                char path[1024] = "";
                (void)util_path_in_base_dir(path, sizeof path, ACLP_ALIAS_DEFAULT);
                file = path;
            }
            (void)ui_fedit_open(file.c_str(), ACLP_ALIAS_EDITOR, sheet);
            SetFocus(GetDlgItem(page, ACLP_ALIAS_EDIT));
            break;
        }
        case IDHELP:
            help(HELP_GENERAL);
            break;
        default:
            break;
    }
}

void ssl_enable_direct(HWND page, bool on) {
    for (int id = SSLP_DIRECT_FIRST; id <= SSLP_DIRECT_LAST; id++) EnableWindow(GetDlgItem(page, id), on);
}

// Shows the live settings and greys the controls that depend on an unchecked box. ssl_command
// keeps that greying in step when the boxes are clicked, so both must follow the same pairs.
void ssl_init(HWND page) {
    const int edits[] = {SSLP_PORT, SSLP_INTERFACE, SSLP_CERTFILE};
    limit(page, edits, sizeof edits / sizeof edits[0]);
    // 993 is shown for 0; the setting itself changes only on OK.
    set_number(page, SSLP_PORT, cfg_ssl_port_shown());
    set_setting_text(page, SSLP_INTERFACE, &SSL_INTERFACE);
    // Read once, so that the boxes and the greying below agree even if the setting changes
    // meanwhile.
    const int mode = SSL_MODE.load();
    CheckDlgButton(page, SSLP_STARTTLS, (mode & CONFIG_SSL_STARTTLS) ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, SSLP_LOGIN_DISABLED), (mode & CONFIG_SSL_STARTTLS) != 0);
    CheckDlgButton(page, SSLP_DIRECT, (mode & CONFIG_SSL_DIRECT) ? BST_CHECKED : BST_UNCHECKED);
    ssl_enable_direct(page, (mode & CONFIG_SSL_DIRECT) != 0);
    // Set from its own setting even when STARTTLS is off, so the box can be greyed and checked at
    // the same time. ssl_apply reads it in that state too.
    CheckDlgButton(page, SSLP_LOGIN_DISABLED, LOGIN_DISABLED.load() ? BST_CHECKED : BST_UNCHECKED);
    set_setting_text(page, SSLP_CERTFILE, &SSL_CERTFILE);
}

// The current SSL_CERTFILE in a buffer of SSLP_PATH_SIZE bytes (empty when unset or longer).
void current_certfile(char* path) {
    std::string text;
    path[0] = '\0';
    // At most 255 characters pass, which with the NUL fills the 256 bytes. A longer path leaves
    // the buffer empty instead of giving a cut name that could mean another file.
    if (mod_config_text(&SSL_CERTFILE, &text) && text.size() < SSLP_PATH_SIZE)
        std::memcpy(path, text.c_str(), text.size() + 1);
}

void ssl_command(HWND page, int id) {
    HWND sheet = GetParent(page);
    switch (id) {
        case SSLP_STARTTLS:
            EnableWindow(GetDlgItem(page, SSLP_LOGIN_DISABLED), checked(page, SSLP_STARTTLS));
            break;
        case SSLP_DIRECT:
            ssl_enable_direct(page, checked(page, SSLP_DIRECT));
            break;
        case SSLP_BROWSE: {
            char path[SSLP_PATH_SIZE];
            current_certfile(path);
            if (ui_browse_file(path, sizeof path, 1, SSLP_BROWSE_TITLE, SSLP_BROWSE_FILTER, sheet) == 1) {
                // The chosen certificate takes effect at once, whether the sheet ends with OK or Cancel.
                tcp_set_global(mod_tcp_instance, TCP_GLOBAL_CERTFILE, static_cast<const char*>(path));
                // The field must be filled before ui_item_to_string, which takes the new
                // SSL_CERTFILE from the control. The certificate check comes last, when the
                // setting already names the chosen file.
                SetDlgItemText(page, SSLP_CERTFILE, path);
                ui_item_to_string(page, SSLP_CERTFILE, &SSL_CERTFILE);
                mod_config_check_certificate();
            }
            break;
        }
        case SSLP_CREATE: {
            char name[SSLP_PATH_SIZE] = "";
            const intptr_t host_name = host_setting(HOST_SETTING_MYNAME);
            // strncat adds at most 254 characters and then a NUL, which stays within the 256
            // bytes. Without a host name the dialog starts with an empty one.
            if (host_name) std::strncat(name, reinterpret_cast<const char*>(host_name), sizeof name - 2);
            // The certificate goes to the file the page shows, typed there or chosen with Browse.
            char path[SSLP_PATH_SIZE] = "";
            GetDlgItemText(page, SSLP_CERTFILE, path, sizeof path);
            (void)tcp_create_cert_interactive(sheet, name, path, sizeof path);
            // Runs whatever the dialog's result was, as that result is not looked at.
            mod_config_check_certificate();
            SetFocus(page);
            break;
        }
        default:
            break;
    }
}

// Reads greyed controls as well, so the record carries the port and interface even with direct SSL
// off; judging them is left to cfg_ssl_apply.
INT_PTR ssl_apply(HWND page) {
    CfgSslInput in{};
    in.starttls = checked(page, SSLP_STARTTLS);
    in.login_disabled = checked(page, SSLP_LOGIN_DISABLED);
    in.direct = checked(page, SSLP_DIRECT);
    in.certfile = item_text(page, SSLP_CERTFILE);
    in.port = item_text(page, SSLP_PORT);
    in.interface = item_text(page, SSLP_INTERFACE);
    std::string message;
    if (!cfg_ssl_apply(in, &message)) {
        return refuse(page, message);
    }
    return answer(page, PSNRET_NOERROR);
}

UINT notice_code(LPARAM lparam) {
    return reinterpret_cast<const NMHDR*>(lparam)->code;
}

}  // namespace

// Builds the pages from one table and blocks in PropertySheet until the sheet closes, which is why
// the page array and the caption may live on the stack. Changes reach the settings in two ways:
// most fields wait for PSN_APPLY, while the connection-control list and a browsed certificate
// change during the run.
int cfg_run_property_sheet() {
    (void)cfg_reload_acl_for_sheet();
    centre_pending = true;
    char caption[80] = "";
    LoadString(instance(), STR_CAPTION, caption, sizeof caption);
    PROPSHEETPAGE pages[3];
    const struct {
        const char* name;
        int title;
        DLGPROC proc;
    } defs[3] = {{"CONFIG", STR_TITLE_GENERAL, cfg_general_page_proc},
                 {"CONFIG2", STR_TITLE_ACL, cfg_acl_page_proc},
                 {"CONFIG3", STR_TITLE_SSL, cfg_ssl_page_proc}};
    for (int i = 0; i < 3; i++) {
        pages[i] = PROPSHEETPAGE{};
        pages[i].dwSize = sizeof(PROPSHEETPAGE);
        // PSP_PREMATURE is not given, so a page is created only when first shown. A page the user
        // never opens gets neither WM_INITDIALOG nor PSN_APPLY, and its settings stay as they
        // were.
        pages[i].dwFlags = PSP_USETITLE | PSP_HASHELP;
        pages[i].hInstance = instance();
        pages[i].pszTemplate = defs[i].name;
        pages[i].pszTitle = MAKEINTRESOURCE(defs[i].title);
        pages[i].pfnDlgProc = defs[i].proc;
    }
    PROPSHEETHEADER header{};
    header.dwSize = sizeof header;
    // PSH_NOAPPLYNOW removes the Apply button, so PSN_APPLY comes from OK.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_USECALLBACK | PSH_HASHELP;
    header.hwndParent = reinterpret_cast<HWND>(host_setting(HOST_SETTING_SHEET_OWNER));
    header.hInstance = instance();
    header.pszCaption = caption;
    header.nPages = 3;
    header.ppsp = pages;
    const INT_PTR result = PropertySheet(&header);
    // Clears the flag in case no page was created to do so; otherwise it would stay set after the
    // run.
    centre_pending = false;
    // Cancel gives 0 and is written as well, because list edits and a browsed certificate have
    // already changed the live settings by then.
    if (result != -1) (void)cfg_write();
    return 1;
}

INT_PTR cfg_general_page_proc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        centre_once(page);
        general_init(page);
        return TRUE;
    }
    // Commands from the controls need no handling here: this page reads its controls only when it
    // is applied.
    if (msg != WM_NOTIFY) return FALSE;
    switch (notice_code(lparam)) {
        case PSN_HELP:
            help(HELP_GENERAL);
            return TRUE;
        case PSN_APPLY:
            return general_apply(page);
        default:
            return TRUE;
    }
}

INT_PTR cfg_acl_page_proc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_INITDIALOG: {
            centre_once(page);
            HWND list = ui_create_list_view(page, ACLP_PLACEHOLDER, ACLP_LIST, ACLP_HEADER, ACLP_FRAME, 1);
            // Gives the list view the lock that guards acl_list, the same one first_selected and
            // Remove take, so both sides work on the nodes under one lock.
            if (list) SendMessage(list, LV_MSG_BIND_LOCK, 0, reinterpret_cast<LPARAM>(&acl_lock));
            SendDlgItemMessage(page, ACLP_ALIAS, EM_LIMITTEXT, CFG_EDIT_LIMIT, 0);
            set_setting_text(page, ACLP_ALIAS, &IMAPALIAS_FILE);
            return TRUE;
        }
        // Fills the list view's creation record: the live list itself, not a copy, and the painter
        // of its rows. user_data carries the page because cfg_draw_acl_row finds the header
        // through it.
        case LV_NOTE_CREATE_PARAMS: {
            auto* params = reinterpret_cast<LvCreateParams*>(lparam);
            if (!params) return FALSE;
            params->list = &acl_list;
            params->row_height = 0;
            params->draw = cfg_draw_acl_row;
            params->style = ACLP_LIST_STYLE;
            params->font = reinterpret_cast<HFONT>(host_setting(HOST_SETTING_LIST_FONT));
            params->user_data = reinterpret_cast<uintptr_t>(page);
            return TRUE;
        }
        case LV_NOTE_DOUBLE_CLICK:
            // Posted rather than called, so the modal editor opens after this notice has returned
            // to the list view. The zero high word lets the message through the WM_COMMAND test
            // below as a button click. With no entry selected nothing happens.
            if (first_selected()) PostMessage(page, WM_COMMAND, MAKEWPARAM(ACLP_CHANGE, 0), 0);
            return TRUE;
        case WM_NOTIFY:
            if (notice_code(lparam) == PSN_HELP) help(HELP_GENERAL);
            if (notice_code(lparam) == PSN_APPLY) {
                // The alias name is stored without a check, so this page never refuses OK. An
                // empty field unsets the setting.
                ui_item_to_string(page, ACLP_ALIAS, &IMAPALIAS_FILE);
                return answer(page, PSNRET_NOERROR);
            }
            return TRUE;
        case WM_COMMAND:
            // A button click has notification code 0. Notices with other codes, such as text
            // changes in the alias field, are ignored.
            if (HIWORD(wparam) == 0) acl_command(page, LOWORD(wparam));
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR cfg_ssl_page_proc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_INITDIALOG:
            centre_once(page);
            ssl_init(page);
            return TRUE;
        case WM_COMMAND:
            // The notification code is not tested: the ids of this page's edit fields match no
            // case in ssl_command, so their notices end in its default branch.
            ssl_command(page, LOWORD(wparam));
            return TRUE;
        case WM_NOTIFY:
            if (notice_code(lparam) == PSN_HELP) help(HELP_SSL);
            if (notice_code(lparam) == PSN_APPLY) return ssl_apply(page);
            return TRUE;
        default:
            return FALSE;
    }
}

void cfg_draw_acl_row(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data) {
    // Comes first because it fills the row and sets the text and background colours that
    // ExtTextOut uses below. A row without a node stays blank.
    ui_row_colours_plain(dc, rect, state);
    if (!node) return;
    HWND header = GetDlgItem(reinterpret_cast<HWND>(user_data), ACLP_HEADER);
    RECT cell{};
    lv_column_rect(header, 0, rect, &cell);
    char text[48];
    acl_format_range(node, text, sizeof text);
    ExtTextOut(dc, cell.left + 2, rect->top, ETO_OPAQUE | ETO_CLIPPED, &cell, text,
               static_cast<UINT>(std::strlen(text)), nullptr);
    // These are the entry's own access flags; node->flags holds the list view's marks, such as
    // selection and focus.
    const uint32_t flags = acl_entry_flags(node);
    lv_column_rect(header, (flags & ACL_FLAG_REFUSE) ? 2 : 1, rect, &cell);
    const int x = cell.left + (cell.right - cell.left) / 2;
    const COLORREF colour = state ? RGB(255, 255, 255) : RGB(0, 0, 0);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    // Ellipse leaves out the right and bottom edge. For a column from 100 to 160, x is 130 and the
    // circle covers pixels 127 to 131, five wide; vertically it covers rect->top + 3 to + 7.
    Ellipse(dc, x - 3, rect->top + 3, x + 2, rect->top + 8);
    // The old pen and brush go back first, since a GDI object must not be deleted while it is
    // selected into a device context.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(brush);
    // Drawn last, so that the text cell and the circle do not paint over it.
    if (node->flags & LV_NODE_FOCUS) DrawFocusRect(dc, rect);
}
