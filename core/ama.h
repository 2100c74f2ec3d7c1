// Tracked allocator: every dynamic allocation of the module carries a 16-bit allocator id fixed at the call
// site. Tracking is off by default (plain runtime heap, ids ignored). When the environment variable
// "AMAENABLE" begins with y/Y at set-up (or ama_set_enabled(1) came first), each block carries its id in a
// header and a live count per id is kept for the unfreed-memory report. Set-up runs once, thread-safely, on
// the first allocator call. Every block is aligned to max_align_t. Blocks go back through
// ama_free/ama_realloc only, never the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocates `size` bytes tagged with `id`. Returns null when out of memory. Usable as a list allocation hook.
void* ama_alloc(uint32_t size, uint16_t id);
// Allocates `size` zero bytes tagged with `id`, or returns null (also when the size cannot be represented).
void* ama_calloc(size_t size, uint16_t id);
// Releases a block from this allocator; null is ignored. Usable as a list release hook.
void ama_free(void* block);
// Resizes a block: null `block` allocates with `id`; `size` 0 frees and returns null. A resized block keeps
// the id it was allocated with. Returns null on failure, the old block then still valid and unchanged.
void* ama_realloc(void* block, size_t size, uint16_t id);
// Copies NUL-terminated `text` into a new block tagged with `id`; null when out of memory or `text` is null.
char* ama_strdup(const char* text, uint16_t id);

// Writes the unfreed-memory report to `file_name` (created or truncated): the title, an empty line, then one
// line per id 0..65534 whose live count is non-zero and above `threshold`, skipping ids in `excluded_ids`
// (null, or an array ended by 0xFFFFFFFF). `reserved` is not read. Returns 1 when written, 0 when tracking is
// off, the allocator is not set up, or the file could not be written (nothing is made when tracking is off).
int ama_report(const char* file_name, int reserved, const char* title, const uint32_t* excluded_ids,
               uint32_t threshold);

// Gives the tracking switch a default before set-up. Returns 1 when set, 0 (nothing changed) once set up.
int ama_set_enabled(int on);

// No effect; called by the listener before it starts each session thread.
void ama_checkpoint();

// Diagnostics and test hooks. ama_tracking: sets up if needed; 1 when blocks are tagged, else 0.
int ama_tracking();
// The live count of `id` (0 when tracking is off or nothing is counted).
uint32_t ama_live_count(uint16_t id);
// Zeroes every live count (tests: start each case from a clean table). Blocks stay valid and tagged.
void ama_reset_counts();

// The module's allocator ids, one per call site.
constexpr uint16_t AMA_ID_ACL_RANGE = 100;        // connection-control entry from two numbers
constexpr uint16_t AMA_ID_ACL_TEXT = 101;         // connection-control entry from two dotted texts
constexpr uint16_t AMA_ID_ACL_LINE = 102;         // connection-control entry parsed from a file line
constexpr uint16_t AMA_ID_ACL_LEGACY = 103;       // connection-control entry from ALLOW / REFUSE
constexpr uint16_t AMA_ID_ACL_EDITOR = 104;       // connection-control entry added in the entry editor
constexpr uint16_t AMA_ID_MEMFILE_GROW = 300;     // regrowth of a memory file's buffer (keeps id 302)
constexpr uint16_t AMA_ID_MEMFILE_STATE = 301;    // memory-file state
constexpr uint16_t AMA_ID_MEMFILE_BUFFER = 302;   // memory-file buffer
constexpr uint16_t AMA_ID_STREAM = 400;           // stream handle
constexpr uint16_t AMA_ID_MIME_CONTAINER = 4500;  // body part: container closed at its header's end
constexpr uint16_t AMA_ID_MIME_LAST = 4501;       // body part: last part at the message's end
constexpr uint16_t AMA_ID_MIME_BOUNDARY = 4502;   // body part: closed by a boundary
constexpr uint16_t AMA_ID_HIST_SEP_NODE = 7300;   // history separator node (list without hooks)
constexpr uint16_t AMA_ID_HIST_LINE = 7301;       // text of a completed history line
constexpr uint16_t AMA_ID_HIST_LINE_NODE = 7302;  // node of a completed history line (list without hooks)
constexpr uint16_t AMA_ID_HIST_OPEN = 7303;       // text of the unfinished last history line
constexpr uint16_t AMA_ID_HIST_OPEN_NODE = 7304;  // node of the unfinished history line (list without hooks)
constexpr uint16_t AMA_ID_CONN_LOG_LINE = 7305;   // text of a line of a connection's log
constexpr uint16_t AMA_ID_CONN_LOG_NODE = 7306;   // node of that line
constexpr uint16_t AMA_ID_CFG_MYNAME = 7307;      // MYNAME
constexpr uint16_t AMA_ID_CFG_SCRATCH = 7308;     // SCRATCH
constexpr uint16_t AMA_ID_CFG_LOGFILE = 7309;     // LOGFILE
constexpr uint16_t AMA_ID_CFG_INTERFACE = 7310;   // INTERFACE, ALT_INTERFACE, SSL_INTERFACE
constexpr uint16_t AMA_ID_CFG_ALIAS_FILE = 7311;  // IMAPALIAS_FILE
constexpr uint16_t AMA_ID_CFG_CERTFILE = 7312;    // SSL_CERTFILE
constexpr uint16_t AMA_ID_CONN_ENTRY = 7313;      // ConnEntry (list without hooks)
constexpr uint16_t AMA_ID_HOST_TABLE = 7314;      // copy of the host function table
constexpr uint16_t AMA_ID_HIST_SEP = 7315;        // text of the history separator line
constexpr uint16_t AMA_ID_HEADER_FIELD = 8700;    // header-field name of HEADER.FIELDS
constexpr uint16_t AMA_ID_BLACKLIST = 9500;       // short-term blacklist entry
constexpr uint16_t AMA_ID_SESSION_NODE = 9501;    // node of the session list
constexpr uint16_t AMA_ID_SEARCH_KEY_1 = 9601;    // SearchKey records, one id per parsing step
constexpr uint16_t AMA_ID_SEARCH_KEY_2 = 9602;
constexpr uint16_t AMA_ID_SEARCH_KEY_3 = 9603;
constexpr uint16_t AMA_ID_SUB_FILE_NODE = 10000;  // subscription node read from the file
constexpr uint16_t AMA_ID_SUB_CMD_NODE = 10001;   // subscription node added by SUBSCRIBE
constexpr uint16_t AMA_ID_SUB_FILE_NAME = 10002;  // subscription folder name read from the file
constexpr uint16_t AMA_ID_SUB_CMD_NAME = 10003;   // subscription folder name added by SUBSCRIBE
constexpr uint16_t AMA_ID_UIDMAP_WORK = 10101;    // zero-filled working array of the UID map
constexpr uint16_t AMA_ID_DLG_INTERFACE = 10300;  // interface name from the configuration dialog
