// Connection control: the list of IPv4 address entries that decides, for each accepted peer, whether it is
// refused and which privileges it has, and the file "ZAZIVOVU.ACL" that holds it. Every function here that
// reads or changes a list takes acl_lock itself; code that walks a list or changes an entry in place (the
// property sheet) holds acl_lock around it. Addresses are strict dotted decimal (four parts 0-255).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/dlcs.h"
#include "core/list.h"

// An entry: flags, then the first and last address of the range in network byte order; last 0 means the
// single address `first`. After every addition first <= last in host order (when last is not 0).
struct AclEntry {
    uint32_t flags;  // ACL_FLAG_*; other bits are kept and written back unchanged
    uint32_t first;
    uint32_t last;
};

// Flag bits.
constexpr uint32_t ACL_FLAG_REFUSE = 1;        // refuse connections from this range
constexpr uint32_t ACL_FLAG_PLAINTEXT = 2;     // plaintext login allowed before TLS despite LOGIN_DISABLED
constexpr uint32_t ACL_FLAG_NO_BLACKLIST = 4;  // never put on the short-term blacklist

// Longest file line that the reader takes (longer lines are ignored whole), and the longest line the
// formatting routines produce (without NUL): size ACL_LINE_SIZE holds any of them.
constexpr size_t ACL_LINE_MAX = 255;
constexpr size_t ACL_LINE_SIZE = 48;
// History line for a file line or legacy value whose address does not parse (the text is shown cleaned).
constexpr const char* ACL_IGNORED_TEXT = "Connection-control entry ignored: '%s'\n";

// Site tags of acl_lock.
constexpr uint32_t DLCS_TAG_ACL_CHANGE = 0x1040;  // additions, clearing, swapping in a file's entries
constexpr uint32_t DLCS_TAG_ACL_LOOKUP = 0x1041;  // lookups
constexpr uint32_t DLCS_TAG_ACL_WRITE = 0x1042;   // formatting the list for the file
constexpr uint32_t DLCS_TAG_ACL_PAGE = 0x1043;    // the property sheet's own walks and in-place changes
constexpr uint32_t DLCS_TIMEOUT_ACL_MS = 180000;
constexpr const char* DLCS_LOG_ACL = "deadlock.acl.log";

// The module's connection-control list (12-byte AclEntry copies, tracked allocator), set up by acl_init.
// Guards acl_list (and any list passed to the functions below). Re-entrant; usable before acl_init.
extern DlcsSection acl_lock;
extern List acl_list ZZ_GUARDED_BY(acl_lock);

// Parses strict dotted decimal IPv4 text ("a.b.c.d", each 0-255, digits only, no blanks). Returns 1 with the
// address in network byte order in *address_out, 0 when the text is not such an address (*out untouched).
int acl_parse_address(const char* text, uint32_t* address_out);

// Clears the list when it is already set up for AclEntry items, then sets it up: AclEntry items, own
// copies, no maximum, ama_alloc/ama_free. Returns 1.
int acl_init(List* list);

// Reads a connection-control file (a bare name is taken in the base directory). Returns 0 when the file
// cannot be opened or read to its end (the list unchanged; errno tells why); otherwise every line goes
// through the rules of acl_parse_line into a new list that replaces the old entries whole, and the result
// is 1.
int acl_read_file(List* list, const char* file_name);

// One file line: "flags first [last]" (flags decimal, addresses dotted decimal; trailing CR LF ignored).
// Returns 1 when an entry was appended (normalised, id 102); 0 when the line has no blank (silently), or its
// address does not parse (the history gets ACL_IGNORED_TEXT with the line).
int acl_parse_line(List* list, const char* line);

// Replaces the file atomically (temporary file beside it, flushed, synced, renamed) with one line per entry
// in list order. `section` is not used. Returns 1 when written, 0 when not (the old file then stays).
int acl_write_file(List* list, const char* file_name, const char* section);

// The file line of `node`'s entry without line end ("%lu %d.%d.%d.%d[ %d.%d.%d.%d]") into out (bounded by
// size; ACL_LINE_SIZE always fits). Returns 1, or 0 for a null node (out emptied when size > 0).
int acl_format_line(List* list, ListNode* node, char* out, size_t size);

// Legacy ALLOW (flags 0) / REFUSE (flags 1) value: a dotted address in which every 0 part is a wildcard for
// that part (10.1.0.0 covers 10.1.0.0-10.1.255.255); without a 0 part a single address (id 103). Returns 1
// when added, 0 when the text does not parse (nothing added; the history gets ACL_IGNORED_TEXT).
int acl_add_wildcard(List* list, const char* text, uint32_t flags);

// The entry that governs `address` (network order): an exact single-address entry wins at once; otherwise
// the narrowest range holding it, the earlier one on equal spans. Returns 1 with its flags in *flags_out
// (when not null), 0 when no entry holds the address (nothing stored; callers treat it as flags 0).
int acl_lookup(List* list, uint32_t address, uint32_t* flags_out);

// Swaps first and last when last is not 0 and below first in host order. Returns 1.
int acl_normalize_range(AclEntry* entry);

// Display text of `node`'s entry: "%d.%d.%d.%d", and " - %d.%d.%d.%d" with the last address for a range,
// into out (bounded). Returns 1, or 0 for a null node (out emptied when size > 0).
int acl_format_range(ListNode* node, char* out, size_t size);

// The flags of `node`'s entry; 0 for a null node.
uint32_t acl_entry_flags(ListNode* node);

// Adds an entry from two addresses in network order (normalised, id 100). Returns 1, 0 when out of memory.
int acl_add_range(List* list, uint32_t first, uint32_t last, uint32_t flags);

// Adds an entry from dotted texts; a null or empty last text gives a single address (id 101). Returns 1,
// or 0 when a text does not parse or out of memory (nothing added).
int acl_add_text(List* list, const char* first_text, const char* last_text, uint32_t flags);

// acl_lookup of the dotted text. Returns 0 also when the text does not parse.
int acl_lookup_text(List* list, const char* text, uint32_t* flags_out);

// Removes every entry. Returns 1.
int acl_clear(List* list);

// Set while the connection-control file exists but could not be read (at start-up or when the property
// sheet reloads it): the list then lacks its entries, so cfg_write leaves the file as it is.
extern std::atomic<uint8_t> acl_file_unreadable;

// acl_read_file that keeps acl_file_unreadable current. Returns 1 when read, 0 when the file is missing
// (the list unchanged), -1 when it exists but cannot be read (the list unchanged; the history says so with
// the reason). The flag is set only for -1.
int acl_reload_file(List* list, const char* file_name);

// Appends a copy of *entry, normalised, with allocator `id`: the routine every addition goes through.
// Returns 1, 0 when out of memory.
int acl_add_entry(List* list, const AclEntry* entry, uint16_t id);

// 1 when the connection-control file (resolved as acl_read_file does) does not exist, 0 when it exists or
// cannot be checked. The loader writes the legacy entries only into a file that is missing.
int acl_file_missing(const char* file_name);
