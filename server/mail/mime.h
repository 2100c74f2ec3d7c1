// The MIME structure parser: reads one stored message and lists its parts (BodyPart records, one per part,
// in the order in which the parts begin), with exact byte offsets, sizes and line counts, so that FETCH can
// write BODY / BODYSTRUCTURE and find the bytes of BODY[section]. Nothing is decoded. The session keeps the
// list of the last parsed message (ImapSession::mime_parts) as a cache, reached through mime_cache_*.
//
// Byte rules (the same for every part; offsets are stored-file offsets, host_msg_tell's scale):
//   MIME header of a part   [start, start + header_size)             BODY[n.MIME]
//   body of a part          [start + header_size, + body_size)       BODY[n], n.TEXT of the enclosed record
// A part that a boundary ends loses the line end before the boundary line (it belongs to the boundary); a
// part that ends with the message keeps every byte. Lines are counted by LF: body_lines is the number of LF
// bytes in the body plus one when the body is not empty and does not end with LF. NUL bytes and lines of
// any length count like any other bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/list.h"
#include "server/host_api.h"

struct ImapSession;

// Media type codes (BodyPart::type): index in the type table; MIME_TYPE_OTHER for any other type.
constexpr uint32_t MIME_TYPE_TEXT = 0;
constexpr uint32_t MIME_TYPE_MULTIPART = 1;
constexpr uint32_t MIME_TYPE_MESSAGE = 2;
constexpr uint32_t MIME_TYPE_APPLICATION = 3;
constexpr uint32_t MIME_TYPE_IMAGE = 4;
constexpr uint32_t MIME_TYPE_VIDEO = 5;
constexpr uint32_t MIME_TYPE_AUDIO = 6;
constexpr uint32_t MIME_TYPE_OTHER = 7;

// Subtype codes that the parser and FETCH act on (index in the type's subtype table; the table's length
// when the subtype is not in it).
constexpr uint32_t MIME_SUB_PLAIN = 0;     // TEXT
constexpr uint32_t MIME_SUB_DIGEST = 2;    // MULTIPART
constexpr uint32_t MIME_SUB_RFC822 = 0;    // MESSAGE
constexpr uint32_t MIME_SUB_BINHEX40 = 4;  // APPLICATION/MAC-BINHEX40 (set with encoding BINHEX)

// Transfer encodings (BodyPart::encoding).
constexpr uint32_t MIME_ENC_7BIT = 0;
constexpr uint32_t MIME_ENC_8BIT = 1;
constexpr uint32_t MIME_ENC_QUOTED_PRINTABLE = 2;
constexpr uint32_t MIME_ENC_BASE64 = 3;
constexpr uint32_t MIME_ENC_OTHER = 4;
constexpr uint32_t MIME_ENC_BINHEX = 5;
constexpr uint32_t MIME_ENC_UUENCODE = 6;

// Nesting: records live at depth 0 .. MIME_MAX_DEPTH - 1; a container whose parts would lie deeper is
// listed as a TEXT/PLAIN leaf (its body counted, not parsed) and the parse answers 0.
constexpr uint32_t MIME_MAX_DEPTH = 20;
// Most records one parse makes; later delimiters are text of the part open then, and the parse answers 0.
constexpr uint32_t MIME_MAX_PARTS = 10000;
// Size of BodyPart::section (NUL included): holds every number the numbering can produce.
constexpr size_t MIME_SECTION_SIZE = 256;
// Longest unfolded Content-* field that is parsed (bytes); the rest of a longer field is counted, not read.
constexpr size_t MIME_FIELD_MAX = 1 << 20;

// One part of a message. Records in a parse list are variable-size: the texts sit in the record's own block
// (allocator id 4500, 4501 or 4502), so list_clear releases everything; never list_copy such a list.
// Every text pointer is non-null and NUL-terminated (an empty text is ""); the texts are never cut.
struct BodyPart {
    uint32_t depth;                   // 0 the message itself; each enclosing container adds one
    int32_t level;                    // numbering level; -1: the part takes no section number
    uint32_t type;                    // MIME_TYPE_*
    uint32_t subtype;                 // index in the type's subtype table (its length when not listed)
    uint32_t encoding;                // MIME_ENC_*
    uint32_t is_inline;               // 1 when Content-Disposition is INLINE (any case)
    uint32_t serial;                  // creation order within one parse (0 for the message itself)
    const char* type_text;            // media type as written ("TEXT" by default for type 0)
    const char* subtype_text;         // subtype as written ("PLAIN" by default for type 0)
    const char* description;          // Content-Description (encoded words decoded)
    const char* content_id;           // address part of Content-ID
    const char* name;                 // NAME or FILENAME parameter, unquoted
    const char* app_type;             // TYPE parameter of an APPLICATION part, as written (quotes kept)
    const char* charset;              // CHARSET parameter of a TEXT part, unquoted
    const char* boundary;             // BOUNDARY parameter of a MULTIPART part, unquoted
    char section[MIME_SECTION_SIZE];  // section number such as "2.1"; empty when the part has none
    int64_t start;                    // offset at which the part's MIME header begins
    uint64_t body_size;               // bytes of the body (rules above)
    uint64_t header_size;             // bytes of the header, its blank line included
    uint64_t body_lines;              // lines of the body (rules above)
    uint64_t header_lines;            // LF bytes of the header, its blank line included
    // Cache key, kept in the list's first record only (mime_cache_parts).
    const Message* cache_message;          // the message record parsed; null: no key
    uint32_t cache_uid;                    // its UID at the parse
    uint32_t cache_valid;                  // 0 after mime_cache_invalidate
    char cache_file[HOST_FILE_NAME_SIZE];  // its file name at the parse
};

// A source of message bytes for the parser: `read` copies up to `size` bytes from the current position
// into `out` and returns how many (0 at the end). Offsets in the records count from the first byte read.
typedef size_t (*MimeReadFn)(void* context, char* out, size_t size);
struct MimeSource {
    MimeReadFn read;
    void* context;
};

// A word table: `count` upper-case words.
struct MimeWordTable {
    const char* const* words;
    uint32_t count;
};
extern const MimeWordTable mime_types;        // "TEXT" .. "AUDIO"
extern const MimeWordTable mime_subtypes[7];  // per type code 0..6
extern const MimeWordTable mime_encodings;    // "7BIT" .. "BASE64"

// Parses the message of `handle` (opened with host_msg_open mode 1 or 0x81; seeked to 0 first) into
// `list`, which is (re)initialised: BodyPart records by copy, ama_alloc/ama_free. The list always ends up
// with at least one record and every multipart record has at least one part after it; a structure that
// cannot be built is a single TEXT/PLAIN record with the message's header, body size and lines. Returns 1
// complete, 0 when the nesting or part limit was reached or a record could not be allocated (the list is
// still well formed). The handle's position is left at the end.
int mime_parse_message(MessageHandle handle, List* list);
// As mime_parse_message over any byte source (tests, fuzzing, benchmarks): no host is needed; without a
// host table encoded words stay as written and Content-ID keeps the text inside its angle brackets.
int mime_parse_source(const MimeSource* source, List* list);
// mime_parse_source over `size` bytes at `data` (NUL bytes included).
int mime_parse_buffer(const void* data, size_t size, List* list);

// Reads raw stored bytes from the handle's position into `out` (up to `size`), CR LF pairs restored as
// stored, NUL bytes included; the position moves past them. Returns the count; 0 at the end or for size 0.
// Copying body_size bytes from start + header_size gives BODY[n] exactly.
size_t mime_read_raw(MessageHandle handle, char* out, size_t size);

// The session's part list for `message`, read through `handle` (open in mode 1 or 0x81). Parses only when
// the list was not built for this message record with this UID and file name, or was invalidated; UID 0 is
// an ordinary key. Returns the list (at least one record). The handle's position is left anywhere.
List* mime_cache_parts(ImapSession* session, const Message* message, MessageHandle handle);
// The session's part list for a message that cannot be opened: one TEXT/PLAIN record with the message
// record's size as its body size and 0 lines, not kept for later calls. Returns the list.
List* mime_cache_unreadable(ImapSession* session, const Message* message);
// The message's file changed (host_msg_save above 1): the next mime_cache_parts parses again. Sets
// mime_uid to 0 as well. Safe on a list that was never set up.
void mime_cache_invalidate(ImapSession* session);
// Releases the records and marks the cache not set up (item_size 0, mime_uid -1): SELECT, EXAMINE, CLOSE
// and the session's end.
void mime_cache_drop(ImapSession* session);

// Makes `list` hold the single TEXT/PLAIN record of an unstructured message: section "1", start 0, the
// given header size, body size and lines. Returns 1, 0 when the record could not be allocated (list empty).
int mime_single_part(List* list, uint64_t header_size, uint64_t body_size, uint64_t body_lines);

// The first record whose section equals `section` without regard to case, or null.
const BodyPart* mime_find_section(const List* list, const char* section);
// The record of a node of a parse list.
inline const BodyPart* mime_part(const ListNode* node) {
    return node ? static_cast<const BodyPart*>(node->data) : nullptr;
}

// Boundary test of a line of `length` bytes (its line end may be included): 0 no match (also for an empty
// boundary), 1 delimiter ("--" boundary, then the end or white space), 2 closing delimiter ("--" boundary
// "--" and nothing but white space). The boundary is compared byte for byte.
int mime_boundary_match(const char* boundary, const char* line, size_t length);
// Index of the first word of `table` equal to `word` (`length` bytes) without regard to case; the table's
// count when none is.
uint32_t mime_lookup_word(const char* word, size_t length, const MimeWordTable* table);
// Final numbering of a complete list: levels from depths (a multipart that is the message or the body of a
// MESSAGE/RFC822 takes level -1 and no number), then sections "1", "2.1", ...
void mime_number_sections(List* list);
