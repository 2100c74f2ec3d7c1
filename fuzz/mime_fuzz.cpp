// The MIME structure parser on arbitrary bytes taken as a stored message, without a host: the list must be
// well formed (a record at least, containers followed by their parts, ranges inside the message, line
// counts that agree with the bytes, unique section numbers) and must not depend on how the bytes arrive.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/list.h"
#include "server/mail/mime.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Read cursor over the borrowed input. pos never passes size, so the subtraction in chunked_read
// cannot wrap.
struct Chunked {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};

// Hands out the smallest of what is left, what the caller has room for and chunk. With 10 bytes,
// chunk 4 and ample room the calls return 4, 4, 2, then 0 at the end.
size_t chunked_read(void* context, char* out, size_t size) {
    Chunked* c = static_cast<Chunked*>(context);
    size_t n = c->size - c->pos;
    if (n > size) n = size;
    if (n > c->chunk) n = c->chunk;
    memcpy(out, c->data + c->pos, n);
    c->pos += n;
    return n;
}

std::string record(const BodyPart* p) {
    std::string s;
    s += std::to_string(p->depth) + ' ' + std::to_string(p->level) + ' ' + std::to_string(p->type) + ' ';
    s += std::to_string(p->encoding) + ' ' + p->type_text + '/' + p->subtype_text + ' ' + p->section + ' ';
    // The explicit std::string makes each + join text; a bare char pointer plus '|' would move the
    // pointer instead.
    s += std::string(p->name) + '|' + p->charset + '|' + p->boundary + '|' + p->description + '|' +
         p->content_id;
    s += ' ' + std::to_string(p->start) + ' ' + std::to_string(p->header_size) + ' ' +
         std::to_string(p->body_size);
    s += ' ' + std::to_string(p->body_lines) + ' ' + std::to_string(p->header_lines);
    return s;
}

// data must be the bytes the list was parsed from, since the counts are recomputed from them.
std::vector<std::string> check_list(const uint8_t* data, size_t size, const List& list) {
    std::vector<const BodyPart*> parts;
    for (ListNode* n = list.head; n != nullptr; n = n->next) parts.push_back(mime_part(n));
    check(!parts.empty());
    check(parts[0]->depth == 0 && parts[0]->start == 0);
    std::set<std::string> sections;
    std::vector<std::string> out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const BodyPart* p = parts[i];
        check(p->depth < MIME_MAX_DEPTH);
        const bool container =
            p->type == MIME_TYPE_MULTIPART || (p->type == MIME_TYPE_MESSAGE && p->subtype == MIME_SUB_RFC822);
        if (container) check(i + 1 < parts.size() && parts[i + 1]->depth == p->depth + 1);
        // Depth may drop by several levels at once but rise by only one, and no part after the
        // first may sit at depth 0.
        if (i > 0) check(p->depth >= 1 && p->depth <= parts[i - 1]->depth + 1);
        if (p->level >= 0) check(p->section[0] != '\0' && sections.insert(p->section).second);
        check(strlen(p->section) < MIME_SECTION_SIZE);
        const uint64_t body_at = static_cast<uint64_t>(p->start) + p->header_size;
        // Must pass before the loops below index data; the 64-bit sum keeps large offsets from
        // wrapping.
        check(p->start >= 0 && body_at + p->body_size <= size);
        uint64_t lines = 0;
        for (uint64_t k = 0; k < p->body_size; ++k) lines += data[body_at + k] == '\n';
        // An unterminated last line counts too: "a\nb" has 2 lines, "a\n" has 1. Header lines
        // below count LFs only.
        if (p->body_size > 0 && data[body_at + p->body_size - 1] != '\n') ++lines;
        check(lines == p->body_lines);
        uint64_t header_lines = 0;
        for (uint64_t k = 0; k < p->header_size; ++k) header_lines += data[p->start + k] == '\n';
        check(header_lines == p->header_lines);
        out.push_back(record(p));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    List whole{};
    mime_parse_buffer(data, size, &whole);
    // The records own their text, so they outlive list_clear.
    const std::vector<std::string> expected = check_list(data, size, whole);
    list_clear(&whole);

    // Chunks are 1 to 13 bytes: a first byte of 27 gives 2. Empty input has no first byte to read.
    Chunked c{data, size, 0, size > 0 ? static_cast<size_t>(1 + data[0] % 13) : 1};
    MimeSource source{chunked_read, &c};
    List pieces{};
    mime_parse_source(&source, &pieces);
    check(check_list(data, size, pieces) == expected);
    list_clear(&pieces);
    return 0;
}
