// SEARCH keys on hostile text, decided over one message served by an in-memory host. The input is
// 8 bytes of message record (flags, date, size, UID, sequence number), the key text up to the first NUL,
// then the message (header lines, an empty line, body lines). Checks: the parse ends with a tree of known
// codes within the nesting bound (OR with two operands, NOT with one); a parsed tree decides the message
// exactly as a plain two-valued reading of the keys over the whole message does; the message is opened
// at most once and always closed; every key record is released.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/dt.h"
#include "core/list.h"
#include "server/host_api.h"
#include "server/mail/mbox.h"
#include "server/mail/search.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The message the fake host serves, and how it was used.
struct FakeText {
    std::string text;
    size_t pos = 0;
    bool header_done = false;
    int opens = 0;
    int open_handles = 0;
};
FakeText g_text;

MessageHandle fake_open(Message*, int mode) {
    check(mode == MSG_OPEN_TEXT);
    ++g_text.opens;
    ++g_text.open_handles;
    g_text.pos = 0;
    g_text.header_done = false;
    return 1;
}

int fake_close(MessageHandle handle) {
    check(handle == 1 && g_text.open_handles == 1);
    --g_text.open_handles;
    return 1;
}

// As the host: one header line without its line end (the CR before LF dropped), 0 at the empty line.
int fake_header_line(MessageHandle handle, char* buffer, size_t size) {
    check(handle == 1 && g_text.open_handles == 1 && size > 0);
    buffer[0] = '\0';
    if (g_text.header_done || g_text.pos >= g_text.text.size()) {
        g_text.header_done = true;
        return 0;
    }
    size_t end = g_text.text.find('\n', g_text.pos);
    if (end == std::string::npos) end = g_text.text.size();
    std::string line = g_text.text.substr(g_text.pos, end - g_text.pos);
    g_text.pos = end < g_text.text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        g_text.header_done = true;
        return 0;
    }
    const size_t n = line.size() < size - 1 ? line.size() : size - 1;
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return 1;
}

// As the host: the next line with its LF, at most size - 1 bytes.
int fake_gets(char* buffer, size_t size, MessageHandle handle) {
    check(handle == 1 && g_text.open_handles == 1 && size > 1);
    size_t n = 0;
    while (n < size - 1 && g_text.pos < g_text.text.size()) {
        const char c = g_text.text[g_text.pos++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The message split the way the host and SEARCH see it: header fields (lines with ':', cut at a NUL and at
// the read size) and body lines without their line ends.
struct Field {
    std::string line, name, value;
};
struct Split {
    std::vector<Field> fields;
    std::vector<std::string> body;
};

Split split_message(const std::string& text) {
    Split out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end < text.size() ? end + 1 : end;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        line = line.substr(0, SEARCH_MSG_LINE_SIZE - 1);
        line = line.substr(0, line.find('\0'));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        line = upper(line);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        size_t v = colon + 1;
        while (v < line.size() && std::strchr(" \t\r\n", line[v]) != nullptr) ++v;
        out.fields.push_back({line, name, line.substr(v)});
    }
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end < text.size() ? end + 1 : end;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        out.body.push_back(upper(line));
    }
    return out;
}

bool contains(const std::string& text, const char* pattern) {
    return text.find(pattern) != std::string::npos;
}

// The tree's shape: known codes, operand counts, no ")" left in it, the nesting bound kept.
void check_tree(const List* list, int depth) {
    check(depth <= SEARCH_DEPTH_MAX);
    check(list->item_size == sizeof(SearchKey));
    for (ListNode* n = list->head; n != nullptr; n = n->next) {
        const SearchKey* k = static_cast<const SearchKey*>(n->data);
        check(k->code < SEARCH_KEY_COUNT || k->code == SEARCH_KEY_SET || k->code == SEARCH_KEY_GROUP);
        check(k->state == SEARCH_UNDECIDED);
        if (k->code == SEARCH_KEY_OR || k->code == SEARCH_KEY_NOT || k->code == SEARCH_KEY_GROUP) {
            if (k->code == SEARCH_KEY_OR) check(k->keys.count == 2);
            if (k->code == SEARCH_KEY_NOT) check(k->keys.count == 1);
            check_tree(&k->keys, depth + 1);
        } else {
            check(k->keys.item_size == 0);
        }
    }
}

// The plain reading of one key over the whole message.
bool reference(SearchContext* context, const SearchKey* key, const Split& m) {
    const List& ops = key->keys;
    switch (key->code) {
        case SEARCH_KEY_OR:
            return reference(context, static_cast<SearchKey*>(ops.head->data), m) ||
                   reference(context, static_cast<SearchKey*>(ops.tail->data), m);
        case SEARCH_KEY_NOT:
            return !reference(context, static_cast<SearchKey*>(ops.head->data), m);
        case SEARCH_KEY_GROUP:
            for (ListNode* n = ops.head; n != nullptr; n = n->next) {
                if (!reference(context, static_cast<SearchKey*>(n->data), m)) return false;
            }
            return true;
        case SEARCH_KEY_BODY:
        case SEARCH_KEY_TEXT: {
            for (const std::string& line : m.body) {
                if (contains(line, key->string)) return true;
            }
            if (key->code == SEARCH_KEY_BODY) return false;
            for (const Field& f : m.fields) {
                if (contains(f.line, key->string)) return true;
            }
            return false;
        }
        case SEARCH_KEY_HEADER:
        case SEARCH_KEY_BCC:
        case SEARCH_KEY_CC:
        case SEARCH_KEY_FROM:
        case SEARCH_KEY_SUBJECT:
        case SEARCH_KEY_TO: {
            static const char* const names[] = {"BCC", "CC", "FROM", "SUBJECT", "TO"};
            const char* name = key->string;
            const char* wanted = key->header_value;
            if (key->code != SEARCH_KEY_HEADER) {
                wanted = key->string;
                name = key->code == SEARCH_KEY_BCC       ? names[0]
                       : key->code == SEARCH_KEY_CC      ? names[1]
                       : key->code == SEARCH_KEY_FROM    ? names[2]
                       : key->code == SEARCH_KEY_SUBJECT ? names[3]
                                                         : names[4];
            }
            for (const Field& f : m.fields) {
                if (strcasecmp(f.name.c_str(), name) == 0 && contains(f.value, wanted)) return true;
            }
            return false;
        }
        case SEARCH_KEY_SENTBEFORE:
        case SEARCH_KEY_SENTON:
        case SEARCH_KEY_SENTSINCE: {
            // The first readable Date: field's day as written; without one, the internal date.
            for (const Field& f : m.fields) {
                DateFields d{};
                TimeValue when = 0;
                if (f.name != "DATE" || dt_parse(f.value.c_str(), &d, &when) != 1) continue;
                const int a[3] = {static_cast<int>(d.year) - 1900, d.month, d.day};
                const int b[3] = {key->date.year, key->date.month, key->date.day};
                int cmp = 0;
                for (int i = 0; i < 3 && cmp == 0; ++i) cmp = a[i] < b[i] ? -1 : a[i] > b[i] ? 1 : 0;
                return key->code == SEARCH_KEY_SENTBEFORE ? cmp < 0
                       : key->code == SEARCH_KEY_SENTON   ? cmp == 0
                                                          : cmp >= 0;
            }
            SearchKey leaf = *key;
            leaf.state = SEARCH_UNDECIDED;
            leaf.code = key->code == SEARCH_KEY_SENTBEFORE ? SEARCH_KEY_BEFORE
                        : key->code == SEARCH_KEY_SENTON   ? SEARCH_KEY_ON
                                                           : SEARCH_KEY_SINCE;
            return search_eval_record(context, &leaf) == SEARCH_TRUE;
        }
        default: {
            // Keys of the message record: decided by the record phase alone.
            SearchKey leaf = *key;
            leaf.state = SEARCH_UNDECIDED;
            const uint32_t state = search_eval_record(context, &leaf);
            check(state != SEARCH_UNDECIDED);
            return state == SEARCH_TRUE;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    static const bool installed = [] {
        ama_set_enabled(1);
        HostFunctionTable table{};
        table.version = HOST_TABLE_VERSION;
        table.host_msg_open = fake_open;
        table.host_msg_close = fake_close;
        table.host_msg_header_line = fake_header_line;
        table.host_msg_gets = fake_gets;
        return mod_host_install(&table) == 1;
    }();
    check(installed);
    if (n < 8 || n > 16384) return 0;

    Message message{};
    message.host_flags = (data[0] & 1 ? HOST_FLAG_SEEN : 0) | (data[0] & 2 ? HOST_FLAG_DRAFT : 0) |
                         (data[0] & 4 ? HOST_FLAG_ANSWERED : 0);
    message.module_bits = data[0] & 8 ? IMAP_MODULE_DELETED : 0;
    message.date.year = data[1];
    message.date.month = static_cast<uint8_t>(1 + data[2] % 12);
    message.date.day = static_cast<uint8_t>(1 + data[3] % 31);
    message.size = static_cast<uint32_t>(data[4]) << 8 | data[5];
    message.uid = data[6];
    const uint32_t seq = 1 + data[7] % 4;
    data += 8;
    n -= 8;

    const std::string input(reinterpret_cast<const char*>(data), n);
    const size_t nul = input.find('\0');
    const std::string keys_text = input.substr(0, nul);
    g_text = FakeText{};
    g_text.text = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    // A folder of four messages with this one at `seq` (the others give '*' its values).
    Message others[4]{};
    List list{};
    list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        others[i].uid = 100 + i;
        list_append(&list, i + 1 == seq ? &message : &others[i], sizeof(Message*), 0);
    }
    Folder folder{};
    folder.count = 4;
    folder.messages = &list;
    ImapSession session{};
    session.folder = &folder;

    char charset[SEARCH_CHARSET_SIZE] = "";
    List keys{};
    const int parsed = search_parse(keys_text.c_str(), charset, sizeof charset, &keys);
    check(parsed == 0 || parsed == 1);
    char probe[1] = "";
    if (parsed == 1 && search_charset_ok(probe, charset) == 1) {
        check_tree(&keys, 1);
        SearchContext context{};
        context.session = &session;
        context.message = &message;
        context.seq = seq;
        context.charset = charset;
        const int r = search_match_message(&context, &keys);
        check(r == 1 || r == 2);
        check(g_text.opens <= 1 && g_text.open_handles == 0);

        const Split split = split_message(g_text.text);
        bool want = true;
        for (ListNode* node = keys.head; node != nullptr; node = node->next) {
            if (!reference(&context, static_cast<SearchKey*>(node->data), split)) want = false;
        }
        check((r == 2) == want);
    }
    search_free_keys(&keys);
    list_clear(&list);
    check(ama_live_count(AMA_ID_SEARCH_KEY_1) == 0 && ama_live_count(AMA_ID_SEARCH_KEY_2) == 0 &&
          ama_live_count(AMA_ID_SEARCH_KEY_3) == 0);
    return 0;
}
