// The host interface shared by the module and the host program: the function table through which the module
// calls the host, the block the host hands to the entry points, and the host records the module reads and
// writes (folders, messages, folder-tree entries). Both sides include this header; the host fills the table.
// Every slot is thread-safe. A slot may throw HostFault when the host's test fault switch is on for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dt.h"
#include "core/host_date.h"
#include "core/list.h"

// Written by the host into HostFunctionTable::version.
constexpr uint16_t HOST_TABLE_VERSION = 1;

// Size of the text fields of the records below (NUL included).
constexpr size_t HOST_FOLDER_NAME_SIZE = 34;
constexpr size_t HOST_FILE_NAME_SIZE = 38;
constexpr size_t MODULE_SHORT_NAME_SIZE = 12;
constexpr size_t MODULE_DISPLAY_NAME_SIZE = 32;

// Host flags of a message.
constexpr uint32_t HOST_FLAG_SEEN = 0x80;
constexpr uint32_t HOST_FLAG_DRAFT = 0x1000;
constexpr uint32_t HOST_FLAG_DELETED = 0x40000;  // shown as \Deleted; never set by the module
constexpr uint32_t HOST_FLAG_ANSWERED = 0x100000;
constexpr uint32_t HOST_FLAG_MIME = 0x20000000;  // the message has a MIME-Version field

// Bit of Folder::state: the message list is loaded and valid.
constexpr uint32_t FOLDER_STATE_LOADED = 0x1;

// Kinds of a folder-tree entry.
constexpr int32_t FOLDER_KIND_MAILBOX = 1;  // holds messages, no folders (INBOX)
constexpr int32_t FOLDER_KIND_HOLDER = 2;   // holds folders, no messages
constexpr int32_t FOLDER_KIND_BOTH = 3;     // holds messages and folders

// Codes of host_folder_control.
constexpr int FOLDER_CONTROL_CHANGED = 0x410;
constexpr int FOLDER_CONTROL_REFRESH = 0x411;
// Writes the folder's pending flag and colour changes now, durably, instead of at the command's end: 1
// written (or nothing to write), 0 failed (they stay pending).
constexpr int FOLDER_CONTROL_FLUSH = 0x412;
constexpr int FOLDER_CONTROL_FILE_NAME = 0x500;
constexpr int FOLDER_CONTROL_DIRECTORY = 0x501;
constexpr int FOLDER_CONTROL_GENERATION = 0x502;
// A number that changes whenever a message of the folder gains or loses \Seen (host_msg_save) and is never
// 0; 0 from a host that tells none.
constexpr int FOLDER_CONTROL_SEEN_GENERATION = 0x503;

// Modes of host_msg_open.
constexpr int MSG_OPEN_TEXT = 1;    // the whole message
constexpr int MSG_OPEN_HEADER = 3;  // its header lines (host_msg_header_line), the body is not reached
constexpr int MSG_OPEN_RAW = 0x81;  // the raw stream, for seeks to offsets found by a parse

// Selectors of host_get_setting.
constexpr int HOST_SETTING_LIST_FONT = 4;      // the list font (a font handle; 0 without --ui)
constexpr int HOST_SETTING_SHEET_OWNER = 6;    // the owner window of the property sheet (the host window)
constexpr int HOST_SETTING_HEADER_FONT = 7;    // the header font (a font handle; 0 without --ui)
constexpr int HOST_SETTING_MYNAME = 8;         // the host name (text)
constexpr int HOST_SETTING_ACL_DEFERRED = 11;  // 0: the module reads its connection-control file at start-up

// What the host's window sends to the status window (the window kpmi_create_dialog made in it).
// The resize notice: wParam 0, lParam a HostResizeNotice (null is ignored); the status window also answers
// WM_GETMINMAXINFO with its smallest size, which the host keeps its window to.
constexpr uint32_t HOST_MSG_RESIZE = 0x943;
// WM_COMMAND id (low word of wParam, lParam 0): copy the selected history lines to the clipboard.
constexpr int HOST_CMD_COPY_HISTORY = 133;
// The resize notice's block of 32-bit words. The status window reads dx, dy, area_width and the two
// words that make it ignore the notice; the others are the host's own.
struct HostResizeNotice {
    int32_t dx;           // 0: change of the client width
    int32_t dy;           // 4: change of the client height
    int32_t width;        // 8: new client width
    int32_t height;       // 12: new client height
    int32_t old_width;    // 16
    int32_t old_height;   // 20
    int32_t x;            // 24: where the status window lies in the host window's client area
    int32_t y;            // 28
    int32_t area_width;   // 32: the width given to the status window
    int32_t area_height;  // 36
    int32_t size_kind;    // 40: 1 while the host window is minimised: the notice is ignored
    int32_t visibility;   // 44: 2 while the host window is hidden: the notice is ignored
};
static_assert(offsetof(HostResizeNotice, area_width) == 32 && offsetof(HostResizeNotice, size_kind) == 40 &&
              offsetof(HostResizeNotice, visibility) == 44 && sizeof(HostResizeNotice) == 48);

// Selectors of host_service.
constexpr int HOST_SERVICE_TEMP_FILE = 7;  // a new empty temporary file, its path into a buffer
constexpr int HOST_SERVICE_HELP = 512;     // shows a help topic

// Mode of host_msg_delete: the message leaves its folder, its list and the disk.
constexpr int MSG_DELETE_REMOVE = 3;
// Mode of host_store_open that the module passes (the password is checked in every mode).
constexpr int STORE_OPEN_LOGIN = 2;
// Flag of host_store_close that the module passes.
constexpr int STORE_CLOSE_NORMAL = 0;

// State bits of the module's entry point kpmi_state (its result and its `bits` argument).
constexpr uint32_t MOD_STATE_RUNNING = 0x1;         // result: running; bits: run := 1
constexpr uint32_t MOD_STATE_STOPPED = 0x2;         // result: stopped; bits: run := 0
constexpr uint32_t MOD_STATE_RUN_TOGGLE = 0x4;      // bits: run toggled
constexpr uint32_t MOD_STATE_PAUSED = 0x40;         // result: paused; bits: pause := 1
constexpr uint32_t MOD_STATE_UNPAUSED = 0x80;       // result: not paused; bits: pause := 0
constexpr uint32_t MOD_STATE_PAUSE_TOGGLE = 0x100;  // bits: pause toggled
constexpr uint32_t MOD_STATE_IDLE = 0x10000;        // result: the connection list is empty

// Block owned by the host and passed to kpmi_init and kpmi_startup; the module writes both names.
struct ModuleInfo {
    char short_name[MODULE_SHORT_NAME_SIZE];      // the module's short name
    char display_name[MODULE_DISPLAY_NAME_SIZE];  // its display name, also the statistics group's name
};

// A user's store as one login sees it; made by host_store_open, ended by host_store_close. Opaque.
struct StoreContext;

// Token of a per-user reservation (host_lock_user); the module keeps it by value and passes its address.
struct UserLockToken {
    void* lock;  // the host's reservation; null when none is held
};

// A statistics group made by host_stats_group; 0 none.
typedef intptr_t StatsGroup;

// A handle on an open message; valid when > 0.
typedef int32_t MessageHandle;

// A mailbox. One object per mailbox for all sessions of its user, stable while the user has a store open.
// The host may extend it (the module never allocates or copies one).
struct Folder {
    char name[HOST_FOLDER_NAME_SIZE];  // unique per user without regard to case: the folder's identity
    uint32_t state;                    // FOLDER_STATE_LOADED
    int32_t unseen;                    // messages without \Seen
    int32_t count;                     // messages in the list
    List* messages;                    // the message list (node data: Message*), in sequence order
    ListNode* resume;                  // node after the one host_msg_delete removed, or null
};

// A message record, node data of a folder's message list. The host may extend it.
struct Message {
    uint32_t host_flags;                  // HOST_FLAG_*
    uint32_t module_bits;                 // the module's own bits (0x4, 0x8); the host keeps them as they are
    HostDate date;                        // internal date
    int8_t zone;                          // zone of the date in half-hours, positive west of UTC
    uint32_t size;                        // stored size in bytes (CR LF line ends)
    uint16_t colour;                      // colour of the colour extension
    char file_name[HOST_FILE_NAME_SIZE];  // file name in the folder's directory, never reused there
    uint32_t uid;                         // IMAP UID, 0 until the module gives one
};

// A folder-tree entry filled by the host (host_folder_entry, host_folder_parent, host_folder_create).
struct FolderEntry {
    const char* leaf;   // the entry's own name, owned by the host (valid while the store is open)
    int32_t kind;       // FOLDER_KIND_*
    int32_t id;         // never 0
    int32_t parent_id;  // 0 at the top level
    Folder* folder;     // the mailbox; null for a holder
};

// Slot numbers (0-based pointer index of the table).
enum HostSlot : int {
    HOST_SLOT_GET_SETTING = 2,
    HOST_SLOT_FIND_USER = 3,
    HOST_SLOT_ADDRESS_PART = 5,
    HOST_SLOT_NEXT_ADDRESS = 6,
    HOST_SLOT_DISPLAY_NAME = 7,
    HOST_SLOT_USER_DIRECTORY = 10,
    HOST_SLOT_CHECK_PASSWORD = 12,
    HOST_SLOT_MERGE_CONFIG = 13,
    HOST_SLOT_LOCK_USER = 47,
    HOST_SLOT_UNLOCK_USER = 48,
    HOST_SLOT_SERVICE = 49,
    HOST_SLOT_MSG_OPEN = 54,
    HOST_SLOT_MSG_CLOSE = 55,
    HOST_SLOT_MSG_GETS = 56,
    HOST_SLOT_MSG_GETC = 57,
    HOST_SLOT_MSG_UNGETC = 58,
    HOST_SLOT_MSG_READ = 59,
    HOST_SLOT_MSG_TELL = 60,
    HOST_SLOT_MSG_SEEK = 61,
    HOST_SLOT_MSG_HEADER_LINE = 62,
    HOST_SLOT_MSG_SEND = 63,
    HOST_SLOT_BASE64_DECODE = 79,
    HOST_SLOT_STATS_GROUP = 80,
    HOST_SLOT_STATS_REGISTER = 82,
    HOST_SLOT_STATS_UPDATE = 85,
    HOST_SLOT_LOG_TEXT = 89,
    HOST_SLOT_MSG_COPY = 101,
    HOST_SLOT_MSG_DELETE = 102,
    HOST_SLOT_MSG_MOVE = 103,
    HOST_SLOT_MSG_SAVE = 104,
    HOST_SLOT_FOLDER_OPEN = 114,
    HOST_SLOT_FOLDER_RELEASE = 115,
    HOST_SLOT_FOLDER_ADD_FILE = 122,
    HOST_SLOT_STORE_OPEN = 123,
    HOST_SLOT_STORE_CLOSE = 124,
    HOST_SLOT_FOLDER_CONTROL = 128,
    HOST_SLOT_FOLDER_ENTRY = 145,
    HOST_SLOT_FOLDER_PARENT = 146,
    HOST_SLOT_LOG_PATH = 150,
    HOST_SLOT_FOLDER_CREATE = 151,
    HOST_SLOT_FOLDER_DELETE = 152,
    HOST_SLOT_FOLDER_USERS = 153,
    HOST_SLOT_FOLDER_MOVE = 154,
    HOST_SLOT_FOLDER_RENAME = 155,
    HOST_SLOT_STORE_BEGIN = 156,
    HOST_SLOT_STORE_END = 157,
    HOST_SLOT_DECODE_WORDS = 175,
    HOST_SLOT_COUNT = 233,
};

struct HostFunctionTable {
    uint16_t version;  // HOST_TABLE_VERSION
    void* unused_0[2];
    // Settings by HOST_SETTING_*: the host name is a text; the fonts and the owner window are handles of the
    // window system while serve runs with --ui (0 without); every other selector answers 0.
    intptr_t (*host_get_setting)(int selector);
    // `login` is "name" or "name@HOST"; >= 1 for a local user, with the canonical user name in user_out
    // and its host part (empty here) in host_out, each bounded by its size. 0 unknown.
    int (*host_find_user)(const char* login, char* user_out, size_t user_size, char* host_out,
                          size_t host_size);
    void* unused_4;
    // The address of `value` without its display name or angle brackets, into out (bounded).
    // 1 when an address was found, 0 when out is empty.
    int (*host_address_part)(char* out, const char* value, size_t out_size);
    // Next address of an address list (From, To, Cc, ...) starting at *position (0 first): the address
    // text into out and *position past it; group names are skipped, their members listed. 1 when one was
    // written; 0 and an empty out at the end.
    int (*host_next_address)(char* out, size_t out_size, const char* list, int* position);
    // The display name of one address (unquoted, encoded words left as they are) into out (bounded);
    // 1 when it has one, 0 and an empty out when not.
    int (*host_display_name)(char* out, const char* address, size_t out_size);
    void* unused_8[2];
    // The user's mail directory (absolute, no trailing '/') into out; >= 1, 0 unknown user or too small.
    int (*host_user_directory)(char* out, size_t out_size, const char* user, const char* host);
    void* unused_11;
    // >= 1 when `password` is the user's password (mode 1: plain text), 0 otherwise.
    int (*host_check_password)(const char* user, const char* host, const char* password, int mode);
    // Replaces the body of `section` ("[Name]") of the host's configuration file with the lines of
    // `file`, keeping every other section. 1 merged, 0 failed.
    int (*host_merge_config)(const char* section, const char* file);
    void* unused_14[33];
    // Reserves the user's mailbox for this session: non-zero held (token_out filled), 0 reserved by
    // another process.
    int (*host_lock_user)(const char* user, const char* host, UserLockToken* token_out);
    // Releases a reservation of host_lock_user and clears the token. 1 released, 0 none was held.
    int (*host_unlock_user)(UserLockToken* token);
    // HOST_SERVICE_TEMP_FILE: creates a new empty temporary file (mode 0600) and writes its path into the
    // buffer `a` of size `b`; 1 made, 0 failed. HOST_SERVICE_HELP: shows help topic `a` (nothing here); 1.
    int (*host_service)(int selector, intptr_t a, intptr_t b);
    void* unused_50[4];
    // Opens a message: mode 1 the whole text, 3 its header lines only, 0x81 the raw stream. Returns a
    // handle > 0, or 0 / a negative value on failure. Offsets (tell/seek) are stored-file offsets in every
    // mode.
    MessageHandle (*host_msg_open)(Message* message, int mode);
    // Closes a handle. 1 closed, 0 unknown handle.
    int (*host_msg_close)(MessageHandle handle);
    // Next line into buffer (at most size - 1 bytes and a NUL), CR of its CR LF removed, LF kept.
    // A longer line comes in pieces. Returns the length (> 0), 0 at the end.
    int (*host_msg_gets)(char* buffer, size_t size, MessageHandle handle);
    // Next byte of the stream, 0xFFFF at the end (or for an unknown handle).
    uint16_t (*host_msg_getc)(MessageHandle handle);
    // Pushes one byte back: the next host_msg_getc returns it. 1 done, 0 refused.
    int (*host_msg_ungetc)(uint16_t byte, MessageHandle handle);
    // The next bytes of the stream as stored (CR LF and NUL bytes kept), at most `size` of them, into
    // buffer (no NUL added); the position moves past them. Returns the count, 0 at the end, -1 for an
    // unknown handle or a failed read. Optional: a host may leave it null (line reads serve then).
    int64_t (*host_msg_read)(MessageHandle handle, char* buffer, size_t size);
    // Current byte offset in the stored message, the scale host_msg_seek takes; -1 unknown handle.
    int64_t (*host_msg_tell)(MessageHandle handle);
    // The next read starts at `offset` (clamped to the message). 1 done, 0 unknown handle.
    int (*host_msg_seek)(MessageHandle handle, int64_t offset);
    // Next header line unfolded (continuation line ends removed), without its line end, into buffer
    // (bounded). Non-zero for each line, 0 after the header (the empty line is consumed).
    int (*host_msg_header_line)(MessageHandle handle, char* buffer, size_t size);
    // Sends `count` stored bytes of the message from `offset` to the connection, after what it has
    // buffered, straight from the message file where the connection can take them so (tcp_write_file).
    // Returns 1 sent; 0 not sent that way (TLS, a transcript, an unknown handle; nothing of the message went
    // out): the caller reads and writes the bytes; -1 the write failed; -2 the message ended first.
    // Optional: a host may leave it null.
    int (*host_msg_send)(MessageHandle handle, int64_t offset, uint64_t count, struct TcpConn* connection);
    void* unused_64[15];
    // Strict base64 of `in` (trailing CR LF allowed) decoded into out; NUL appended when it fits.
    // Returns the decoded length, 0 for empty or invalid input or when out is too small. `flags` 0.
    int (*host_base64_decode)(char* out, size_t out_size, const char* in, int flags);
    // A statistics group of that name (made on first use); 0 failed.
    StatsGroup (*host_stats_group)(const char* name);
    void* unused_81;
    // Registers counter `id` of `kind` (0 current value, 1 running count, 2 peak). 1 done.
    int (*host_stats_register)(StatsGroup group, const char* name, int id, int16_t first_word,
                               int16_t third_word, int16_t kind);
    void* unused_83[2];
    // Kind 0 sets the value, kind 1 adds it, kind 2 keeps the highest. 1 done, 0 unknown counter.
    int (*host_stats_update)(StatsGroup group, int id, int32_t value);
    void* unused_86[3];
    // One line (or several) of text for the host's log. 1 written.
    int (*host_log_text)(int source, int level, const char* text);
    void* unused_90[11];
    // Copies the message into `destination` (a fresh file name there; flags, colour and date kept;
    // appended with UID 0). Non-zero done.
    int (*host_msg_copy)(Message* message, Folder* destination);
    // Removes the message from its folder, its list and the disk (MSG_DELETE_REMOVE); the folder's resume
    // node is then the node that followed it (null at the end). Non-zero done.
    int (*host_msg_delete)(Message* message, int mode);
    // Moves the message into `destination` (appended with UID 0 under a fresh file name there).
    // Non-zero done.
    int (*host_msg_move)(Message* message, Folder* destination);
    // Records the message's host flags and colour; the index is written once at host_store_end (at once
    // outside a command). 2 would mean the message file was rewritten, which never happens here (flags live
    // in the folder's index): 1 recorded, 0 failed.
    int (*host_msg_save)(Message* message);
    void* unused_105[9];
    // Loads the folder (its message list, new mail taken in) and takes a hold on it. >= 1 open, 0 failed.
    int (*host_folder_open)(Folder* folder, int a, int b);
    // Drops one hold of host_folder_open. 1 done, 0 not held.
    int (*host_folder_release)(Folder* folder);
    void* unused_116[6];
    // Adds a copy of the file `path` as a new message with `host_flags`, appended with UID 0. Its internal
    // date is `date`, a TimeValue with a zone (the instant is kept, the zone to the nearest half-hour), or
    // now when `date` is 0; a date that the message record cannot hold is refused. Bare LF becomes CR LF.
    // Non-zero done.
    int (*host_folder_add_file)(Folder* folder, const char* path, TimeValue date, int b, uint32_t host_flags);
    // Opens a context on the user's store after checking the password (in every mode; the module passes
    // STORE_OPEN_LOGIN).
    // The context, or null for an unknown user, a wrong password or an unreadable store.
    StoreContext* (*host_store_open)(const char* user, const char* password, int mode);
    // Closes a context: a command it left open on this thread is ended first, pending saves are written.
    // The user's shared folders live on while another context is open. 1 done.
    int (*host_store_close)(StoreContext* store, int flag);
    void* unused_125[3];
    // 0x410: non-zero when the folder changed since last asked (new files are appended with UID 0);
    // 0x411: refresh count and unseen; 0x500: the folder's file name ("" for INBOX) into buffer b of size a;
    // 0x501: the folder's directory into buffer b of size a; 0x502: a number, never 0 and never given
    // before for another list state in this process, that changes whenever a message joins or leaves the
    // folder's list (so the module may keep positions in it while the number stays). 1 done, 0 failed or
    // unknown code.
    intptr_t (*host_folder_control)(Folder* folder, int code, intptr_t a, intptr_t b);
    void* unused_129[16];
    // Entry number `index` (0, 1, ...) of the user's folder tree, INBOX never among them; -1 gives
    // INBOX. >= 1 filled, 0 past the end.
    int (*host_folder_entry)(StoreContext* store, int a, int index, FolderEntry* entry_out);
    // The entry whose id is `parent_id`: non-zero filled, 0 for 0 (the top level) or an unknown id.
    int (*host_folder_parent)(StoreContext* store, int32_t parent_id, FolderEntry* entry_out);
    void* unused_147[3];
    // The full path of log file `name` (a bare file name) in the host's log directory. 1, 0 refused.
    int (*host_log_path)(char* out, size_t out_size, const char* name);
    // Creates `leaf` under `parent_id` (0 top level): holder 1 a holder of folders, 0 a mailbox.
    // Non-zero created with entry_out filled; 0 refused (bad or duplicate name, unknown parent, INBOX).
    int (*host_folder_create)(StoreContext* store, int holder, const char* leaf, int a, int32_t parent_id,
                              FolderEntry* entry_out);
    // Deletes folder `id` and its directory. Non-zero done; 0 unknown, INBOX, has children or in use.
    int (*host_folder_delete)(StoreContext* store, int32_t id);
    // Number of holds on the folder (host_folder_open not yet released) over all the user's sessions.
    int (*host_folder_users)(StoreContext* store, Folder* folder);
    // Moves folder `id` under `new_parent_id` (0 top level). Non-zero done; 0 refused.
    int (*host_folder_move)(StoreContext* store, int32_t id, int32_t new_parent_id);
    // Renames folder `id` to `new_leaf`. Non-zero done; 0 refused.
    int (*host_folder_rename)(StoreContext* store, int32_t id, const char* new_leaf);
    // Takes the user's store lock (recursive) for one command.
    void (*host_store_begin)(StoreContext* store);
    // Writes the flag and colour saves of the command (once per folder, atomically), drops the lock, and
    // then, before it returns, syncs what it appended and makes its whole rewrites. What could not be made
    // stays pending: FOLDER_CONTROL_FLUSH afterwards tries it again and tells.
    void (*host_store_end)(StoreContext* store);
    void* unused_158[17];
    // Decodes the encoded words of `line` into out as UTF-8 (bounded, NUL-terminated; the module passes
    // mode 2). White space between two encoded words goes. 1 when something was decoded, 0: out unchanged.
    int (*host_decode_words)(char* out, size_t out_size, const char* line, int mode);
    void* unused_176[57];
};

// Slot number of a table member, checked against HostSlot below.
#define HOST_SLOT_INDEX(member) \
    ((offsetof(HostFunctionTable, member) - offsetof(HostFunctionTable, unused_0)) / sizeof(void*))
static_assert(sizeof(HostFunctionTable) ==
              offsetof(HostFunctionTable, unused_0) + HOST_SLOT_COUNT * sizeof(void*));

static_assert(HOST_SLOT_INDEX(host_get_setting) == HOST_SLOT_GET_SETTING);
static_assert(HOST_SLOT_INDEX(host_find_user) == HOST_SLOT_FIND_USER);
static_assert(HOST_SLOT_INDEX(host_address_part) == HOST_SLOT_ADDRESS_PART);
static_assert(HOST_SLOT_INDEX(host_next_address) == HOST_SLOT_NEXT_ADDRESS);
static_assert(HOST_SLOT_INDEX(host_display_name) == HOST_SLOT_DISPLAY_NAME);
static_assert(HOST_SLOT_INDEX(host_user_directory) == HOST_SLOT_USER_DIRECTORY);
static_assert(HOST_SLOT_INDEX(host_check_password) == HOST_SLOT_CHECK_PASSWORD);
static_assert(HOST_SLOT_INDEX(host_merge_config) == HOST_SLOT_MERGE_CONFIG);
static_assert(HOST_SLOT_INDEX(host_lock_user) == HOST_SLOT_LOCK_USER);
static_assert(HOST_SLOT_INDEX(host_unlock_user) == HOST_SLOT_UNLOCK_USER);
static_assert(HOST_SLOT_INDEX(host_service) == HOST_SLOT_SERVICE);
static_assert(HOST_SLOT_INDEX(host_msg_open) == HOST_SLOT_MSG_OPEN);
static_assert(HOST_SLOT_INDEX(host_msg_close) == HOST_SLOT_MSG_CLOSE);
static_assert(HOST_SLOT_INDEX(host_msg_gets) == HOST_SLOT_MSG_GETS);
static_assert(HOST_SLOT_INDEX(host_msg_getc) == HOST_SLOT_MSG_GETC);
static_assert(HOST_SLOT_INDEX(host_msg_ungetc) == HOST_SLOT_MSG_UNGETC);
static_assert(HOST_SLOT_INDEX(host_msg_read) == HOST_SLOT_MSG_READ);
static_assert(HOST_SLOT_INDEX(host_msg_tell) == HOST_SLOT_MSG_TELL);
static_assert(HOST_SLOT_INDEX(host_msg_seek) == HOST_SLOT_MSG_SEEK);
static_assert(HOST_SLOT_INDEX(host_msg_header_line) == HOST_SLOT_MSG_HEADER_LINE);
static_assert(HOST_SLOT_INDEX(host_msg_send) == HOST_SLOT_MSG_SEND);
static_assert(HOST_SLOT_INDEX(host_base64_decode) == HOST_SLOT_BASE64_DECODE);
static_assert(HOST_SLOT_INDEX(host_stats_group) == HOST_SLOT_STATS_GROUP);
static_assert(HOST_SLOT_INDEX(host_stats_register) == HOST_SLOT_STATS_REGISTER);
static_assert(HOST_SLOT_INDEX(host_stats_update) == HOST_SLOT_STATS_UPDATE);
static_assert(HOST_SLOT_INDEX(host_log_text) == HOST_SLOT_LOG_TEXT);
static_assert(HOST_SLOT_INDEX(host_msg_copy) == HOST_SLOT_MSG_COPY);
static_assert(HOST_SLOT_INDEX(host_msg_delete) == HOST_SLOT_MSG_DELETE);
static_assert(HOST_SLOT_INDEX(host_msg_move) == HOST_SLOT_MSG_MOVE);
static_assert(HOST_SLOT_INDEX(host_msg_save) == HOST_SLOT_MSG_SAVE);
static_assert(HOST_SLOT_INDEX(host_folder_open) == HOST_SLOT_FOLDER_OPEN);
static_assert(HOST_SLOT_INDEX(host_folder_release) == HOST_SLOT_FOLDER_RELEASE);
static_assert(HOST_SLOT_INDEX(host_folder_add_file) == HOST_SLOT_FOLDER_ADD_FILE);
static_assert(HOST_SLOT_INDEX(host_store_open) == HOST_SLOT_STORE_OPEN);
static_assert(HOST_SLOT_INDEX(host_store_close) == HOST_SLOT_STORE_CLOSE);
static_assert(HOST_SLOT_INDEX(host_folder_control) == HOST_SLOT_FOLDER_CONTROL);
static_assert(HOST_SLOT_INDEX(host_folder_entry) == HOST_SLOT_FOLDER_ENTRY);
static_assert(HOST_SLOT_INDEX(host_folder_parent) == HOST_SLOT_FOLDER_PARENT);
static_assert(HOST_SLOT_INDEX(host_log_path) == HOST_SLOT_LOG_PATH);
static_assert(HOST_SLOT_INDEX(host_folder_create) == HOST_SLOT_FOLDER_CREATE);
static_assert(HOST_SLOT_INDEX(host_folder_delete) == HOST_SLOT_FOLDER_DELETE);
static_assert(HOST_SLOT_INDEX(host_folder_users) == HOST_SLOT_FOLDER_USERS);
static_assert(HOST_SLOT_INDEX(host_folder_move) == HOST_SLOT_FOLDER_MOVE);
static_assert(HOST_SLOT_INDEX(host_folder_rename) == HOST_SLOT_FOLDER_RENAME);
static_assert(HOST_SLOT_INDEX(host_store_begin) == HOST_SLOT_STORE_BEGIN);
static_assert(HOST_SLOT_INDEX(host_store_end) == HOST_SLOT_STORE_END);
static_assert(HOST_SLOT_INDEX(host_decode_words) == HOST_SLOT_DECODE_WORDS);

// The module's entry points, looked up by the host under these names with a leading underscore.
typedef int (*KpmiInitFn)(const char* host_text, HostFunctionTable* host_table, ModuleInfo* module_info);
typedef int (*KpmiStartupFn)(ModuleInfo* module_info);
typedef uint32_t (*KpmiStateFn)(int set, uint32_t bits);
typedef int (*KpmiConfigFn)();
typedef void* (*KpmiCreateDialogFn)(void* parent);
typedef int (*KpmiCanProcessFn)();
typedef int (*KpmiShutdownFn)(int flag);
