// FETCH body sections (BODY[section]<partial>, BODY.PEEK[...]) and body structures (BODY, BODYSTRUCTURE).
// Sections are byte ranges of the stored message found through the MIME part list (or the header's blank
// line), copied as stored; only HEADER.FIELDS filters lines, into a staging stream of its own.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "core/ama.h"
#include "core/list.h"
#include "core/str.h"
#include "server/mail/fcache.h"
#include "server/mail/fetch.h"
#include "server/mail/mime.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// Encoding words by BodyPart::encoding.
const char* const fetch_encoding_words[] = {"7BIT", "8BIT",   "QUOTED-PRINTABLE", "BASE64",
                                            "NIL",  "BINHEX", "UUENCODE"};
constexpr uint32_t FETCH_ENCODING_WORDS = sizeof fetch_encoding_words / sizeof fetch_encoding_words[0];

// The bytes a section names before a partial range applies: a range of the stored message, or a text
// staged apart (HEADER.FIELDS).
struct FetchSection {
    int staged;  // the bytes are in `text` (1), or in the text at `kept` (2)
    const std::string* kept;
    int64_t from;     // range start (stored offset)
    uint64_t count;   // range length
    FetchStage text;  // HEADER.FIELDS output
};

// HEADER.FIELDS output from the cache's lines (at most FCACHE_TEXT_MAX + 2 bytes), its room kept.
thread_local std::string fetch_fields_text;

// A header field name of a HEADER.FIELDS list echoed as the client gave it: bare when it is an atom,
// else as a string.
int fetch_write_field_name(FetchStage* stage, const char* name) {
    const size_t n = std::strlen(name);
    bool atom = n > 0;
    for (size_t i = 0; i < n && atom; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        atom = c > 0x20 && c < 0x7F && std::strchr("(){%*\"\\]", c) == nullptr;
    }
    return atom ? fetch_stage_write(stage, name, n) : fetch_write_string(stage, name, n, 0);
}

bool fetch_name_listed(const List* names, const char* name, size_t length) {
    char key[FETCH_FIELD_NAME_SIZE];
    const size_t n = length < sizeof key - 1 ? length : sizeof key - 1;
    std::memcpy(key, name, n);
    key[n] = '\0';
    for (const ListNode* node = names->head; node != nullptr; node = node->next) {
        if (strcasecmp(static_cast<const char*>(node->data), key) == 0) return true;
    }
    return false;
}

// The length of a line (at least one byte) without its line end (LF, CR).
size_t fetch_line_length(const char* line, size_t size) {
    while (size > 0 && (line[size - 1] == '\n' || line[size - 1] == '\r')) --size;
    return size;
}

// Whether a line (LF and CR kept; at least one byte) goes to a HEADER.FIELDS output: `staging` carries the
// decision of a field's first line over its continuation lines; a line that is no field ends it.
bool fetch_field_line_listed(const char* line, size_t size, const List* names, bool negate, bool* staging) {
    const size_t n = fetch_line_length(line, size);
    if (line[0] == ' ' || line[0] == '\t') return *staging;
    const void* colon = std::memchr(line, ':', n);
    if (colon == nullptr) {
        *staging = false;
        return false;
    }
    size_t name_len = static_cast<size_t>(static_cast<const char*>(colon) - line);
    while (name_len > 0 && (line[name_len - 1] == ' ' || line[name_len - 1] == '\t')) --name_len;
    *staging = fetch_name_listed(names, line, name_len) != negate;
    return *staging;
}

// Where HEADER.FIELDS output goes: a staging stream, or a text (the output of the cache's lines, which
// FCACHE_TEXT_MAX bounds).
struct FetchFieldsOut {
    FetchStage* stage;
    std::string* text;
    bool write(const char* data, size_t size) {
        if (text == nullptr) return fetch_stage_write(stage, data, size) == 1;
        text->append(data, size);
        return true;
    }
    bool failed() const { return text == nullptr && stage->failed; }
};

// The header lines that `next_line(&data, &size)` hands out, up to the blank line, filtered into `out`.
template <typename NextLine>
void fetch_filter_fields(NextLine next_line, const List* names, bool negate, FetchFieldsOut* out) {
    const char* line = nullptr;
    size_t size = 0;
    bool staging = false;  // the field that a continuation line belongs to was staged
    while (next_line(&line, &size)) {
        if (fetch_line_length(line, size) == 0) break;
        if (fetch_field_line_listed(line, size, names, negate, &staging) && !out->write(line, size)) break;
    }
}

// The next line of a text of whole lines (the last one may lack its LF) from *at, in place.
bool fetch_next_kept_line(const std::string& text, size_t* at, const char** line, size_t* size) {
    if (*at >= text.size()) return false;
    size_t end = text.find('\n', *at);
    end = end == std::string::npos ? text.size() : end + 1;
    *line = text.data() + *at;
    *size = end - *at;
    *at = end;
    return true;
}

// The header lines of the fields that the message-structure cache keeps, as stored (after a leading "H",
// so that a header without them keeps a text too), into *out: false when they would pass FCACHE_TEXT_MAX.
bool fetch_kept_header_lines(MessageHandle handle, int64_t from, uint64_t limit, std::string* out) {
    List kept{};
    list_init_alloc(&kept, FETCH_FIELD_NAME_SIZE, LIST_MODE_COPY, 0, ama_alloc, ama_free);
    struct ListGuard {
        List* list;
        ~ListGuard() { list_clear(list); }
    } guard{&kept};
    for (int i = 0; i < FCACHE_FIELD_COUNT; ++i) {
        char item[FETCH_FIELD_NAME_SIZE] = {};
        std::strncpy(item, FCACHE_FIELD_NAMES[i], sizeof item - 1);
        if (list_append_item(&kept, item, AMA_ID_HEADER_FIELD) != 1) return false;
    }
    std::unique_ptr<FetchReader> reader(new FetchReader);
    fetch_reader_init(reader.get(), handle, from, limit);
    *out = "H";
    std::string line;
    bool staging = false;
    while (fetch_read_line(reader.get(), &line) == 1) {
        if (fetch_line_content(line) == 0) break;
        if (!fetch_field_line_listed(line.data(), line.size(), &kept, false, &staging)) continue;
        if (out->size() + line.size() > FCACHE_TEXT_MAX) return false;
        out->append(line);
    }
    return true;
}

// The section's HEADER.FIELDS (NOT) list: names written to the response and kept in `names`; then the
// header lines of [from, from + limit) up to its blank line filtered into `out`, which ends with a blank
// line. With `kept` (the FCACHE_HEADER_LINES text, when every name is a kept field) the lines come from it
// and the message is not read; with `keep` they are read into such a text, kept in the message's cache.
// Returns 1, or 0 with fetch_error 8 or 9 (or 7 when `out` failed).
int fetch_header_fields(FetchStage* stage, ImapSession* session, FetchMessage* message, MessageHandle handle,
                        int64_t from, uint64_t limit, const FetchSectionSpec& spec, const std::string* kept,
                        bool keep, FetchFieldsOut* out) {
    const int negate = spec.kind == FETCH_SECTION_FIELDS_NOT ? 1 : 0;
    List names{};
    list_init_alloc(&names, FETCH_FIELD_NAME_SIZE, LIST_MODE_COPY, 0, ama_alloc, ama_free);
    struct ListGuard {
        List* list;
        ~ListGuard() { list_clear(list); }
    } guard{&names};

    if ((negate ? fetch_stage_write(stage, "HEADER.FIELDS.NOT ", 18)
                : fetch_stage_write(stage, "HEADER.FIELDS ", 14)) != 1)
        return 0;
    bool need_blank = false;
    for (const std::string& token : spec.fields) {
        const char* attr = token.c_str();
        if (std::strcmp(attr, ")") == 0) {
            if (fetch_stage_write(stage, ")", 1) != 1) return 0;
            break;
        }
        if (std::strcmp(attr, "(") == 0) {
            if (fetch_stage_write(stage, "(", 1) != 1) return 0;
            need_blank = false;
            continue;
        }
        if (need_blank && fetch_stage_write(stage, " ", 1) != 1) return 0;
        if (fetch_write_field_name(stage, attr) != 1) return 0;
        need_blank = true;
        // A name keeps its first FETCH_FIELD_NAME_SIZE - 1 characters.
        char item[FETCH_FIELD_NAME_SIZE] = {};
        const size_t keep_length = std::min(std::strlen(attr), sizeof item - 1);
        std::memcpy(item, attr, keep_length);
        list_append_item(&names, item, AMA_ID_HEADER_FIELD);
    }
    if (spec.fields_error != 0) {
        session->fetch_error = spec.fields_error;
        return 0;
    }

    std::string read;
    if (kept == nullptr && keep && fetch_kept_header_lines(handle, from, limit, &read)) {
        fcache_keep(message->cache, message->message, FCACHE_HEADER_LINES, read);
        kept = &read;
    }
    if (kept != nullptr) {
        size_t at = 1;  // past the "H"
        fetch_filter_fields(
            [&](const char** line, size_t* size) { return fetch_next_kept_line(*kept, &at, line, size); },
            &names, negate != 0, out);
    } else {
        std::unique_ptr<FetchReader> reader(new FetchReader);
        fetch_reader_init(reader.get(), handle, from, limit);
        std::string read_line;
        fetch_filter_fields(
            [&](const char** line, size_t* size) {
                if (fetch_read_line(reader.get(), &read_line) != 1) return false;
                *line = read_line.data();
                *size = read_line.size();
                return true;
            },
            &names, negate != 0, out);
    }
    if (out->failed() || !out->write("\r\n", 2)) {
        session->fetch_error = FETCH_ERR_SECTION_STAGE;
        return 0;
    }
    return 1;
}

bool fetch_is_message_rfc822(const BodyPart* part) {
    return part->type == MIME_TYPE_MESSAGE && part->subtype == MIME_SUB_RFC822;
}

uint32_t fetch_depth(const ListNode* node) {
    return mime_part(node)->depth;
}

ListNode* fetch_write_one(FetchStage* stage, MessageHandle handle, ListNode* node, ImapSession* session,
                          int extensible, bool* ok);

// What stands in for the structure of a container with no parts listed, so the output stays well formed.
constexpr const char* FETCH_EMPTY_PART = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0)";
constexpr const char* FETCH_EMPTY_ENVELOPE = "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)";

}  // namespace

bool fetch_section_whole_header(const FetchSectionSpec& spec) {
    return spec.kind == FETCH_SECTION_HEADER && spec.number.empty() && !spec.dotted;
}

bool fetch_section_kept(const FetchSectionSpec& spec) {
    if (spec.kind != FETCH_SECTION_FIELDS || !spec.number.empty() || spec.dotted || spec.fields_error != 0)
        return false;
    // The names as the list takes them (fetch_header_fields): up to the first ")", each cut to its item.
    for (const std::string& token : spec.fields) {
        if (token == ")") break;
        if (token == "(") continue;
        if (!fcache_field_kept(token.data(), std::min(token.size(), FETCH_FIELD_NAME_SIZE - size_t{1})))
            return false;
    }
    return true;
}

int fetch_body_section(FetchStage* stage, ImapSession* session, FetchMessage* message,
                       const FetchSectionSpec& spec, int set_seen) {
    // HEADER.FIELDS of kept fields only, and the message's whole header: from the cache when it holds
    // them, without the message.
    const bool keepable = message->cache != nullptr && fetch_section_kept(spec);
    const bool whole_header = message->cache != nullptr && fetch_section_whole_header(spec);
    std::string local;
    std::string& kept = message->cache_text != nullptr ? *message->cache_text : local;
    const bool from_cache = (keepable && fetch_find_cached(message, FCACHE_HEADER_LINES, &kept)) ||
                            (whole_header && fetch_find_cached(message, FCACHE_HEADER, &kept));
    MessageHandle h = 0;
    int64_t size = 0;
    if (!from_cache) {
        h = fetch_message_handle(message);
        if (h < 1) {
            session->fetch_error = FETCH_ERR_OPEN_BASE + static_cast<uint32_t>(h);
            return 0;
        }
        size = fetch_message_size(message);
        if (size < 0) {
            session->fetch_error = FETCH_ERR_OPEN_BASE;
            return 0;
        }
    }
    if (fetch_stage_write(stage, "BODY[", 5) != 1) return 0;
    const std::string& number = spec.number;
    const std::string& rest = spec.text;
    if (!number.empty() || spec.dotted) {
        if (fetch_stage_write(stage, number.data(), number.size()) != 1) return 0;
        if (spec.dotted && fetch_stage_write(stage, ".", 1) != 1) return 0;
    }

    // The region the rest of the text refers to: the whole message, or a part's body.
    int64_t region = 0;
    uint64_t region_size = static_cast<uint64_t>(size);
    const BodyPart* part = nullptr;
    if (!number.empty()) {
        if (!(message->message->host_flags & HOST_FLAG_MIME) && number == "1") {
            // A message without MIME structure: its body, found without parsing.
            region = fetch_scan_header(h, 0, static_cast<uint64_t>(size));
            region_size = static_cast<uint64_t>(size - region);
        } else {
            const List* list = mime_cache_parts(session, message->message, h);
            part = list != nullptr ? mime_find_section(list, number.c_str()) : nullptr;
            if (part == nullptr) {
                session->fetch_error = FETCH_ERR_NO_SECTION;
                return 0;
            }
            region = part->start + static_cast<int64_t>(part->header_size);
            region_size = part->body_size;
        }
    }
    // Kept within the stored message, so a literal's count is always the bytes that follow it.
    if (region > size) region = size;
    if (region_size > static_cast<uint64_t>(size - region))
        region_size = static_cast<uint64_t>(size - region);

    FetchSection sec{};
    sec.from = region;
    sec.count = 0;
    struct TextGuard {
        FetchStage* stage;
        ~TextGuard() { fetch_stage_close(stage); }
    } text_guard{&sec.text};

    if (spec.kind == FETCH_SECTION_NONE) {
        if (spec.closed) sec.count = region_size;
    } else if (spec.kind == FETCH_SECTION_MIME) {
        if (part != nullptr) {
            if (fetch_stage_write(stage, rest.data(), rest.size()) != 1) return 0;
            sec.from = part->start;
            sec.count = part->header_size;
            if (sec.from > size) sec.from = size;
            if (sec.count > static_cast<uint64_t>(size - sec.from))
                sec.count = static_cast<uint64_t>(size - sec.from);
        }
    } else if (spec.kind == FETCH_SECTION_HEADER) {
        if (fetch_stage_write(stage, rest.data(), rest.size()) != 1) return 0;
        if (from_cache) {
            sec.kept = &kept;
            sec.staged = 2;
        } else {
            sec.count = static_cast<uint64_t>(fetch_scan_header(h, region, region_size) - region);
            if (whole_header && fetch_keep_header(message, h, sec.count, &kept)) {
                sec.kept = &kept;
                sec.staged = 2;
            }
        }
    } else if (spec.kind == FETCH_SECTION_FIELDS || spec.kind == FETCH_SECTION_FIELDS_NOT) {
        FetchFieldsOut out{&sec.text, nullptr};
        if (from_cache) {
            fetch_fields_text.clear();
            out.text = &fetch_fields_text;
            sec.kept = &fetch_fields_text;
            sec.staged = 2;
        } else if (fetch_stage_open(&sec.text) != 1) {
            session->fetch_error = FETCH_ERR_SECTION_STAGE;
            return 0;
        } else {
            sec.staged = 1;
        }
        if (fetch_header_fields(stage, session, message, h, region, region_size, spec,
                                from_cache ? &kept : nullptr, keepable, &out) != 1)
            return 0;
    } else if (spec.kind == FETCH_SECTION_TEXT) {
        if (fetch_stage_write(stage, rest.data(), rest.size()) != 1) return 0;
        const int64_t body = fetch_scan_header(h, region, region_size);
        sec.from = body;
        sec.count = region_size - static_cast<uint64_t>(body - region);
    }
    // Anything else names nothing.

    if (fetch_stage_write(stage, "]", 1) != 1) return 0;
    const uint32_t origin = spec.origin;
    const uint32_t length = spec.length;

    uint64_t total = sec.staged == 2 ? sec.kept->size()
                     : sec.staged    ? fetch_stage_length(&sec.text)
                                     : sec.count;
    uint64_t skip = 0;
    if (length != 0) {
        if (fetch_write_number(stage, "<", origin, ">") != 1) return 0;
        skip = origin < total ? origin : total;  // an origin past the end leaves nothing
        total -= skip;
        if (length < total) total = length;
    }
    if (fetch_stage_write(stage, " ", 1) != 1) return 0;
    if (sec.staged == 2) {
        if (fetch_write_number(stage, "{", total, "}\r\n") != 1) return 0;
        if (total > 0 && fetch_stage_write(stage, sec.kept->data() + skip, total) != 1) return 0;
    } else if (sec.staged) {
        if (fetch_write_number(stage, "{", total, "}\r\n") != 1) return 0;
        if (total > 0 && fetch_stage_copy(stage, &sec.text, skip, total) != 1) return 0;
    } else if (fetch_write_range(stage, h, sec.from + static_cast<int64_t>(skip), total, 0) != 1) {
        if (!stage->failed) session->fetch_error = FETCH_ERR_OPEN_BASE;
        return 0;
    }
    if (set_seen == 1) session->seen_pending = 1;
    return 1;
}

int fetch_write_part_fields(FetchStage* stage, const BodyPart* part, int extensible) {
    if (fetch_stage_write(stage, "(", 1) != 1) return 0;
    if (fetch_write_string(stage, part->type_text, std::strlen(part->type_text), 0) != 1) return 0;
    if (fetch_stage_write(stage, " ", 1) != 1) return 0;
    if (fetch_write_string(stage, part->subtype_text, std::strlen(part->subtype_text), 0) != 1) return 0;
    if (fetch_stage_write(stage, " ", 1) != 1) return 0;

    if (part->type == MIME_TYPE_MESSAGE) {
        if (fetch_stage_write(stage, "NIL ", 4) != 1) return 0;
    } else {
        // TYPE is kept as written: one pair of surrounding quotes is no part of its value.
        std::string app_type = part->app_type;
        if (app_type.size() >= 2 && app_type.front() == '"' && app_type.back() == '"')
            app_type = app_type.substr(1, app_type.size() - 2);
        const struct {
            const char* name;
            std::string value;
        } params[] = {{"\"CHARSET\" ", part->charset}, {"\"NAME\" ", part->name}, {"\"TYPE\" ", app_type}};
        bool any = false;
        for (const auto& p : params) {
            if (p.value.empty()) continue;
            if (fetch_stage_write(stage, any ? " " : "(", 1) != 1) return 0;
            if (fetch_stage_write(stage, p.name, std::strlen(p.name)) != 1) return 0;
            if (fetch_write_string(stage, p.value.data(), p.value.size(), 0) != 1) return 0;
            any = true;
        }
        if (fetch_stage_write(stage, any ? ") " : "NIL ", any ? 2 : 4) != 1) return 0;
    }
    if (fetch_write_nstring_sp(stage, part->content_id) != 1) return 0;
    if (fetch_write_nstring_sp(stage, part->description) != 1) return 0;
    const char* encoding =
        part->encoding < FETCH_ENCODING_WORDS ? fetch_encoding_words[part->encoding] : "NIL";
    if (fetch_stage_write(stage, "\"", 1) != 1 ||
        fetch_stage_write(stage, encoding, std::strlen(encoding)) != 1 ||
        fetch_write_number(stage, "\" ", part->body_size, nullptr) != 1)
        return 0;
    if (part->type == MIME_TYPE_TEXT && fetch_write_number(stage, " ", part->body_lines, nullptr) != 1)
        return 0;
    if (extensible && part->type != MIME_TYPE_MESSAGE && part->type != MIME_TYPE_MULTIPART &&
        fetch_stage_write(stage, " NIL NIL NIL", 12) != 1)
        return 0;
    return 1;
}

namespace {

// One part with everything inside it. Returns the node after them; *ok false when the stage failed.
ListNode* fetch_write_one(FetchStage* stage, MessageHandle handle, ListNode* node, ImapSession* session,
                          int extensible, bool* ok) {
    const BodyPart* part = mime_part(node);
    ListNode* next = node->next;
    const bool has_inner = next != nullptr && fetch_depth(next) > part->depth;

    if (part->type == MIME_TYPE_MULTIPART) {
        *ok = *ok && fetch_stage_write(stage, "(", 1) == 1;
        if (has_inner) {
            next = fetch_write_parts(stage, handle, next, part->depth + 1, session, extensible);
        } else {
            *ok = *ok && fetch_stage_write(stage, FETCH_EMPTY_PART, std::strlen(FETCH_EMPTY_PART)) == 1;
        }
        *ok = *ok && fetch_stage_write(stage, " ", 1) == 1 &&
              fetch_write_string(stage, part->subtype_text, std::strlen(part->subtype_text), 0) == 1;
        if (extensible) {
            if (part->boundary[0] != '\0') {
                *ok = *ok && fetch_stage_write(stage, " (\"BOUNDARY\" ", 13) == 1 &&
                      fetch_write_string(stage, part->boundary, std::strlen(part->boundary), 0) == 1 &&
                      fetch_stage_write(stage, ")", 1) == 1;
            } else {
                *ok = *ok && fetch_stage_write(stage, " NIL", 4) == 1;
            }
            *ok = *ok && fetch_stage_write(stage, " NIL NIL NIL", 12) == 1;
        }
        *ok = *ok && fetch_stage_write(stage, ")", 1) == 1;
        return next;
    }

    *ok = *ok && fetch_write_part_fields(stage, part, extensible) == 1;
    if (fetch_is_message_rfc822(part)) {
        if (has_inner && handle > 0) {
            const BodyPart* inner = mime_part(next);
            const int64_t end = part->start + static_cast<int64_t>(part->header_size + part->body_size);
            const uint64_t limit = end > inner->start ? static_cast<uint64_t>(end - inner->start) : 0;
            g_host->host_msg_seek(handle, inner->start);
            *ok = *ok && fetch_stage_write(stage, " (", 2) == 1 &&
                  fetch_write_envelope(stage, session, handle, limit) == 1 &&
                  fetch_stage_write(stage, ") ", 2) == 1;
            next = fetch_write_one(stage, handle, next, session, extensible, ok);
            // Anything else listed inside the message belongs to what was just written.
            while (next != nullptr && fetch_depth(next) > part->depth + 1) next = next->next;
        } else {
            *ok = *ok && fetch_stage_write(stage, " ", 1) == 1 &&
                  fetch_stage_write(stage, FETCH_EMPTY_ENVELOPE, std::strlen(FETCH_EMPTY_ENVELOPE)) == 1 &&
                  fetch_stage_write(stage, " ", 1) == 1 &&
                  fetch_stage_write(stage, FETCH_EMPTY_PART, std::strlen(FETCH_EMPTY_PART)) == 1;
            while (next != nullptr && fetch_depth(next) > part->depth) next = next->next;
        }
        *ok = *ok && fetch_write_number(stage, " ", part->body_lines, nullptr) == 1;
        if (extensible) *ok = *ok && fetch_stage_write(stage, " NIL NIL NIL", 12) == 1;
    } else {
        // A leaf: whatever a parse listed below it is not part of the structure.
        while (next != nullptr && fetch_depth(next) > part->depth) next = next->next;
    }
    *ok = *ok && fetch_stage_write(stage, ")", 1) == 1;
    return next;
}

}  // namespace

ListNode* fetch_write_parts(FetchStage* stage, MessageHandle handle, ListNode* node, uint32_t min_depth,
                            ImapSession* session, int extensible) {
    bool ok = true;
    while (node != nullptr && fetch_depth(node) >= min_depth) {
        node = fetch_write_one(stage, handle, node, session, extensible, &ok);
    }
    if (!ok) stage->failed = 1;
    return node;
}

int fetch_body_structure(FetchStage* stage, ImapSession* session, FetchMessage* message, int extensible) {
    const int item = extensible ? FCACHE_BODYSTRUCTURE : FCACHE_BODY;
    const int cached = fetch_write_cached(stage, message, item);
    if (cached >= 0) return cached;
    const uint64_t from = fetch_stage_length(stage);
    if ((extensible ? fetch_stage_write(stage, "BODYSTRUCTURE ", 14)
                    : fetch_stage_write(stage, "BODY ", 5)) != 1)
        return 0;
    const MessageHandle h = fetch_message_handle(message);
    List* list = h > 0 ? mime_cache_parts(session, message->message, h)
                       : mime_cache_unreadable(session, message->message);
    if (list == nullptr || list->head == nullptr) {
        // No record at all: the message as one plain text part.
        return fetch_printf(stage, "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" %u 0%s)", message->message->size,
                            extensible ? " NIL NIL NIL" : "");
    }
    bool ok = true;
    fetch_write_one(stage, h, list->head, session, extensible, &ok);
    if (!ok || stage->failed) return 0;
    // Only a structure read from the message is kept (not the stand-in of one that failed to open).
    if (h > 0) fetch_keep_cached(stage, message, item, from);
    return 1;
}
