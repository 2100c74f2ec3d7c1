// What the configuration sheet's pages do with what the user typed, apart from the controls: each page's
// fields as texts and check states, checked whole and then applied to the live settings (a page with a
// refused field changes nothing and names the field), the SSL page's port text, the file dialog's split of
// a suggested path, the entry editor's address parsing and its write-back, and the sheet's reload of the
// connection-control file. The page procedures read their controls into these records. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/list.h"
#include "platform/win/win.h"
#include "server/ops/acl.h"

// Longest text a page's edit field takes, and the longest CHARSET kept from the list.
constexpr size_t CFG_FIELD_MAX = 255;
constexpr size_t CFG_CHARSET_MAX = 28;
// Shortest idle time-out the General page accepts, in minutes.
constexpr int64_t CFG_IDLE_MIN_MINUTES = 30;
// Caption of the pages' message boxes.
constexpr const char* CFG_BOX_CAPTION = "ZazivovU Configuration";
// The SSL page shows this port while SSL_PORT is 0.
constexpr int32_t CFG_SSL_PORT_SHOWN_FOR_0 = 993;

// The General page's fields (texts as typed, at most CFG_FIELD_MAX characters each).
struct CfgGeneralInput {
    std::string timeout;       // 107, seconds
    std::string idle_minutes;  // 101
    std::string port;          // 102
    bool interface_changed;    // 103 reports a change (EM_GETMODIFY); unchanged, it is not read
    std::string interface;     // 103
    std::string charset;       // the selected text of 108
    bool folder_in_folder;     // radio 131
    bool no_nul_passwords;     // 109
    std::string logfile;       // 104
    std::string session_dir;   // 105
    bool session_logging;      // 106
};

// Checks every field, then applies them all: TIMEOUT (read signed; below CONFIG_TIMEOUT_MIN it becomes that;
// handed to the network library), IDLE_TIMEOUT (minutes * 60), SERVER_PORT, INTERFACE (when changed; empty
// unsets), CHARSET (ISO-8859-1 is stored empty), FOLDERMODE, NO_NUL_PASSWORDS, LOGFILE (empty unsets) and the
// transcript directory and switch (a missing directory is made when the switch is on). Returns 1 when
// applied. Returns 0 and changes nothing when a field is refused: the idle time-out below 30 minutes or no
// number, a port outside 1-65535 or no number, a log file that is no bare file name, a transcript directory
// that names a file; *message_out (when given) then holds the text to show. When the transcript directory
// cannot be made the page is still applied and *message_out says so (result 1).
int cfg_general_apply(const CfgGeneralInput& in, std::string* message_out);

// The SSL page's fields.
struct CfgSslInput {
    bool starttls;          // 101
    bool login_disabled;    // 102
    bool direct;            // 150
    std::string certfile;   // 110
    std::string port;       // 152
    std::string interface;  // 154 (read whether changed or not)
};

// Checks, then applies: SSL_MODE (bit 0 for 101, bit 3 for 150; other bits dropped), LOGIN_DISABLED,
// SSL_CERTFILE (empty unsets), SSL_PORT, SSL_INTERFACE (empty unsets), then checks the certificate file
// again (mod_config_check_certificate). Returns 1 when applied; 0 and nothing changed when the port is not a
// number from 0 to 65535 (*message_out holds the text to show).
int cfg_ssl_apply(const CfgSslInput& in, std::string* message_out);

// The port the SSL page shows: SSL_PORT, or CFG_SSL_PORT_SHOWN_FOR_0 while it is 0. The setting itself is
// not changed by showing it.
int32_t cfg_ssl_port_shown();

// A suggested path split for the file dialog: the file-name part after the last ':', '\' or '/' without the
// characters 1-31, '<' and '>'; the directory part before it without its final separator (a drive root such
// as "X:\" keeps it); has_directory false when the path has none.
struct BrowseSplit {
    std::string file;
    std::string directory;
    bool has_directory;
};
BrowseSplit ui_browse_split(const char* path);

// Whether a chosen file name fits a buffer of `size` bytes with its NUL. A name that does not fit is refused
// with a message, never cut: returns 1 when it fits, 0 otherwise.
int ui_browse_fits(const char* chosen, size_t size);

// The entry editor's OK: the "from" text as four decimal parts 0-255 ("a.b.c.d", digits only), the "to" text
// empty (a single address) or the same; flags := the checked option bits (bit 1 for box 300, bit 2 for 301,
// ...) plus ACL_FLAG_REFUSE when Refuse is chosen. A reversed range is put in order. Returns 1 with the
// entry in *entry_out; 0 when a text is no address (the editor beeps and stays, *entry_out untouched).
int acl_editor_parse(const char* first_text, const char* last_text, uint32_t option_bits, bool refuse,
                     AclEntry* entry_out);

// Writes an edited copy back into `node`'s entry under acl_lock, only while the node is still in `list`.
// Returns 1 when written, 0 when the node is no longer listed (nothing changed).
int acl_editor_store(List* list, ListNode* node, const AclEntry* entry);

// Copies `node`'s entry under acl_lock while the node is in `list`. Returns 1, or 0 when it is not listed.
int acl_editor_copy(List* list, ListNode* node, AclEntry* entry_out);

// The sheet's reload when it opens: with the host's setting 11 set, reads "ZAZIVOVU.ACL" again
// (acl_reload_file: a file that exists but cannot be read is then never rewritten by cfg_write). Returns what
// acl_reload_file returned, or 1 when setting 11 is 0 (nothing to do).
int cfg_reload_acl_for_sheet();

// Runs the system's file dialog starting from the suggested file in `path` (a buffer of `size` bytes): mode
// 0 save (with an overwrite prompt), 1 open an existing file, 2 open any name; title string `title_id` (0:
// "Select file"), filter string `filter_id` (0: 50). The directory of the suggestion, or else the last-used
// one, is shown first. The dialog is owned by `owner`, which is disabled meanwhile. Returns 1 with the
// chosen file in path; 0 when cancelled, or when the chosen name does not fit (a message box says so; path
// unchanged). A choice made from a suggestion without a directory makes its directory the last-used one.
int ui_browse_file(char* path, size_t size, int mode, int title_id, int filter_id, HWND owner = nullptr);
// The last-used directory, and its reset to empty (tests).
const char* ui_browse_last_dir();
void ui_browse_reset();

// The connection-control entry editor (template ACME). acl_new_entry runs it on an empty entry and adds the
// result through acl_add_entry (allocator id 104): 1 when added. acl_edit_entry runs it on a copy of
// `node`'s entry and writes it back with acl_editor_store: 1 when changed, 0 after Cancel or when the entry
// is no longer listed (then no editor opens, or its result is dropped). Both are modal to `owner` and give
// the focus back to the window that had it.
int acl_new_entry(List* list, LPCSTR template_name, int help_topic, HWND owner = nullptr);
int acl_edit_entry(List* list, ListNode* node, LPCSTR template_name, int help_topic, HWND owner = nullptr);
// The editor's DialogCallback (ui/dlg.h); OK with an address that does not parse beeps and keeps it open.
uint32_t acl_editor_callback(HWND dialog, int code, int control_id);
// Enables the option boxes (300 up) while "Allow" (200) is checked, disables them otherwise.
void acl_editor_enable_options(HWND dialog);

// The certificate dialog's two texts (file, server name; at most 255 characters each) and its
// DialogCallback: init shows them, OK stores the fields back, Help asks the host for topic 29, Browse picks
// the file (owned by the dialog). Nothing in the module opens this dialog.
constexpr size_t CFG_CCERT_TEXT_SIZE = 256;
extern char cfg_ccert_file[CFG_CCERT_TEXT_SIZE];
extern char cfg_ccert_server[CFG_CCERT_TEXT_SIZE];
uint32_t cfg_ccert_callback(HWND dialog, int code, int control_id);
