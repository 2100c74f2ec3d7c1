// FETCH: the command handler, its per-message walk, the table of items and their writers, and what the
// writers share: the staging of a message's response (memory, spilling to a host temporary file once it
// grows large), the one string writer of ENVELOPE and BODYSTRUCTURE, the envelope and address lists, the
// byte-exact reader over the host's message stream, body sections and body structures.
// Everything runs on the session's thread with the user's store held (host_store_begin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/strm.h"
#include "server/host_api.h"
#include "tcp/tcp.h"

struct BodyPart;
struct FcacheFolder;
struct FcacheCursor;
struct ImapSession;

// A response is staged in memory up to this many bytes, in a temporary file beyond.
constexpr uint32_t FETCH_MEMORY_MAX = 32768;
// A sequence set longer than this is refused; its buffer (NUL included).
constexpr int FETCH_SET_MAX = 4064;
constexpr int FETCH_RANGE_SIZE = 4096;
// Item tokens (NUL included); the staged response is sent in reads of at most FETCH_SEND_READ bytes
// (the network library's output buffer: a whole read is sent without another copy).
constexpr int FETCH_ATTR_SIZE = 4096;
constexpr int FETCH_SEND_READ = 16384;
// Temporary file name from host_service(7).
constexpr int FETCH_TFNAME_SIZE = 256;
// The section number given by a client (NUL included), and the token buffer of section texts.
constexpr int FETCH_SECTION_SIZE = 128;
constexpr int FETCH_SECTION_ATTR_SIZE = 512;
// Largest read from the host's message stream, and the first one (each later read doubles it).
constexpr size_t FETCH_READ_SIZE = 65536;
constexpr size_t FETCH_READ_FIRST = 512;
// Field names of HEADER.FIELDS lists: items of this size, a name keeps its first 63 characters.
constexpr int FETCH_FIELD_NAME_SIZE = 64;

// Codes of ImapSession::fetch_error.
constexpr uint32_t FETCH_ERR_HEADER_OPEN = 1;      // ENVELOPE: the message failed to open
constexpr uint32_t FETCH_ERR_TEXT_OPEN = 2;        // RFC822 items: the message failed to open
constexpr uint32_t FETCH_ERR_TEXT_STAGE = 3;       // RFC822 items: no staging stream for the text
constexpr uint32_t FETCH_ERR_NO_TOKEN = 4;         // nothing after BODY or BODY.PEEK
constexpr uint32_t FETCH_ERR_NO_SECTION = 6;       // no part has the section number
constexpr uint32_t FETCH_ERR_SECTION_STAGE = 7;    // no staging stream for a section
constexpr uint32_t FETCH_ERR_FIELDS_OPEN = 8;      // a HEADER.FIELDS list not closed before the line's end
constexpr uint32_t FETCH_ERR_FIELDS_BRACKET = 9;   // "]" inside a HEADER.FIELDS list
constexpr uint32_t FETCH_ERR_RESPONSE_STAGE = 10;  // no staging stream for a message's response
constexpr uint32_t FETCH_ERR_OPEN_BASE = 100;      // 100 + h: a section's message failed to open with h

// A literal's bytes that a stage refers to instead of holding them: `count` stored bytes of the open
// message `handle` from offset `from`, sent after the first `at` staged bytes straight from the message.
struct FetchSpan {
    uint64_t at;
    MessageHandle handle;
    int64_t from;
    uint64_t count;
};
// Spans one response can refer to; a literal past them is staged as any text.
constexpr int FETCH_SPAN_MAX = 8;
// A span's bytes are read and sent this many at a time, through one buffer per stage.
constexpr size_t FETCH_SPAN_READ = 131072;
// A span of at least this many bytes goes from the message file to the socket without being read here
// (host_msg_send) where the connection allows; a shorter one is read and buffered, so that it leaves in
// one write with the text around it.
constexpr uint64_t FETCH_SPAN_DIRECT_MIN = 16384;

// A staging stream: memory first; once more than FETCH_MEMORY_MAX bytes are staged the text moves to a
// temporary file from the host, so a small response stays in memory and a large one is never held there.
// The stored bytes of a message's literals are not staged at all: the stage keeps spans (FetchSpan) and
// the send reads them from the message, so a message's bytes are copied once on their way to the socket.
// A stage can serve one text after another (fetch_stage_reset): both streams are kept, so neither the
// memory nor the file is made again for every message. Owned by the writer that opened it;
// fetch_stage_close releases it and removes its file.
struct FetchStage {
    Stream* stream;                   // where the text is: `memory` or `file`; null when closed
    Stream* memory;                   // the MEMFILE
    Stream* file;                     // the temporary file `tfname`, once a text needed one; else null
    int in_file;                      // the text lives in `file`
    int failed;                       // a write or the move to a file failed: the text is incomplete
    int moved;                        // a read moved the position: the next write seeks to `length` first
    uint64_t length;                  // bytes staged
    char tfname[FETCH_TFNAME_SIZE];   // the temporary file's name when `file` is set
    FetchSpan spans[FETCH_SPAN_MAX];  // the literals sent from their messages, in the order of `at`
    int span_count;
    char* send_buffer;  // FETCH_SPAN_READ bytes for the spans' reads, made by the first send of one
};

// Opens an empty stage (memory). Returns 1, or 0 when no stream could be made (the stage stays closed).
int fetch_stage_open(FetchStage* stage);
// Empties a stage for the next text, which starts in memory again; the memory stream and a temporary
// file keep their room (and their older bytes, which are never read). A closed or zeroed stage is opened.
// Returns 1, or 0 when no stream could be made (the stage is then closed).
int fetch_stage_reset(FetchStage* stage);
// Closes the stage and removes its temporary file. A closed or zeroed stage is fine.
void fetch_stage_close(FetchStage* stage);
// Appends `count` bytes (NUL bytes are bytes like any other). Returns 1, or 0 after a failure (then
// `failed` is set and the text must not be sent).
int fetch_stage_write(FetchStage* stage, const void* data, size_t count);
// The caller is about to append `count` bytes: a text that will pass FETCH_MEMORY_MAX moves to the file
// now, so its bytes are written once. Returns 1, or 0 after a failure (then `failed` is set).
int fetch_stage_expect(FetchStage* stage, uint64_t count);
// Bytes staged so far.
uint64_t fetch_stage_length(const FetchStage* stage);
// Appends `count` bytes of `from` starting at `origin` (both within its length) to `to`. Returns 1 / 0.
int fetch_stage_copy(FetchStage* to, FetchStage* from, uint64_t origin, uint64_t count);
// Appends a span: `count` (> 0) stored bytes of `handle` from `from`, which the caller has measured within
// the message and keeps open until the stage is sent or reset. Returns 1, or 0 when the stage holds
// FETCH_SPAN_MAX spans or failed (nothing appended: the caller stages the bytes instead).
int fetch_stage_defer(FetchStage* stage, MessageHandle handle, int64_t from, uint64_t count);
// Bytes staged and referred to by spans: what fetch_stage_send sends.
uint64_t fetch_stage_total(const FetchStage* stage);
// Sends the whole stage to the connection, NUL bytes included: staged text in reads of at most
// FETCH_SEND_READ bytes, each span straight from its message file (FETCH_SPAN_DIRECT_MIN) or read from
// it in reads of at most FETCH_SPAN_READ. Returns 1,
// -1 when a write failed, -2 when a span's message gave fewer bytes than it refers to (the response is then
// cut inside a literal: the connection must end).
int fetch_stage_send(TcpConnection connection, FetchStage* stage);

// Formats the arguments and appends the text, written whole however long. Returns 1, or 0 when the
// stage failed.
int fetch_printf(FetchStage* stage, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends `before`, `value` in decimal and `after` (either text may be null): the numbers of the hot
// items without a format. Returns 1, or 0 when the stage failed.
int fetch_write_number(FetchStage* stage, const char* before, uint64_t value, const char* after);

// The message one FETCH item list is written for, with the one handle that all its items share: opened
// on first use (the raw stream, MSG_OPEN_RAW), closed by fetch_message_close after the list.
struct FetchMessage {
    Message* message;            // the record the set walk handed over
    uint32_t seq;                // its sequence number
    MessageHandle handle;        // > 0 open; otherwise the failed open's result (0 or below) once tried
    int tried;                   // the open was tried
    int64_t size;                // stored size in bytes once measured; -1 before
    FcacheFolder* cache;         // the folder's message-structure cache (fcache.h), or null: none is used
    FcacheCursor* cache_cursor;  // where the command's walk stands among the cache's entries, or null
    std::string* cache_text;     // the command's buffer for kept texts (reused), or null
};

// The kept text of `item` (an FcacheItem) for the message into *out: true when its cache holds one.
bool fetch_find_cached(FetchMessage* message, int item, std::string* out);
// Writes the kept text of `item` (an FcacheItem) when the message's cache holds one: 1 written, 0 the stage
// failed, -1 none is kept (nothing written).
int fetch_write_cached(FetchStage* stage, FetchMessage* message, int item);
// Keeps the bytes staged from offset `from` to the stage's end as the message's `item`, when it has a cache.
void fetch_keep_cached(FetchStage* stage, FetchMessage* message, int item, uint64_t from);
// Reads the first `length` bytes of the open message (its header through the blank line) into *out and
// keeps them as its FCACHE_HEADER: true when it has a cache, they fit FCACHE_TEXT_MAX and were read whole
// (otherwise the caller copies them from the message itself).
bool fetch_keep_header(FetchMessage* message, MessageHandle handle, uint64_t length, std::string* out);

// Sets up `out` for `message` (nothing opened yet, no cache).
void fetch_message_init(FetchMessage* out, Message* message, uint32_t seq);
// The message's handle (opened on the first call; its position is anywhere). Returns the handle (> 0), or
// the failed open's result (0 or below; later calls give the same without trying again).
MessageHandle fetch_message_handle(FetchMessage* message);
// The stored size of the open message in bytes (measured once). -1 when it cannot be opened.
int64_t fetch_message_size(FetchMessage* message);
// Closes the handle when one is open.
void fetch_message_close(FetchMessage* message);

// Buffered reader over the stored bytes of an open message (mime_read_raw: as stored, NUL bytes
// included), from an offset and for at most a given number of bytes.
struct FetchReader {
    MessageHandle handle;
    int64_t offset;  // stream offset of the next byte handed out
    uint64_t left;   // bytes the source may still give (the end of the range)
    size_t pos;      // unread bytes are buffer[pos, len)
    size_t len;
    size_t chunk;  // size of the next read
    char buffer[FETCH_READ_SIZE];
};

// Starts reading at `offset` (the handle is positioned there) for at most `limit` bytes.
void fetch_reader_init(FetchReader* reader, MessageHandle handle, int64_t offset, uint64_t limit);
// The next whole line with its line end (the last one may have none), as stored, into `line` (emptied
// first). Returns 1, 0 at the end.
int fetch_read_line(FetchReader* reader, std::string* line);
// Copies the next `count` bytes into the stage. Returns 1, 0 when the message ended first (the stage then
// holds a part of them) or the stage failed.
int fetch_reader_copy(FetchReader* reader, FetchStage* stage, uint64_t count);
// `count` stored bytes of the message from offset `from` (within its measured size) as a literal ("{n}"
// CR LF and the bytes, as a span while the stage has room for one); when there are none NIL
// (`nil_when_empty` 1) or "{0}" CR LF. The handle stays open until the stage is sent. Returns 1, or 0 when
// the message ended early or the stage failed.
int fetch_write_range(FetchStage* stage, MessageHandle handle, int64_t from, uint64_t count,
                      int nil_when_empty);
// Offset after the blank line that ends the header beginning at `from`, looked for within `limit` bytes
// (their end when there is none).
int64_t fetch_scan_header(MessageHandle handle, int64_t from, uint64_t limit);
// Length of `line` without its trailing CR and LF bytes.
size_t fetch_line_content(const std::string& line);

// The one string writer of ENVELOPE and BODYSTRUCTURE: `length` bytes of `text` as a quoted string
// (only '"' and '\' escaped) when every byte is printable 7-bit text (0x20-0x7E), else as a literal (CR,
// LF, other controls, NUL, 8-bit bytes); an empty text is NIL when `nil_when_empty` is 1 and "" otherwise.
// Returns 1, or 0 when the stage failed.
int fetch_write_string(FetchStage* stage, const char* text, size_t length, int nil_when_empty);
// A text field as NIL, quoted string or literal (fetch_write_string with NIL for empty).
int fetch_write_nstring(FetchStage* stage, const std::string& text);
// The same followed by one blank.
int fetch_write_nstring_sp(FetchStage* stage, const std::string& text);

// An address list text (the value of From, To, ...) as "(" addresses ") ", or "NIL " when it holds no
// address. Mailbox: MALFORMED-ADDRESS when empty, ILLEGAL-USERNAME with 8-bit bytes; domain: never a
// literal, ILLEGAL-DOMAIN with 8-bit or control bytes. Returns 1, or 0 when the stage failed.
int fetch_write_addresses(FetchStage* stage, const std::string& list);

// The envelope (without its parentheses) from the header that begins at the handle's current offset and
// lies within `limit` bytes. Fields are taken whole. Returns 1, or 0 when the stage failed.
int fetch_write_envelope(FetchStage* stage, ImapSession* session, MessageHandle handle,
                         uint64_t limit = UINT64_MAX);

// Date text into `out` (`size` bytes): flag 1 pads a one-digit day with a blank, flag 2 adds the time and
// the zone; `zone` counts half hours west of UTC. Returns `out`.
char* fetch_format_date(const HostDate* date, int zone, char* out, size_t size, int flags);

// Mode of fetch_write_text.
constexpr int FETCH_TEXT_ALL = 0;
constexpr int FETCH_TEXT_HEADER = 1;
constexpr int FETCH_TEXT_BODY = 2;
// The message text (whole, header with its blank line, or body after it) as a literal, or NIL when empty,
// byte for byte as stored. ALL and BODY set `seen_pending`. Returns 1, or 0 with `fetch_error` 2 or 3.
int fetch_write_text(FetchStage* stage, ImapSession* session, FetchMessage* message, int mode);

// ---- the plan: the item list parsed once, run for every message ----

// What follows the part number in a section.
enum FetchSectionText : uint8_t {
    FETCH_SECTION_NONE,        // nothing: the region's bytes when the section was closed, else none
    FETCH_SECTION_MIME,        // the part's header (a part number is needed)
    FETCH_SECTION_HEADER,      // the region's header with its blank line
    FETCH_SECTION_FIELDS,      // HEADER.FIELDS: the listed header lines
    FETCH_SECTION_FIELDS_NOT,  // HEADER.FIELDS.NOT: the header lines not listed
    FETCH_SECTION_TEXT,        // the region after its header
    FETCH_SECTION_OTHER,       // anything else names nothing
};

// BODY[section]<partial> or BODY.PEEK[...] as the client wrote it.
struct FetchSectionSpec {
    std::string number;  // the leading run of digits and dots, without a final dot; "" none
    int dotted = 0;      // that run ended with a dot
    FetchSectionText kind = FETCH_SECTION_NONE;
    std::string text;                 // what followed the number, as written (the response repeats it)
    int closed = 0;                   // (NONE) the section was closed by ']'
    std::vector<std::string> fields;  // (FIELDS) the list's tokens as read: "(", names, and its ")"
    uint32_t fields_error = 0;        // (FIELDS) FETCH_ERR_FIELDS_OPEN or _BRACKET: the list is broken
    uint32_t origin = 0;              // partial range: first byte and count, each held at UINT32_MAX;
    uint32_t length = 0;              // count 0: no partial range
};

struct FetchStep;

// A step writer: writes one item of the message into the stage. Returns 1 written, 0 failed
// (`fetch_error` set; 0 for an unknown item).
typedef int (*FetchWriter)(FetchStage* stage, ImapSession* session, FetchMessage* message,
                           const FetchStep* step);

// One step of a plan: one item (a macro is planned as its items), or the syntax error at which the item
// list stops; a message's response fails when the walk reaches it, after the steps before it ran.
struct FetchStep {
    FetchWriter writer = nullptr;
    int blank = 0;             // a blank goes before the item
    int has_section = 0;       // BODY, BODY.PEEK: a section was given, `section` holds it
    FetchSectionSpec section;  // the section of fetch_body_section
    uint32_t error = 0;        // the code of fetch_write_error (0: no such item)
};

// The item list of one FETCH command.
struct FetchPlan {
    std::vector<FetchStep> steps;
};

// Plans an item that is more than one step or reads past its name (a macro, BODY, BODY.PEEK): appends its
// steps to `plan`, reading the line from `*pos` on, where the item's name ended, and moving `*pos` past what
// it read; the first step gets `blank`. Returns false when the plan ended with an error step.
typedef bool (*FetchExpander)(const char* line, int* pos, int blank, FetchPlan* plan);

// One row of the item table.
struct FetchItem {
    const char* name;
    FetchWriter writer;    // the item's one step, when `expand` is null
    FetchExpander expand;  // or what plans its steps
};

// The item table's row named `name` (without regard to case), or null: no such item.
const FetchItem* fetch_item(const char* name);

// The macros, planned as their items in response order, each after a blank but the first: ALL is FLAGS,
// INTERNALDATE, RFC822.SIZE, ENVELOPE; FULL adds BODY; FAST is FLAGS, INTERNALDATE, RFC822.SIZE. The items
// are looked up in the table, so they plan exactly as the items themselves (FULL[1] ends with BODY[1]).
bool fetch_item_all(const char* line, int* pos, int blank, FetchPlan* plan);
bool fetch_item_full(const char* line, int* pos, int blank, FetchPlan* plan);
bool fetch_item_fast(const char* line, int* pos, int blank, FetchPlan* plan);

// Parses the item list of `line` from `position`: items without regard to case, "(" and ")" around
// them (the first ")" ends the list), macros as their items. In UID mode (`uid_mode` 1) UID items are left
// out: the response begins with the UID anyway. The plan ends at the list's end or with an error step at
// the first item that cannot be parsed; parsing reads nothing beyond it.
void fetch_plan_parse(const char* line, int position, int uid_mode, FetchPlan* plan_out);

// Runs one step for a message: its blank, then its writer. Returns the writer's result.
int fetch_run_step(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);

// The writers of the steps (a plan's steps name them; they read nothing of the command line).
int fetch_item_envelope(FetchStage* stage, ImapSession* session, FetchMessage* message,
                        const FetchStep* step);
int fetch_item_flags(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);
int fetch_item_internaldate(FetchStage* stage, ImapSession* session, FetchMessage* message,
                            const FetchStep* step);
int fetch_item_rfc822(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);
int fetch_item_rfc822_header(FetchStage* stage, ImapSession* session, FetchMessage* message,
                             const FetchStep* step);
int fetch_item_rfc822_size(FetchStage* stage, ImapSession* session, FetchMessage* message,
                           const FetchStep* step);
int fetch_item_rfc822_text(FetchStage* stage, ImapSession* session, FetchMessage* message,
                           const FetchStep* step);
// BODY: the section (fetch_body_section, setting \Seen) when the step has one, else the structure
// (fetch_body_structure, not extensible). BODY.PEEK: the section, leaving \Seen alone.
int fetch_item_body(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);
int fetch_item_body_peek(FetchStage* stage, ImapSession* session, FetchMessage* message,
                         const FetchStep* step);
int fetch_item_bodystructure(FetchStage* stage, ImapSession* session, FetchMessage* message,
                             const FetchStep* step);
int fetch_item_uid(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);
int fetch_item_x_colour(FetchStage* stage, ImapSession* session, FetchMessage* message,
                        const FetchStep* step);
int fetch_item_x_color(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);
// The error step: sets `fetch_error` to the step's code and fails.
int fetch_write_error(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step);

// BODY[section]<partial> and BODY.PEEK[...]: writes "BODY[...]" with the section's bytes as a literal,
// byte for byte as stored; `set_seen` 1 (BODY[...]) sets `seen_pending`. Returns 1, or 0 with
// `fetch_error` 6, 7, 8, 9, or 100 + the failed open's result (100 when the message ended early).
int fetch_body_section(FetchStage* stage, ImapSession* session, FetchMessage* message,
                       const FetchSectionSpec& section, int set_seen);
// Whether a section is answered from the message-structure cache once it holds the message: the
// message's own HEADER.FIELDS whose every name is a field the cache keeps (fcache_field_kept).
bool fetch_section_kept(const FetchSectionSpec& spec);
// Whether a section is the message's own header (BODY[HEADER]), which the cache keeps whole.
bool fetch_section_whole_header(const FetchSectionSpec& spec);

// "BODY " (extensible 0) or "BODYSTRUCTURE " (1) and the message's structure. A structure that cannot be
// built is written as one TEXT/PLAIN part with the message's size and lines. Returns 1, or 0 when the
// stage failed.
int fetch_body_structure(FetchStage* stage, ImapSession* session, FetchMessage* message, int extensible);

// The structures of the part records from `node` on at depth `min_depth` or deeper (the recursive
// writer). Returns the first node not written, null at the end of the list.
ListNode* fetch_write_parts(FetchStage* stage, MessageHandle handle, ListNode* node, uint32_t min_depth,
                            ImapSession* session, int extensible);

// The fields of one part that is not a multipart, from the opening parenthesis to its size (and lines for
// TEXT), plus the three NILs of extension data when extensible and the part is neither MESSAGE nor
// MULTIPART; the caller closes the parenthesis. Returns 1, or 0 when the stage failed.
int fetch_write_part_fields(FetchStage* stage, const BodyPart* part, int extensible);

// FETCH set items / UID FETCH (`uid` 1). Walks the set, writes one untagged response per message, then
// the queued notices and the tagged reply. Returns 1 OK sent, 0 NO or BAD sent, -1 a write failed.
int imap_cmd_fetch(TcpConnection connection, ImapSession* session, int uid);
