// The MIME structure parser. One pass over the message's bytes, line by line (a line ends at LF, whatever
// its length); a stack of open records, one per nesting level. Sizes and line counts come from offsets and
// a running line count, never from line pieces, so they match the stored bytes exactly. A record is put
// into the list when it closes: leaves are appended, containers are inserted before their first part, so
// the list stays in the order in which the parts begin.
#include "server/mail/mime.h"

#include <strings.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ama.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

const char* const TYPE_WORDS[] = {"TEXT", "MULTIPART", "MESSAGE", "APPLICATION", "IMAGE", "VIDEO", "AUDIO"};
const char* const TEXT_WORDS[] = {"PLAIN", "ENRICHED", "HTML", "RTF"};
const char* const MULTIPART_WORDS[] = {"MIXED", "ALTERNATIVE", "DIGEST", "PARALLEL"};
const char* const MESSAGE_WORDS[] = {"RFC822", "PARTIAL", "EXTERNAL-BODY", "DISPOSITION-NOTIFICATION"};
const char* const APPLICATION_WORDS[] = {"OCTET-STREAM", "POSTSCRIPT", "ODA", "MAC-BINHEX40"};
const char* const IMAGE_WORDS[] = {"GIF", "JPEG"};
const char* const VIDEO_WORDS[] = {"MPEG"};
const char* const AUDIO_WORDS[] = {"BASIC"};
const char* const ENCODING_WORDS[] = {"7BIT", "8BIT", "QUOTED-PRINTABLE", "BASE64"};

constexpr uint32_t APPLICATION_MAC_BINHEX40 = 3;  // index in APPLICATION_WORDS
constexpr size_t READ_CHUNK = 65536;

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool starts_with_nocase(const std::string& text, size_t at, const char* word) {
    size_t n = strlen(word);
    return text.size() - at >= n && strncasecmp(text.c_str() + at, word, n) == 0;
}

bool is_container(const BodyPart& r) {
    return r.type == MIME_TYPE_MULTIPART || (r.type == MIME_TYPE_MESSAGE && r.subtype == MIME_SUB_RFC822);
}

// What a record turns out to be when its header ends.
enum class Kind { LEAF, MULTIPART, MESSAGE };
// Where a multipart on the stack is: before its first boundary, between parts, after its closing delimiter.
enum class MultipartState { PREAMBLE, PARTS, EPILOGUE };

// A record while it is open: the numeric fields in `rec` (its text pointers unused), the texts here.
struct WorkPart {
    BodyPart rec{};
    std::string type_text, subtype_text, description, content_id, name, app_type, charset, boundary;
    bool in_header = true;
    std::string pending;         // the header field being unfolded
    int64_t body_start = 0;      // offset after the blank header line
    uint64_t lines_at_body = 0;  // running line count at body_start
    Kind kind = Kind::LEAF;
    MultipartState mp_state = MultipartState::PREAMBLE;
    ListNode* first_child = nullptr;  // list node of the first part placed inside this record
};

// ---- header fields ----

// One token of a Content-Type or Content-Disposition value: delimiters skipped, then a quoted text or a bare
// run up to a delimiter. Returns the position after it; `out` empty when none; -1 inside an open quote.
long next_token(const std::string& text, size_t pos, const char* delimiters, std::string* out) {
    out->clear();
    while (pos < text.size() && strchr(delimiters, text[pos]) != nullptr && text[pos] != '\0') ++pos;
    if (pos >= text.size()) return static_cast<long>(pos);
    if (text[pos] == '"') {
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            out->push_back(text[pos++]);
        }
        if (pos >= text.size()) return -1;
        return static_cast<long>(pos + 1);
    }
    while (pos < text.size() && (strchr(delimiters, text[pos]) == nullptr || text[pos] == '\0')) {
        out->push_back(text[pos++]);
    }
    return static_cast<long>(pos);
}

// Surrounding quotes removed; inside them \" and \\ stand for " and \ (any other backslash stays).
std::string unquote(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string out;
    out.reserve(value.size() - 2);
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) ++i;
        out.push_back(value[i]);
    }
    return out;
}

// One name=value item of a parameter list from `pos`: the name trimmed, the value as written (a quoted value
// keeps its quotes). Returns the position after the item's ';' (or the end); 0 when no item is left; -1 for
// an unterminated quote.
long next_param(const std::string& text, size_t pos, std::string* name, std::string* value) {
    name->clear();
    value->clear();
    while (pos < text.size() && (is_space(text[pos]) || text[pos] == ';')) ++pos;
    if (pos >= text.size()) return 0;
    while (pos < text.size() && text[pos] != '=' && text[pos] != ';') name->push_back(text[pos++]);
    while (!name->empty() && is_space(name->back())) name->pop_back();
    if (pos < text.size() && text[pos] == '=') {
        ++pos;
        while (pos < text.size() && is_space(text[pos])) ++pos;
        if (pos < text.size() && text[pos] == '"') {
            size_t begin = pos++;
            while (pos < text.size() && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
                ++pos;
            }
            if (pos >= text.size()) return -1;
            ++pos;
            value->assign(text, begin, pos - begin);
            while (pos < text.size() && text[pos] != ';') ++pos;  // text after the quote is dropped
        } else {
            while (pos < text.size() && text[pos] != ';') value->push_back(text[pos++]);
            while (!value->empty() && is_space(value->back())) value->pop_back();
        }
    }
    if (pos < text.size()) ++pos;  // the ';'
    return static_cast<long>(pos);
}

// Content-ID without a host: the text inside the first angle brackets, else the trimmed value.
std::string address_part(const std::string& value) {
    if (g_host != nullptr && g_host->host_address_part != nullptr) {
        std::vector<char> out(value.size() + 2);
        g_host->host_address_part(out.data(), value.c_str(), out.size());
        out.back() = '\0';
        return std::string(out.data());
    }
    size_t open = value.find('<');
    if (open != std::string::npos) {
        size_t close = value.find('>', open + 1);
        return value.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    size_t b = 0, e = value.size();
    while (b < e && is_space(value[b])) ++b;
    while (e > b && is_space(value[e - 1])) --e;
    return value.substr(b, e - b);
}

// Parameters of Content-Type (`disposition` false) or Content-Disposition (true) from `pos`.
int read_params(const std::string& line, size_t pos, WorkPart* part, bool disposition) {
    std::string name, value;
    for (;;) {
        long next = next_param(line, pos, &name, &value);
        if (next < 0) return 0;
        if (next == 0 || name.empty()) return 1;
        pos = static_cast<size_t>(next);
        bool is_name = strcasecmp(name.c_str(), "FILENAME") == 0;
        if (!disposition) is_name = is_name || strcasecmp(name.c_str(), "NAME") == 0;
        if (is_name) {
            part->name = unquote(value);
        } else if (disposition) {
            continue;
        } else if (part->rec.type == MIME_TYPE_TEXT && strcasecmp(name.c_str(), "CHARSET") == 0) {
            part->charset = unquote(value);
        } else if (part->rec.type == MIME_TYPE_MULTIPART && strcasecmp(name.c_str(), "BOUNDARY") == 0) {
            part->boundary = unquote(value);
        } else if (part->rec.type == MIME_TYPE_APPLICATION && strcasecmp(name.c_str(), "TYPE") == 0) {
            part->app_type = value;
        }
    }
}

// One unfolded header line (CR bytes removed, no line end); `line` may be changed (it is the caller's
// scratch). Returns 1 taken or ignored, 0 malformed.
int mime_parse_header_field(std::string& line, WorkPart* part) {
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) return 0;
    if (!starts_with_nocase(line, 0, "Content-")) return 1;
    if (line.find("=?") != std::string::npos && g_host != nullptr && g_host->host_decode_words != nullptr) {
        std::vector<char> out(line.size() * 4 + 64);
        if (g_host->host_decode_words(out.data(), out.size(), line.c_str(), 2) == 1) {
            out.back() = '\0';
            std::string decoded(out.data());
            size_t c = decoded.find(':');
            if (c != std::string::npos && starts_with_nocase(decoded, 0, "Content-")) {
                line.swap(decoded);
                colon = c;
            }
        }
    }
    size_t value_pos = colon + 1;
    while (value_pos < line.size() && (line[value_pos] == ' ' || line[value_pos] == '\t')) ++value_pos;
    const size_t at = strlen("Content-");
    static const char TOKEN_DELIMITERS[] = " =/;\t";

    if (starts_with_nocase(line, at, "TYPE")) {
        std::string token;
        long pos = next_token(line, value_pos, TOKEN_DELIMITERS, &token);
        if (pos < 0 || token.empty()) return 0;
        part->type_text = token;
        part->rec.type = mime_lookup_word(token.data(), token.size(), &mime_types);
        pos = next_token(line, static_cast<size_t>(pos), TOKEN_DELIMITERS, &token);
        if (pos < 0 || token.empty()) return 0;
        part->subtype_text = token;
        const MimeWordTable empty_table = {nullptr, 0};
        const MimeWordTable* table = part->rec.type < 7 ? &mime_subtypes[part->rec.type] : &empty_table;
        part->rec.subtype = mime_lookup_word(token.data(), token.size(), table);
        if (part->rec.type == MIME_TYPE_APPLICATION && part->rec.subtype == APPLICATION_MAC_BINHEX40) {
            part->rec.encoding = MIME_ENC_BINHEX;
            part->rec.subtype = MIME_SUB_BINHEX40;
        }
        return read_params(line, static_cast<size_t>(pos), part, false);
    }
    if (starts_with_nocase(line, at, "ID")) {
        part->content_id = address_part(line.substr(value_pos));
        return 1;
    }
    if (starts_with_nocase(line, at, "TRANSFER-ENCODING")) {
        std::string value = line.substr(value_pos);
        while (!value.empty() && is_space(value.back())) value.pop_back();
        part->rec.encoding = mime_lookup_word(value.data(), value.size(), &mime_encodings);
        if (part->rec.encoding == MIME_ENC_OTHER) {
            for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if (value.find("BINHEX") != std::string::npos) {
                part->rec.encoding = MIME_ENC_BINHEX;
            } else if (value.find("UUE") != std::string::npos) {
                part->rec.encoding = MIME_ENC_UUENCODE;
            }
        }
        return 1;
    }
    if (starts_with_nocase(line, at, "DISPOSITION")) {
        std::string token;
        long pos = next_token(line, value_pos, TOKEN_DELIMITERS, &token);
        if (pos < 0 || token.empty()) return 0;
        part->rec.is_inline = strcasecmp(token.c_str(), "INLINE") == 0 ? 1 : 0;
        return read_params(line, static_cast<size_t>(pos), part, true);
    }
    if (starts_with_nocase(line, at, "DESCRIPTION")) {
        part->description = line.substr(value_pos);
        return 1;
    }
    return 1;
}

// ---- byte sources ----

struct BufferSource {
    const char* data;
    size_t size;
    size_t pos;
};

size_t buffer_read(void* context, char* out, size_t size) {
    BufferSource* b = static_cast<BufferSource*>(context);
    size_t n = b->size - b->pos < size ? b->size - b->pos : size;
    if (n > 0) memcpy(out, b->data + b->pos, n);
    b->pos += n;
    return n;
}

size_t handle_read(void* context, char* out, size_t size) {
    return mime_read_raw(*static_cast<MessageHandle*>(context), out, size);
}

// ---- the scan ----

// The state of one scan: the byte source, the list being built, the stack of open records and the running
// offsets and line counts.
struct MimeScan {
    MimeScan(const MimeSource* s, List* l) : source(s), list(l) { stack.reserve(MIME_MAX_DEPTH); }
    MimeScan(const MimeScan&) = delete;
    MimeScan& operator=(const MimeScan&) = delete;

    const MimeSource* source;
    List* list;
    std::vector<WorkPart> stack;
    std::unique_ptr<char[]> buffer{new char[READ_CHUNK]};  // not zero-filled: only read bytes are used
    std::string line_text;                                 // mime_read_header_line's scratch
    size_t pos = 0, len = 0;
    size_t long_total = 0;
    bool overflow_text = false;
    int64_t offset = 0;         // offset of the next line
    uint64_t lines = 0;         // lines completed so far (LF bytes)
    bool prev_empty = false;    // the last completed line held nothing but its line end
    size_t prev_ending = 0;     // length of the last completed line's line end (1 LF, 2 CR LF)
    bool partial_tail = false;  // the message ends with a line without LF
    int64_t tail_start = 0;     // where that line begins
    uint32_t serial = 0;
    int result = 1;
    bool failed = false;  // a record could not be listed
};

bool scan_fill(MimeScan* scan) {
    scan->pos = 0;
    scan->len = scan->source->read(scan->source->context, scan->buffer.get(), READ_CHUNK);
    return scan->len > 0;
}

void scan_note_overflow(MimeScan* scan, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!is_space(bytes[i])) {
            scan->overflow_text = true;
            return;
        }
    }
}

void scan_push_part(MimeScan* scan, int64_t start) {
    WorkPart part;
    part.rec.depth = static_cast<uint32_t>(scan->stack.size());
    part.rec.serial = scan->serial++;
    part.rec.start = start;
    part.body_start = start;
    scan->stack.push_back(std::move(part));
}

void scan_flush_field(WorkPart* part) {
    if (part->pending.empty()) return;
    mime_parse_header_field(part->pending, part);
    part->pending.clear();
}

// The blank line that ends the header of the innermost open record: its body begins after it (for a
// multipart, its preamble; for a MESSAGE/RFC822, the enclosed message's header).
void scan_end_header(MimeScan* scan, int64_t after_blank) {
    WorkPart& top = scan->stack.back();
    top.in_header = false;
    top.rec.header_size = static_cast<uint64_t>(after_blank - top.rec.start);
    top.body_start = after_blank;
    top.lines_at_body = scan->lines + 1;  // this blank line is counted when the line completes
    const size_t depth = scan->stack.size() - 1;
    if (top.type_text.empty() && depth > 0) {
        const WorkPart& parent = scan->stack[depth - 1];
        if (parent.kind == Kind::MULTIPART && parent.rec.type == MIME_TYPE_MULTIPART &&
            parent.rec.subtype == MIME_SUB_DIGEST) {
            top.type_text = "MESSAGE";
            top.subtype_text = "RFC822";
            top.rec.type = MIME_TYPE_MESSAGE;
            top.rec.subtype = MIME_SUB_RFC822;
        }
    }
    if (!is_container(top.rec)) return;
    if (depth + 1 >= MIME_MAX_DEPTH) {
        scan->result = 0;  // listed as a leaf: its parts are not looked for
        return;
    }
    if (top.rec.type == MIME_TYPE_MULTIPART) {
        top.kind = Kind::MULTIPART;
        top.mp_state = MultipartState::PREAMBLE;
    } else {
        top.kind = Kind::MESSAGE;
        scan_push_part(scan, after_blank);
    }
}

// One header line of the innermost open record, `content` bytes without the line end: CR bytes dropped,
// a continuation line (blank or tab first) joined to the field it continues, a complete field parsed; the
// empty line ends the header.
void mime_read_header_line(MimeScan* scan, const char* data, size_t content, bool has_lf, int64_t line_end) {
    WorkPart& top = scan->stack.back();
    if (has_lf) top.rec.header_lines += 1;
    // The line without its CR bytes, in a buffer that keeps its room from line to line.
    std::string& text = scan->line_text;
    text.clear();
    for (size_t i = 0; i < content;) {
        const char* cr = static_cast<const char*>(memchr(data + i, '\r', content - i));
        const size_t run = cr != nullptr ? static_cast<size_t>(cr - (data + i)) : content - i;
        text.append(data + i, run);
        i += run + (cr != nullptr ? 1 : 0);
    }
    if (text.empty() && has_lf) {
        scan_flush_field(&top);
        scan_end_header(scan, line_end);
        return;
    }
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t') && !top.pending.empty()) {
        size_t room = MIME_FIELD_MAX > top.pending.size() ? MIME_FIELD_MAX - top.pending.size() : 0;
        top.pending.append(text, 0, text.size() < room ? text.size() : room);
        return;
    }
    scan_flush_field(&top);
    top.pending.assign(text, 0, text.size() < MIME_FIELD_MAX ? text.size() : MIME_FIELD_MAX);
}

// The closing record takes its body's size and line count: its body ends at `end` (clamped to its body
// start); a boundary closes it (`by_boundary`), or the end of the message does.
void mime_copy_sizes(MimeScan* scan, WorkPart* part, int64_t end, bool by_boundary) {
    if (end < part->body_start) end = part->body_start;
    part->rec.body_size = static_cast<uint64_t>(end - part->body_start);
    uint64_t n = scan->lines - part->lines_at_body;
    if (by_boundary) {
        if (n > 0 && scan->prev_empty) n -= 1;
    } else if (scan->partial_tail && scan->tail_start >= part->body_start && part->rec.body_size > 0) {
        n += 1;
    }
    part->rec.body_lines = part->rec.body_size == 0 ? 0 : n;
}

// Type defaults of a closed record: a container in which no part was found (or that lies too deep) is plain
// text, and a TEXT record without a type or subtype text is TEXT/PLAIN.
void mime_default_types(WorkPart* part) {
    BodyPart& r = part->rec;
    if (is_container(r) && part->first_child == nullptr) {
        r.type = MIME_TYPE_TEXT;
        r.subtype = MIME_SUB_PLAIN;
        part->type_text = "TEXT";
        part->subtype_text = "PLAIN";
        part->boundary.clear();
        part->charset.clear();
    }
    if (r.type == MIME_TYPE_TEXT) {
        if (part->type_text.empty()) part->type_text = "TEXT";
        if (part->subtype_text.empty()) part->subtype_text = "PLAIN";
    }
}

// A record just listed at `node`: its provisional numbering level is its depth (mime_number_sections gives
// the final one), and it is the first part of its enclosing record when that has none yet.
void mime_number_new_part(MimeScan* scan, ListNode* node) {
    BodyPart* placed = static_cast<BodyPart*>(node->data);
    placed->level = static_cast<int32_t>(placed->depth);
    if (scan->stack.size() >= 2) {
        WorkPart& parent = scan->stack[scan->stack.size() - 2];
        if (parent.first_child == nullptr) parent.first_child = node;
    }
}

// Puts a closed record into the list with its texts in the same block: a container before its first
// part, any other record at the end.
void scan_place(MimeScan* scan, WorkPart* part, bool by_boundary) {
    mime_default_types(part);
    BodyPart& r = part->rec;
    const std::string* texts[] = {&part->type_text,  &part->subtype_text, &part->description,
                                  &part->content_id, &part->name,         &part->app_type,
                                  &part->charset,    &part->boundary};
    size_t total = sizeof(BodyPart);
    for (const std::string* t : texts) total += strlen(t->c_str()) + 1;
    if (total > UINT32_MAX) {
        scan->result = 0;
        scan->failed = true;
        return;
    }
    std::vector<char> block(total);
    memcpy(block.data(), &r, sizeof(BodyPart));
    size_t at = sizeof(BodyPart);
    for (const std::string* t : texts) {
        size_t n = strlen(t->c_str());
        memcpy(block.data() + at, t->c_str(), n);
        block[at + n] = '\0';
        at += n + 1;
    }
    ListNode* node = nullptr;
    if (part->first_child != nullptr) {
        node = list_insert(scan->list, part->first_child, block.data(), static_cast<uint32_t>(total),
                           AMA_ID_MIME_CONTAINER);
    } else {
        const uint16_t id = by_boundary ? AMA_ID_MIME_BOUNDARY : AMA_ID_MIME_LAST;
        if (list_append(scan->list, block.data(), static_cast<uint32_t>(total), id)) node = scan->list->tail;
    }
    if (node == nullptr) {
        scan->result = 0;
        scan->failed = true;
        return;
    }
    BodyPart* placed = static_cast<BodyPart*>(node->data);
    char* p = reinterpret_cast<char*>(placed) + sizeof(BodyPart);
    const char** fields[] = {&placed->type_text,  &placed->subtype_text, &placed->description,
                             &placed->content_id, &placed->name,         &placed->app_type,
                             &placed->charset,    &placed->boundary};
    for (const char** f : fields) {
        *f = p;
        p += strlen(p) + 1;
    }
    mime_number_new_part(scan, node);
}

// Closes the innermost open record: its body ends at `end`; `line_start` is where the closing line begins,
// `by_boundary` whether a boundary closed it.
void scan_close_part(MimeScan* scan, int64_t end, int64_t line_start, bool by_boundary) {
    WorkPart& part = scan->stack.back();
    if (part.in_header) {
        scan_flush_field(&part);
        // A header that a boundary ends gives up the line end before the boundary, as a body does.
        const int64_t header_end = end > part.rec.start ? end : part.rec.start;
        if (by_boundary && header_end < line_start && part.rec.header_lines > 0) part.rec.header_lines -= 1;
        part.rec.header_size = static_cast<uint64_t>(header_end - part.rec.start);
        part.body_start = header_end;
        part.lines_at_body = scan->lines;
        part.in_header = false;
    }
    const bool drop = by_boundary && scan->stack.size() >= 2 &&
                      scan->stack[scan->stack.size() - 2].kind == Kind::MULTIPART &&
                      part.rec.start == line_start;
    mime_copy_sizes(scan, &part, end, by_boundary);
    if (!drop) scan_place(scan, &part, by_boundary);
    scan->stack.pop_back();
}

// Tests the line against the boundaries of the open multiparts, innermost first; on a match closes the
// parts it ends and, for a delimiter, opens the next part after the line. True when it was a boundary.
bool scan_boundary(MimeScan* scan, const char* data, size_t kept, int64_t line_start, int64_t line_end) {
    for (size_t i = scan->stack.size(); i-- > 0;) {
        WorkPart& m = scan->stack[i];
        if (m.kind != Kind::MULTIPART || m.boundary.empty()) continue;
        if (i + 1 == scan->stack.size() && m.mp_state == MultipartState::EPILOGUE) continue;
        int r = mime_boundary_match(m.boundary.c_str(), data, kept);
        if (r == 2 && scan->overflow_text) r = 0;
        if (r == 0) continue;
        if (r == 1 && scan->serial >= MIME_MAX_PARTS) {
            scan->result = 0;  // no more parts: the rest is text of the part that is open
            return false;
        }
        // The line end before the boundary line belongs to the boundary.
        const int64_t end = line_start - static_cast<int64_t>(scan->prev_ending);
        while (scan->stack.size() > i + 1) scan_close_part(scan, end, line_start, true);
        WorkPart& multipart = scan->stack[i];
        if (r == 1) {
            multipart.mp_state = MultipartState::PARTS;
            scan_push_part(scan, line_end);
        } else {
            multipart.mp_state = MultipartState::EPILOGUE;
        }
        return true;
    }
    return false;
}

// `data`/`kept` the line's bytes as kept, `total` its length in the message, `has_lf` it ends with LF.
void scan_line(MimeScan* scan, const char* data, size_t kept, size_t total, bool has_lf) {
    const int64_t line_start = scan->offset;
    const int64_t line_end = scan->offset + static_cast<int64_t>(total);
    size_t content = kept;
    if (has_lf && content > 0 && data[content - 1] == '\n') --content;
    if (has_lf && content > 0 && data[content - 1] == '\r') --content;
    const size_t ending = has_lf ? kept - content : 0;
    if (!has_lf) {
        scan->partial_tail = true;
        scan->tail_start = line_start;
    }
    const bool boundary = kept >= 2 && data[0] == '-' && data[1] == '-' &&
                          scan_boundary(scan, data, kept, line_start, line_end);
    if (!boundary && scan->stack.back().in_header)
        mime_read_header_line(scan, data, content, has_lf, line_end);
    scan->offset = line_end;
    if (has_lf) {
        ++scan->lines;
        scan->prev_empty = content == 0;
        scan->prev_ending = ending;
    }
}

// The scan: every line of the message, then every record still open closed by the end of the message.
// Returns 1 complete, 0 nesting or part limit reached or a record could not be listed.
int mime_scan_message(MimeScan* scan) {
    scan_push_part(scan, 0);
    std::string long_line;
    for (;;) {
        if (scan->pos == scan->len && !scan_fill(scan)) break;
        const char* begin = scan->buffer.get() + scan->pos;
        const char* lf = static_cast<const char*>(memchr(begin, '\n', scan->len - scan->pos));
        if (lf != nullptr && long_line.empty()) {
            size_t n = static_cast<size_t>(lf - begin) + 1;
            scan->pos += n;
            scan_line(scan, begin, n, n, true);
            continue;
        }
        // The line goes on past the buffered bytes: collect it (its first MIME_FIELD_MAX bytes).
        size_t n = lf != nullptr ? static_cast<size_t>(lf - begin) + 1 : scan->len - scan->pos;
        size_t keep = long_line.size() < MIME_FIELD_MAX ? MIME_FIELD_MAX - long_line.size() : 0;
        long_line.append(begin, n < keep ? n : keep);
        scan->long_total += n;
        if (n > keep) scan_note_overflow(scan, begin + keep, n - keep);
        scan->pos += n;
        if (lf != nullptr) {
            scan_line(scan, long_line.data(), long_line.size(), scan->long_total, true);
            long_line.clear();
            scan->long_total = 0;
            scan->overflow_text = false;
        }
    }
    if (scan->long_total > 0) scan_line(scan, long_line.data(), long_line.size(), scan->long_total, false);
    const int64_t end = scan->offset;
    while (!scan->stack.empty()) scan_close_part(scan, end, end, false);
    return scan->result;
}

}  // namespace

const MimeWordTable mime_types = {TYPE_WORDS, 7};
const MimeWordTable mime_subtypes[7] = {
    {TEXT_WORDS, 4},  {MULTIPART_WORDS, 4}, {MESSAGE_WORDS, 4}, {APPLICATION_WORDS, 4},
    {IMAGE_WORDS, 2}, {VIDEO_WORDS, 1},     {AUDIO_WORDS, 1},
};
const MimeWordTable mime_encodings = {ENCODING_WORDS, 4};

uint32_t mime_lookup_word(const char* word, size_t length, const MimeWordTable* table) {
    for (uint32_t i = 0; i < table->count; ++i) {
        const char* w = table->words[i];
        if (strlen(w) == length && strncasecmp(w, word, length) == 0) return i;
    }
    return table->count;
}

int mime_boundary_match(const char* boundary, const char* line, size_t length) {
    if (boundary == nullptr || boundary[0] == '\0') return 0;
    if (length < 2 || line[0] != '-' || line[1] != '-') return 0;
    const size_t n = strlen(boundary);
    if (length - 2 < n || memcmp(line + 2, boundary, n) != 0) return 0;
    size_t p = 2 + n;
    if (p == length || is_space(line[p])) return 1;
    if (line[p] == '-' && p + 1 < length && line[p + 1] == '-') {
        for (p += 2; p < length; ++p) {
            if (!is_space(line[p])) return 0;
        }
        return 2;
    }
    return 0;
}

void mime_number_sections(List* list) {
    std::vector<BodyPart*> parts;
    for (ListNode* n = list->head; n != nullptr; n = n->next)
        parts.push_back(static_cast<BodyPart*>(n->data));
    for (BodyPart* p : parts) {
        p->level = static_cast<int32_t>(p->depth);
        p->section[0] = '\0';
    }
    // A multipart that is the body of a MESSAGE/RFC822 takes no number: its parts move up one level.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i]->type != MIME_TYPE_MESSAGE || parts[i]->subtype != MIME_SUB_RFC822) continue;
        BodyPart* multipart = parts[i + 1];
        if (multipart->type != MIME_TYPE_MULTIPART) continue;
        for (size_t k = i + 2; k < parts.size() && parts[k]->level > multipart->level; ++k)
            parts[k]->level -= 1;
        multipart->level = -1;
        ++i;
    }
    if (!parts.empty()) {
        if (parts[0]->type == MIME_TYPE_MESSAGE && parts[0]->subtype == MIME_SUB_RFC822) {
            for (BodyPart* p : parts) {
                if (p->level != -1) p->level += 1;
            }
        } else if (parts[0]->type == MIME_TYPE_MULTIPART) {
            parts[0]->level = -1;
        }
    }
    constexpr int LEVELS = 128;
    uint32_t partnos[LEVELS] = {};
    int previous = 0;
    for (BodyPart* p : parts) {
        const int level = p->level;
        if (level < 0 || level >= LEVELS) continue;
        if (level > previous) {
            partnos[level] = 1;
        } else {
            partnos[level] += 1;
        }
        previous = level;
        size_t at = 0;
        for (int l = 1; l < level; ++l) {
            at += static_cast<size_t>(snprintf(p->section + at, MIME_SECTION_SIZE - at, "%u.", partnos[l]));
            if (at >= MIME_SECTION_SIZE) at = MIME_SECTION_SIZE - 1;
        }
        snprintf(p->section + at, MIME_SECTION_SIZE - at, "%u", partnos[level]);
    }
}

int mime_parse_source(const MimeSource* source, List* list) {
    assert(source != nullptr && list != nullptr);
    if (list->item_size != 0) list_clear(list);
    list_init_alloc(list, sizeof(BodyPart), LIST_MODE_COPY, 0, ama_alloc, ama_free);
    MimeScan scan(source, list);
    int result = mime_scan_message(&scan);
    if (scan.failed || list->head == nullptr) {
        // A record could not be allocated: one plain record for the whole message, if even that can be had.
        mime_single_part(list, 0, static_cast<uint64_t>(scan.offset),
                         scan.lines + (scan.partial_tail ? 1 : 0));
        return 0;
    }
    mime_number_sections(list);
    return result;
}

int mime_parse_buffer(const void* data, size_t size, List* list) {
    BufferSource buffer = {static_cast<const char*>(data), size, 0};
    MimeSource source = {buffer_read, &buffer};
    return mime_parse_source(&source, list);
}

int mime_parse_message(MessageHandle handle, List* list) {
    g_host->host_msg_seek(handle, 0);
    MimeSource source = {handle_read, &handle};
    return mime_parse_source(&source, list);
}

namespace {

// Removes the CR that mime_read_raw put before every LF of out[0, count). Returns the new count.
size_t drop_restored_cr(char* out, size_t count) {
    size_t read = 0, write = 0;
    while (read < count) {
        const char* lf = static_cast<const char*>(memchr(out + read, '\n', count - read));
        const size_t run = lf != nullptr ? static_cast<size_t>(lf - (out + read)) : count - read;
        // The run ends with the CR put before its LF (when there is an LF).
        const size_t keep = lf != nullptr && run > 0 ? run - 1 : run;
        memmove(out + write, out + read, keep);
        write += keep;
        read += run;
        if (lf != nullptr) {
            out[write++] = '\n';
            read += 1;
        }
    }
    return write;
}

// The line-by-line form: one tell after every line says whether the host dropped its CR.
size_t read_raw_by_line(MessageHandle handle, int64_t pos, char* out, size_t size) {
    size_t got = 0;
    while (size - got >= 2) {
        const int n = g_host->host_msg_gets(out + got, size - got, handle);
        if (n <= 0) break;
        const int64_t after = g_host->host_msg_tell(handle);
        size_t stored = static_cast<size_t>(n);
        // The host drops the CR of a CR LF pair; the offsets tell when it did.
        if (after - pos == n + 1 && out[got + stored - 1] == '\n') {
            out[got + stored - 1] = '\r';
            out[got + stored] = '\n';
            stored += 1;
        }
        got += stored;
        pos = after;
    }
    if (size - got == 1) {
        const uint16_t c = g_host->host_msg_getc(handle);
        if (c != 0xFFFF) out[got++] = static_cast<char>(c);
    }
    return got;
}

}  // namespace

size_t mime_read_raw(MessageHandle handle, char* out, size_t size) {
    if (size == 0) return 0;
    if (g_host->host_msg_read != nullptr) {
        // The host hands out its stored bytes as they are: no line reads, no CR to restore.
        size_t got = 0;
        while (got < size) {
            const int64_t n = g_host->host_msg_read(handle, out + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got;
    }
    const int64_t start = g_host->host_msg_tell(handle);
    if (start < 0) return 0;
    // Stored messages end their lines with CR LF nearly always: every LF gets its CR back as it comes, and
    // one tell after the run checks that the host dropped exactly that many CR bytes. A run without any
    // CR LF loses the CR bytes put back; a run that mixes both is read again line by line.
    size_t got = 0;
    size_t restored = 0;
    while (size - got >= 2) {
        const int n = g_host->host_msg_gets(out + got, size - got, handle);
        if (n <= 0) break;
        size_t stored = static_cast<size_t>(n);
        if (out[got + stored - 1] == '\n') {
            out[got + stored - 1] = '\r';
            out[got + stored] = '\n';
            stored += 1;
            restored += 1;
        }
        got += stored;
    }
    if (restored > 0) {
        const int64_t end = g_host->host_msg_tell(handle);
        const int64_t taken = static_cast<int64_t>(got - restored);  // bytes the host handed out
        if (end - start == taken) {
            got = drop_restored_cr(out, got);
        } else if (end - start != static_cast<int64_t>(got)) {
            g_host->host_msg_seek(handle, start);
            return read_raw_by_line(handle, start, out, size);
        }
    }
    if (size - got == 1) {
        const uint16_t c = g_host->host_msg_getc(handle);
        if (c != 0xFFFF) out[got++] = static_cast<char>(c);
    }
    return got;
}

int mime_single_part(List* list, uint64_t header_size, uint64_t body_size, uint64_t body_lines) {
    if (list->item_size != 0) list_clear(list);
    list_init_alloc(list, sizeof(BodyPart), LIST_MODE_COPY, 0, ama_alloc, ama_free);
    static const char TEXT[] = "TEXT";
    static const char PLAIN[] = "PLAIN";
    const size_t total = sizeof(BodyPart) + sizeof(TEXT) + sizeof(PLAIN) + 1;
    std::vector<char> block(total, '\0');
    BodyPart r{};
    r.header_size = header_size;
    r.body_size = body_size;
    r.body_lines = body_lines;
    memcpy(block.data(), &r, sizeof(r));
    memcpy(block.data() + sizeof(BodyPart), TEXT, sizeof(TEXT));
    memcpy(block.data() + sizeof(BodyPart) + sizeof(TEXT), PLAIN, sizeof(PLAIN));
    if (!list_append(list, block.data(), static_cast<uint32_t>(total), AMA_ID_MIME_LAST)) return 0;
    BodyPart* placed = static_cast<BodyPart*>(list->tail->data);
    char* base = reinterpret_cast<char*>(placed) + sizeof(BodyPart);
    const char* empty = base + sizeof(TEXT) + sizeof(PLAIN);
    placed->type_text = base;
    placed->subtype_text = base + sizeof(TEXT);
    placed->description = placed->content_id = placed->name = empty;
    placed->app_type = placed->charset = placed->boundary = empty;
    mime_number_sections(list);
    return 1;
}

const BodyPart* mime_find_section(const List* list, const char* section) {
    if (list == nullptr || list->item_size == 0 || section == nullptr) return nullptr;
    for (ListNode* n = list->head; n != nullptr; n = n->next) {
        const BodyPart* p = static_cast<const BodyPart*>(n->data);
        if (p->section[0] != '\0' && strcasecmp(p->section, section) == 0) return p;
    }
    return nullptr;
}

// ---- the session's cache ----

List* mime_cache_parts(ImapSession* session, const Message* message, MessageHandle handle) {
    List* list = &session->mime_parts;
    if (list->item_size != 0 && list->head != nullptr) {
        const BodyPart* first = static_cast<const BodyPart*>(list->head->data);
        if (first->cache_valid && first->cache_message == message && first->cache_uid == message->uid &&
            session->mime_uid == static_cast<int32_t>(message->uid) &&
            strncmp(first->cache_file, message->file_name, HOST_FILE_NAME_SIZE) == 0) {
            return list;
        }
    }
    mime_parse_message(handle, list);
    if (list->head != nullptr) {
        BodyPart* first = static_cast<BodyPart*>(list->head->data);
        first->cache_message = message;
        first->cache_uid = message->uid;
        first->cache_valid = 1;
        memcpy(first->cache_file, message->file_name, HOST_FILE_NAME_SIZE);
        first->cache_file[HOST_FILE_NAME_SIZE - 1] = '\0';
    }
    session->mime_uid = static_cast<int32_t>(message->uid);
    return list;
}

List* mime_cache_unreadable(ImapSession* session, const Message* message) {
    List* list = &session->mime_parts;
    mime_single_part(list, 0, message->size, 0);
    session->mime_uid = -1;
    return list;
}

void mime_cache_invalidate(ImapSession* session) {
    List* list = &session->mime_parts;
    if (list->item_size != 0 && list->head != nullptr)
        static_cast<BodyPart*>(list->head->data)->cache_valid = 0;
    session->mime_uid = 0;
}

void mime_cache_drop(ImapSession* session) {
    List* list = &session->mime_parts;
    if (list->item_size != 0) {
        list_clear(list);
        list->item_size = 0;
    }
    session->mime_uid = -1;
}
