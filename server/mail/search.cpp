// SEARCH: parsing the key tree, deciding messages in the record, header and body phases, the reply line.
#include "server/mail/search.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/decimal.h"
#include "core/dt.h"
#include "core/str.h"
#include "core/util_text.h"
#include "server/mail/fcache.h"
#include "server/mail/mbox.h"
#include "server/proto/module_state.h"
#include "server/proto/seqset.h"
#include "server/proto/session.h"

namespace {

// Argument kinds of the key table.
enum SearchArg : uint8_t { ARG_NONE, ARG_KEYS, ARG_STRING, ARG_DATE, ARG_NUMBER, ARG_FIELD_VALUE };

// Phase value of the keys decided by one header field.
constexpr uint8_t SEARCH_PHASE_VALUE_FIELD = 4;

// Internal phases beyond SEARCH_PHASE_*: the settling after the header and at the end of the text.
constexpr int SEARCH_PHASE_SETTLE = 100;
constexpr int SEARCH_PHASE_END = 101;

// Room for a LARGER or SMALLER number (longer tokens are cut, and then too long to be valid).
constexpr int SEARCH_NUMBER_SIZE = 32;

struct SearchTableEntry {
    const char* name;
    SearchArg arg;
    uint8_t phase;  // SEARCH_PHASE_VALUE_FIELD for the header-field keys; other values play no part
};

// Indexed by code.
constexpr SearchTableEntry search_table[SEARCH_KEY_COUNT] = {
    {"OR", ARG_KEYS, 0},          {"NOT", ARG_KEYS, 0},
    {"ALL", ARG_NONE, 1},         {"ANSWERED", ARG_NONE, 1},
    {"BCC", ARG_STRING, 4},       {"BEFORE", ARG_DATE, 1},
    {"BODY", ARG_STRING, 0},      {"CC", ARG_STRING, 4},
    {"DELETED", ARG_NONE, 1},     {"FLAGGED", ARG_NONE, 2},
    {"FROM", ARG_STRING, 4},      {"KEYWORD", ARG_STRING, 1},
    {"NEW", ARG_NONE, 1},         {"OLD", ARG_NONE, 1},
    {"ON", ARG_DATE, 1},          {"RECENT", ARG_NONE, 1},
    {"SEEN", ARG_NONE, 1},        {"SINCE", ARG_DATE, 1},
    {"SUBJECT", ARG_STRING, 4},   {"TEXT", ARG_STRING, 0},
    {"TO", ARG_STRING, 4},        {"UNANSWERED", ARG_NONE, 1},
    {"UNDELETED", ARG_NONE, 1},   {"UNFLAGGED", ARG_NONE, 1},
    {"UNKEYWORD", ARG_STRING, 1}, {"UNSEEN", ARG_NONE, 1},
    {"DRAFT", ARG_NONE, 1},       {"HEADER", ARG_FIELD_VALUE, 4},
    {"LARGER", ARG_NUMBER, 1},    {"SENTBEFORE", ARG_DATE, 1},
    {"SENTON", ARG_DATE, 1},      {"SENTSINCE", ARG_DATE, 1},
    {"SMALLER", ARG_NUMBER, 1},   {"UID", ARG_STRING, 1},
    {"UNDRAFT", ARG_NONE, 1},
};

const char* const search_months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

const SearchKey search_zero_key{};

char search_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void search_upper_bytes(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) text[i] = search_upper(text[i]);
}

// 1 when `text` (length bytes, any bytes) contains `pattern` (NUL-terminated); both are upper-cased already.
bool search_contains(const char* text, size_t length, const char* pattern) {
    const size_t n = strlen(pattern);
    if (n == 0) return true;
    if (n > length) return false;
    return memmem(text, length, pattern, n) != nullptr;
}

SearchKey* search_key_at(ListNode* node) {
    return static_cast<SearchKey*>(node->data);
}

void search_init_list(List* list) {
    list_init_alloc(list, sizeof(SearchKey), LIST_MODE_COPY, 0, ama_alloc, ama_free);
}

// Appends a zeroed key tagged `id` and returns it (the list's own copy), or null when out of memory.
SearchKey* search_append_blank(List* list, uint16_t id) {
    if (list_append(list, &search_zero_key, sizeof(SearchKey), id) != 1) return nullptr;
    return search_key_at(list->tail);
}

// Removes the last key of the list (one that holds nothing to release).
void search_drop_tail(List* list) {
    if (list->tail != nullptr) list_remove(list, list->tail);
}

// A set or UID-set key's text: a well-formed set (seqset_parse) that is the whole text.
bool search_set_valid(const char* set) {
    std::vector<SeqElement> elements;
    return seqset_parse(set, &elements) && set[seqset_length(set)] == '\0';
}

// Digits only, at most 4294967295.
bool search_parse_number(const char* text, uint32_t* out) {
    uint64_t value = 0;
    const int digits = dec_read(text, UINT32_MAX, DEC_REFUSE, &value);
    if (digits < 1 || text[digits] != '\0') return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Reads one argument token at `position` (delimiter blank, terminator ')'). Returns the next position, or
// -1 when the argument is missing: the end of the text, an unclosed quote, or a bare ")".
int search_argument(const char* text, int position, char* out, int size) {
    const int r = str_get_token(text, " ", ")", out, size, position);
    if (r < 1) return -1;
    if (strcmp(out, ")") == 0 && text[r - 1] == ')') return -1;
    return r;
}

// Releases the operand lists of one key (not the key itself).
void search_free_key(SearchKey* key) {
    if (key->keys.item_size != 0) search_free_keys(&key->keys);
}

int search_date_compare(const HostDate& a, const HostDate& b) {
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return 0;
}

uint32_t search_bool(bool value) {
    return value ? SEARCH_TRUE : SEARCH_FALSE;
}

bool search_is_sent_key(uint32_t code) {
    return code == SEARCH_KEY_SENTBEFORE || code == SEARCH_KEY_SENTON || code == SEARCH_KEY_SENTSINCE;
}

// A date key from the comparison of the message's date with the key's (< 0 earlier, 0 the same day).
uint32_t search_date_key(const SearchKey* key, int compared) {
    switch (key->code) {
        case SEARCH_KEY_BEFORE:
        case SEARCH_KEY_SENTBEFORE:
            return search_bool(compared < 0);
        case SEARCH_KEY_ON:
        case SEARCH_KEY_SENTON:
            return search_bool(compared == 0);
        default:
            return search_bool(compared >= 0);
    }
}

// A SENT key against a Date: field's value: its day as written, in the field's own zone. Undecided when the
// value is no readable date (a later Date: field, or else the internal date, decides).
uint32_t search_sent_by_field(const SearchKey* key, const char* value) {
    DateFields fields{};
    TimeValue when = 0;
    if (dt_parse(value, &fields, &when) != 1) return SEARCH_UNDECIDED;
    const int year = static_cast<int>(fields.year) - 1900;
    const int key_year = key->date.year;
    int compared = year != key_year ? (year < key_year ? -1 : 1) : 0;
    if (compared == 0 && fields.month != key->date.month) compared = fields.month < key->date.month ? -1 : 1;
    if (compared == 0 && fields.day != key->date.day) compared = fields.day < key->date.day ? -1 : 1;
    return search_date_key(key, compared);
}

// A key decided from the message record alone, or SEARCH_UNDECIDED for one that is not.
uint32_t search_record_leaf(SearchContext* context, SearchKey* key) {
    const Message* m = context->message;
    assert(m != nullptr);
    switch (key->code) {
        case SEARCH_KEY_ALL:
        case SEARCH_KEY_OLD:
        case SEARCH_KEY_UNKEYWORD:
            return SEARCH_TRUE;
        case SEARCH_KEY_KEYWORD:
        case SEARCH_KEY_NEW:
        case SEARCH_KEY_RECENT:
            return SEARCH_FALSE;
        // No \Flagged flag is kept, and none is ever shown: no message is flagged.
        case SEARCH_KEY_FLAGGED:
            return SEARCH_FALSE;
        case SEARCH_KEY_UNFLAGGED:
            return SEARCH_TRUE;
        case SEARCH_KEY_ANSWERED:
            return search_bool((m->host_flags & HOST_FLAG_ANSWERED) != 0);
        case SEARCH_KEY_UNANSWERED:
            return search_bool((m->host_flags & HOST_FLAG_ANSWERED) == 0);
        case SEARCH_KEY_SEEN:
            return search_bool((m->host_flags & HOST_FLAG_SEEN) != 0);
        case SEARCH_KEY_UNSEEN:
            return search_bool((m->host_flags & HOST_FLAG_SEEN) == 0);
        case SEARCH_KEY_DRAFT:
            return search_bool((m->host_flags & HOST_FLAG_DRAFT) != 0);
        case SEARCH_KEY_UNDRAFT:
            return search_bool((m->host_flags & HOST_FLAG_DRAFT) == 0);
        case SEARCH_KEY_DELETED:
            return search_bool((m->module_bits & IMAP_MODULE_DELETED) != 0);
        case SEARCH_KEY_UNDELETED:
            return search_bool((m->module_bits & IMAP_MODULE_DELETED) == 0);
        case SEARCH_KEY_BEFORE:
        case SEARCH_KEY_ON:
        case SEARCH_KEY_SINCE:
            return search_date_key(key, search_date_compare(m->date, key->date));
        // The SENT keys are decided by the Date: field (header phase), else by the internal date (settle).
        case SEARCH_KEY_LARGER:
            return search_bool(m->size > key->number);
        case SEARCH_KEY_SMALLER:
            return search_bool(m->size < key->number);
        case SEARCH_KEY_UID:
            return search_bool(search_set_contains(context, m->uid, key->string, 1) == 1);
        case SEARCH_KEY_SET:
            return search_bool(search_set_contains(context, context->seq, key->string, 0) == 1);
        default:
            return SEARCH_UNDECIDED;
    }
}

// The field name a header-field key tests: its own name, or HEADER's argument.
bool search_field_matches(const SearchContext* context, const SearchKey* key) {
    const char* name = key->code == SEARCH_KEY_HEADER ? key->string : search_table[key->code].name;
    return strlen(name) == context->header_field_length &&
           strncasecmp(name, context->header_field, context->header_field_length) == 0;
}

// One header line. A field key is true when a field of its name holds its text; a field of its name that
// does not leaves it undecided, so that a later field of that name can still make it true.
uint32_t search_header_leaf(SearchContext* context, SearchKey* key) {
    switch (key->code) {
        case SEARCH_KEY_TEXT:
            return search_contains(context->header_line, strlen(context->header_line), key->string)
                       ? SEARCH_TRUE
                       : SEARCH_UNDECIDED;
        case SEARCH_KEY_SENTBEFORE:
        case SEARCH_KEY_SENTON:
        case SEARCH_KEY_SENTSINCE:
            if (context->header_field_length != 4 || strncasecmp(context->header_field, "DATE", 4) != 0)
                return SEARCH_UNDECIDED;
            return search_sent_by_field(key, context->header_value);
        case SEARCH_KEY_HEADER:
        case SEARCH_KEY_BCC:
        case SEARCH_KEY_CC:
        case SEARCH_KEY_FROM:
        case SEARCH_KEY_SUBJECT:
        case SEARCH_KEY_TO: {
            if (!search_field_matches(context, key)) return SEARCH_UNDECIDED;
            const char* wanted = key->code == SEARCH_KEY_HEADER ? key->header_value : key->string;
            return search_contains(context->header_value, strlen(context->header_value), wanted)
                       ? SEARCH_TRUE
                       : SEARCH_UNDECIDED;
        }
        default:
            return SEARCH_UNDECIDED;
    }
}

uint32_t search_body_leaf(SearchContext* context, SearchKey* key) {
    if (key->code != SEARCH_KEY_BODY && key->code != SEARCH_KEY_TEXT) return SEARCH_UNDECIDED;
    return search_contains(context->body_line, context->body_length, key->string) ? SEARCH_TRUE
                                                                                  : SEARCH_UNDECIDED;
}

uint32_t search_eval_key(SearchContext* context, SearchKey* key, int phase);

// The AND of a list: the first false member decides; true when none is left undecided.
uint32_t search_eval_members(SearchContext* context, List* list, int phase) {
    if (list == nullptr || list->item_size == 0) return SEARCH_TRUE;
    bool undecided = false;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        SearchKey* member = search_key_at(node);
        const uint32_t state = search_eval_key(context, member, phase);
        if (state == SEARCH_FALSE) return SEARCH_FALSE;
        if (state == SEARCH_UNDECIDED) undecided = true;
    }
    return undecided ? SEARCH_UNDECIDED : SEARCH_TRUE;
}

// One key in one phase. Leaves only ever move from undecided to decided, so the three-valued results of
// OR, NOT and lists never change once decided either.
uint32_t search_eval_key(SearchContext* context, SearchKey* key, int phase) {
    if (key->state != SEARCH_UNDECIDED) return key->state;
    uint32_t state = SEARCH_UNDECIDED;
    switch (key->code) {
        case SEARCH_KEY_OR: {
            if (key->keys.count < 2) {
                state = SEARCH_FALSE;
                break;
            }
            const uint32_t a = search_eval_key(context, search_key_at(key->keys.head), phase);
            const uint32_t b = a == SEARCH_TRUE
                                   ? SEARCH_TRUE
                                   : search_eval_key(context, search_key_at(key->keys.head->next), phase);
            if (a == SEARCH_TRUE || b == SEARCH_TRUE) {
                state = SEARCH_TRUE;
            } else if (a == SEARCH_FALSE && b == SEARCH_FALSE) {
                state = SEARCH_FALSE;
            }
            break;
        }
        case SEARCH_KEY_NOT: {
            if (key->keys.count < 1) {
                state = SEARCH_FALSE;
                break;
            }
            const uint32_t a = search_eval_key(context, search_key_at(key->keys.head), phase);
            if (a == SEARCH_TRUE) state = SEARCH_FALSE;
            if (a == SEARCH_FALSE) state = SEARCH_TRUE;
            break;
        }
        case SEARCH_KEY_GROUP:
            state = search_eval_members(context, &key->keys, phase);
            break;
        default:
            switch (phase) {
                case SEARCH_PHASE_RECORD:
                    state = search_record_leaf(context, key);
                    break;
                case SEARCH_PHASE_HEADER:
                    state = search_header_leaf(context, key);
                    break;
                case SEARCH_PHASE_BODY:
                    state = search_body_leaf(context, key);
                    break;
                case SEARCH_PHASE_SETTLE:
                    if (key->code < SEARCH_KEY_COUNT &&
                        search_table[key->code].phase == SEARCH_PHASE_VALUE_FIELD)
                        state = SEARCH_FALSE;
                    // No readable Date: field: the internal date decides.
                    if (search_is_sent_key(key->code))
                        state =
                            context != nullptr && context->message != nullptr
                                ? search_date_key(key, search_date_compare(context->message->date, key->date))
                                : SEARCH_FALSE;
                    break;
                case SEARCH_PHASE_END:
                    state = SEARCH_FALSE;
                    break;
                default:
                    assert(false && "unknown search phase");
                    break;
            }
            break;
    }
    key->state = state;
    return state;
}

// Closes an open message on every way out of search_match_message, a fault included.
class SearchMessageGuard {
public:
    explicit SearchMessageGuard(MessageHandle handle) : handle_(handle) {}
    ~SearchMessageGuard() {
        if (handle_ <= 0) return;
        try {
            g_host->host_msg_close(handle_);
        } catch (...) {
            // Already on the way out of a fault: the first one is what the caller reports.
        }
    }
    // The close of the normal path, whose fault goes to the caller.
    void close() {
        const MessageHandle handle = handle_;
        handle_ = 0;
        g_host->host_msg_close(handle);
    }
    SearchMessageGuard(const SearchMessageGuard&) = delete;
    SearchMessageGuard& operator=(const SearchMessageGuard&) = delete;

private:
    MessageHandle handle_;
};

// The length of the field name of a header line (CR LF gone): the bytes before ':' without trailing blanks;
// -1 when the line is no field (no ':', or nothing before a NUL byte).
ptrdiff_t search_field_name_length(const char* line) {
    const char* colon = strchr(line, ':');
    if (colon == nullptr) return -1;
    size_t name_length = static_cast<size_t>(colon - line);
    while (name_length > 0 && (line[name_length - 1] == ' ' || line[name_length - 1] == '\t')) --name_length;
    return static_cast<ptrdiff_t>(name_length);
}

// One upper-cased header line (CR LF gone) against the keys. A line that is no field says nothing.
uint32_t search_upper_header_line(SearchContext* context, List* keys, const char* line) {
    const ptrdiff_t name_length = search_field_name_length(line);
    if (name_length < 0) return SEARCH_UNDECIDED;
    context->header_line = line;
    context->header_field = line;
    context->header_field_length = static_cast<size_t>(name_length);
    context->header_value = util_skip_space(strchr(line, ':') + 1);
    const uint32_t state = search_eval_list(context, keys, SEARCH_PHASE_HEADER);
    context->header_line = context->header_field = context->header_value = nullptr;
    context->header_field_length = 0;
    return state;
}

// One header line (CR LF gone; upper-cased here) against the keys.
uint32_t search_header_line(SearchContext* context, List* keys, char* line) {
    search_upper_bytes(line, strlen(line));
    return search_upper_header_line(context, keys, line);
}

// The header phase over an open message. Returns a state of the top-level list: false or true decide the
// message, undecided sends it on to the body.
uint32_t search_header_phase(SearchContext* context, List* keys, MessageHandle handle) {
    char line[SEARCH_MSG_LINE_SIZE];
    // The host ends the header at its empty line.
    while (g_host->host_msg_header_line(handle, line, sizeof(line)) != 0) {
        util_strip_crlf(line);
        const uint32_t state = search_header_line(context, keys, line);
        if (state != SEARCH_UNDECIDED) return state;
    }
    return search_eval_members(context, keys, SEARCH_PHASE_SETTLE);
}

// The lines of the kept fields of an open message, as the header phase reads them and upper-cased, each
// ended by a NUL byte (a line holds none), after a leading "h" (so that a message without such fields keeps
// a text too): a search of them reads them in place.
std::string search_kept_lines(MessageHandle handle) {
    std::string out = "h";
    char line[SEARCH_MSG_LINE_SIZE];
    while (g_host->host_msg_header_line(handle, line, sizeof(line)) != 0) {
        util_strip_crlf(line);
        const ptrdiff_t name_length = search_field_name_length(line);
        if (name_length < 0 || !fcache_field_kept(line, static_cast<size_t>(name_length))) continue;
        const size_t length = strlen(line);
        search_upper_bytes(line, length);
        out.append(line, length + 1);
    }
    return out;
}

// The header phase over kept lines (search_kept_lines): the same states as over the message, because the
// keys look at no other field. Undecided for a text of another form (the message decides then).
uint32_t search_kept_phase(SearchContext* context, List* keys, const std::string& kept) {
    if (kept.empty() || kept[0] != 'h') return SEARCH_UNDECIDED;
    const char* at = kept.data() + 1;
    const char* end = kept.data() + kept.size();
    while (at < end) {
        const char* nul = static_cast<const char*>(memchr(at, '\0', static_cast<size_t>(end - at)));
        if (nul == nullptr) return SEARCH_UNDECIDED;
        const uint32_t state = search_upper_header_line(context, keys, at);
        if (state != SEARCH_UNDECIDED) return state;
        at = nul + 1;
    }
    return search_eval_members(context, keys, SEARCH_PHASE_SETTLE);
}

// search_kept_phase for fcache_use.
struct SearchKeptUse {
    SearchContext* context;
    List* keys;
    uint32_t state;
};

void search_kept_use(void* arg, const std::string& kept) {
    SearchKeptUse* use = static_cast<SearchKeptUse*>(arg);
    use->state = search_kept_phase(use->context, use->keys, kept);
}

// The body phase: lines until the keys are decided. A line longer than a read comes in pieces; the tail of
// a piece is kept before the next one so that a string across the cut is still found.
uint32_t search_body_phase(SearchContext* context, List* keys, MessageHandle handle) {
    constexpr size_t carry_max =
        SEARCH_STRING_SIZE - 2;  // a string of 1024 spans at most 1023 bytes of one piece
    char buffer[carry_max + SEARCH_MSG_LINE_SIZE];
    size_t carry = 0;
    for (;;) {
        const int n = g_host->host_msg_gets(buffer + carry, SEARCH_MSG_LINE_SIZE, handle);
        if (n <= 0) break;
        const size_t got =
            static_cast<size_t>(n) < SEARCH_MSG_LINE_SIZE ? static_cast<size_t>(n) : SEARCH_MSG_LINE_SIZE - 1;
        const size_t length = carry + got;
        const bool line_end = buffer[length - 1] == '\n';
        search_upper_bytes(buffer + carry, length - carry);
        size_t text_length = length;
        while (text_length > 0 && (buffer[text_length - 1] == '\n' || buffer[text_length - 1] == '\r'))
            --text_length;
        context->body_line = buffer;
        context->body_length = text_length;
        const uint32_t state = search_eval_list(context, keys, SEARCH_PHASE_BODY);
        context->body_line = nullptr;
        context->body_length = 0;
        if (state != SEARCH_UNDECIDED) return state;
        carry = 0;
        if (!line_end) {
            carry = length < carry_max ? length : carry_max;
            memmove(buffer, buffer + length - carry, carry);
        }
    }
    return search_eval_members(nullptr, keys, SEARCH_PHASE_END);
}

}  // namespace

int search_charset_ok(char* text, const char* charset) {
    if (charset != nullptr && charset[0] != '\0' && strcasecmp(charset, "US-ASCII") != 0) return 0;
    search_upper_bytes(text, strlen(text));
    return 1;
}

int search_parse_date(SearchKey* key, const char* text) {
    key->date = HostDate{};
    key->date.year = 80;
    key->date.month = 1;
    key->date.day = 1;
    char copy[SEARCH_DATE_SIZE];
    util_strlcpy(copy, text, sizeof(copy));
    char* first = strchr(copy, '-');
    if (first == nullptr) return 0;
    char* second = strchr(first + 1, '-');
    if (second == nullptr) return 0;
    *first = '\0';
    *second = '\0';
    const char* day_text = copy;
    char* month_text = first + 1;
    const char* year_text = second + 1;

    uint32_t day = 0;
    const size_t day_digits = strlen(day_text);
    if (day_digits < 1 || day_digits > 2 || !search_parse_number(day_text, &day) || day < 1 || day > 31)
        return 0;
    if (strlen(month_text) != 3) return 0;
    search_upper_bytes(month_text, 3);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (strcmp(month_text, search_months[i]) == 0) month = i + 1;
    }
    if (month == 0) return 0;
    uint32_t year = 0;
    const size_t year_digits = strlen(year_text);
    if (year_digits == 3 || year_digits < 1 || year_digits > 4 || !search_parse_number(year_text, &year))
        return 0;
    if (year_digits == 4) {
        // Four digits name their century; years the record cannot hold are clamped to its range.
        year = year < 1900 ? 0 : year - 1900;
        if (year > 255) year = 255;
    } else {
        // One or two digits: a two-digit year, as a record's date keeps it (years since 1900).
        year = static_cast<uint32_t>(dt_two_digit_year(static_cast<int>(year)) - 1900);
    }
    key->date.year = static_cast<uint8_t>(year);
    key->date.month = static_cast<uint8_t>(month);
    key->date.day = static_cast<uint8_t>(day);
    return 1;
}

int search_parse_key(const char* text, SearchKey* key, int position, const char* charset, int depth) {
    assert(text != nullptr && key != nullptr);
    *key = search_zero_key;
    if (depth > SEARCH_DEPTH_MAX) return -1;
    const int pos = str_get_token(text, " ", "()", key->string, sizeof(key->string), position);
    if (pos == 0) return 0;
    if (pos < 0) return -1;

    if (strcmp(key->string, ")") == 0) {
        key->code = SEARCH_KEY_CLOSE;
        key->string[0] = '\0';
        return pos;
    }
    if (strcmp(key->string, "(") == 0) {
        key->code = SEARCH_KEY_GROUP;
        key->string[0] = '\0';
        search_init_list(&key->keys);
        const int r = search_parse_group(text, &key->keys, pos, charset, depth + 1);
        if (r < 1) {
            search_free_key(key);
            return -1;
        }
        return r;
    }
    if ((key->string[0] >= '0' && key->string[0] <= '9') || key->string[0] == '*') {
        key->code = SEARCH_KEY_SET;
        return search_set_valid(key->string) ? pos : -1;
    }
    uint32_t code = 0;
    while (code < SEARCH_KEY_COUNT && strcasecmp(key->string, search_table[code].name) != 0) ++code;
    if (code == SEARCH_KEY_COUNT) return -1;
    key->code = code;
    key->string[0] = '\0';

    switch (search_table[code].arg) {
        case ARG_NONE:
            return pos;
        case ARG_KEYS: {
            search_init_list(&key->keys);
            const int operands = code == SEARCH_KEY_OR ? 2 : 1;
            int next = pos;
            for (int i = 0; i < operands; ++i) {
                SearchKey* operand = search_append_blank(&key->keys, AMA_ID_SEARCH_KEY_2);
                const int r =
                    operand == nullptr ? -1 : search_parse_key(text, operand, next, charset, depth + 1);
                if (r < 1 || operand->code == SEARCH_KEY_CLOSE) {
                    if (operand != nullptr) search_drop_tail(&key->keys);
                    search_free_key(key);
                    return -1;
                }
                next = r;
            }
            return next;
        }
        case ARG_STRING: {
            const int r = search_argument(text, pos, key->string, sizeof(key->string));
            if (r < 1) return -1;
            if (code == SEARCH_KEY_UID && !search_set_valid(key->string)) return -1;
            search_charset_ok(key->string, charset);
            return r;
        }
        case ARG_DATE: {
            char date[SEARCH_DATE_SIZE];
            const int r = search_argument(text, pos, date, sizeof(date));
            if (r < 1 || search_parse_date(key, date) != 1) return -1;
            return r;
        }
        case ARG_NUMBER: {
            char number[SEARCH_NUMBER_SIZE];
            const int r = search_argument(text, pos, number, sizeof(number));
            if (r < 1 || !search_parse_number(number, &key->number)) return -1;
            return r;
        }
        case ARG_FIELD_VALUE: {
            const int r = search_argument(text, pos, key->string, sizeof(key->string));
            if (r < 1) return -1;
            const int r2 = search_argument(text, r, key->header_value, sizeof(key->header_value));
            if (r2 < 1) return -1;
            search_charset_ok(key->header_value, charset);
            return r2;
        }
    }
    return -1;
}

int search_parse_group(const char* text, List* list, int position, const char* charset, int depth) {
    if (list->item_size != sizeof(SearchKey)) search_init_list(list);
    int pos = position;
    for (;;) {
        SearchKey* member = search_append_blank(list, AMA_ID_SEARCH_KEY_1);
        if (member == nullptr) return -1;
        const int r = search_parse_key(text, member, pos, charset, depth);
        if (r < 1) {
            search_drop_tail(list);
            return -1;
        }
        if (member->code == SEARCH_KEY_CLOSE) {
            search_drop_tail(list);
            return r;
        }
        pos = r;
    }
}

int search_parse(const char* text, char* charset_out, size_t charset_size, List* keys) {
    assert(text != nullptr && charset_out != nullptr && charset_size > 0 && keys != nullptr);
    search_init_list(keys);
    int pos = 0;
    char word[SEARCH_CHARSET_TOKEN_SIZE];
    const int after_word = str_get_token(text, " ", "()", word, sizeof(word), 0);
    if (after_word > 0 && strcasecmp(word, "CHARSET") == 0) {
        char name[SEARCH_CHARSET_TOKEN_SIZE];
        const int after_name = str_get_token(text, " ", nullptr, name, sizeof(name), after_word);
        if (after_name < 1) return 0;
        util_strlcpy(charset_out, name, charset_size);
        pos = after_name;
    }
    for (;;) {
        SearchKey* key = search_append_blank(keys, AMA_ID_SEARCH_KEY_3);
        if (key == nullptr) return 0;
        const int r = search_parse_key(text, key, pos, charset_out, 1);
        if (r == 0) {
            search_drop_tail(keys);
            return 1;
        }
        if (r < 0 || key->code == SEARCH_KEY_CLOSE) {
            search_drop_tail(keys);
            return 0;
        }
        pos = r;
    }
}

void search_free_keys(List* list) {
    if (list == nullptr || list->item_size == 0) return;
    for (ListNode* node = list->head; node != nullptr; node = node->next)
        search_free_key(search_key_at(node));
    list_clear(list);
}

void search_reset_keys(List* list) {
    if (list == nullptr || list->item_size == 0) return;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        SearchKey* key = search_key_at(node);
        key->state = SEARCH_UNDECIDED;
        search_reset_keys(&key->keys);
    }
}

uint32_t search_eval_list(SearchContext* context, List* list, int phase) {
    return search_eval_members(context, list, phase);
}

uint32_t search_eval_record(SearchContext* context, SearchKey* key) {
    return search_eval_key(context, key, SEARCH_PHASE_RECORD);
}

uint32_t search_eval_header(SearchContext* context, SearchKey* key) {
    return search_eval_key(context, key, SEARCH_PHASE_HEADER);
}

uint32_t search_eval_body(SearchContext* context, SearchKey* key) {
    return search_eval_key(context, key, SEARCH_PHASE_BODY);
}

uint32_t search_settle_key(SearchContext* context, SearchKey* key, int at_end) {
    return search_eval_key(context, key, at_end ? SEARCH_PHASE_END : SEARCH_PHASE_SETTLE);
}

int search_settle_list(SearchContext* context, List* list, int at_end) {
    return search_eval_members(context, list, at_end ? SEARCH_PHASE_END : SEARCH_PHASE_SETTLE) == SEARCH_FALSE
               ? 1
               : 0;
}

namespace {

// Calls `visit(low, high)` for every element of a set as SEARCH reads it ('*' is the highest UID, or the
// message count); stops when it returns false. Returns false when it was stopped.
template <typename Visit>
bool search_set_ranges(SearchContext* context, const char* set, int uid, Visit visit) {
    uint32_t star = 0;
    if (uid) {
        if (!context->last_uid_known) {
            context->last_uid = imap_last_uid(context->session);
            context->last_uid_known = 1;
        }
        star = context->last_uid;
    } else {
        const Folder* folder = context->session != nullptr ? context->session->folder : nullptr;
        star = folder != nullptr && folder->count > 0 ? static_cast<uint32_t>(folder->count) : 0;
    }
    std::vector<SeqElement> elements;
    seqset_parse(set, &elements);
    for (const SeqElement& element : elements) {
        uint32_t low = 0;
        uint32_t high = 0;
        seqset_range(element, star, &low, &high);
        if (!visit(low, high)) return false;
    }
    return true;
}

// A message that a search may match, with its sequence number.
struct SearchCandidate {
    uint32_t seq;
    Message* message;
};

struct CandidateWalk {
    std::vector<SearchCandidate> found;
    size_t limit;
};

int search_collect(TcpConnection, ImapSession*, uint32_t, int, Message* message, uint32_t seq, void* arg) {
    CandidateWalk* walk = static_cast<CandidateWalk*>(arg);
    if (walk->found.size() >= walk->limit) return 0;
    walk->found.push_back({seq, message});
    return 1;
}

// When the search names a UID or sequence set at its top level (which every match must be in), the
// messages of that set in sequence order, so that only they are examined: a search of one UID costs one
// message. False when there is no such set or it names most of the folder (then every message is examined).
bool search_candidates(SearchContext* context, List* keys, std::vector<SearchCandidate>* out) {
    const SearchKey* narrow = nullptr;
    for (ListNode* node = keys->head; node != nullptr && narrow == nullptr; node = node->next) {
        const SearchKey* key = search_key_at(node);
        if (key->code == SEARCH_KEY_UID || key->code == SEARCH_KEY_SET) narrow = key;
    }
    const Folder* folder = context->session->folder;
    if (narrow == nullptr || folder == nullptr || folder->count < 1) return false;
    const int uid = narrow->code == SEARCH_KEY_UID ? 1 : 0;
    CandidateWalk walk;
    walk.limit = static_cast<size_t>(folder->count) / 2 + 1;
    const bool whole = search_set_ranges(context, narrow->string, uid, [&](uint32_t low, uint32_t high) {
        if (high == 0) return true;
        char range[32];
        std::snprintf(range, sizeof range, "%u:%u", low == 0 ? 1u : low, high);
        return imap_for_each_in_set(context->connection, context->session, range, search_collect, &walk,
                                    uid) == 1;
    });
    if (!whole) return false;
    std::sort(walk.found.begin(), walk.found.end(),
              [](const SearchCandidate& a, const SearchCandidate& b) { return a.seq < b.seq; });
    walk.found.erase(
        std::unique(walk.found.begin(), walk.found.end(),
                    [](const SearchCandidate& a, const SearchCandidate& b) { return a.seq == b.seq; }),
        walk.found.end());
    *out = std::move(walk.found);
    return true;
}

}  // namespace

int search_set_contains(SearchContext* context, uint32_t number, const char* set, int uid) {
    assert(context != nullptr && set != nullptr);
    if (number == 0) return 0;
    return search_set_ranges(
               context, set, uid,
               [number](uint32_t low, uint32_t high) { return !(number >= low && number <= high); })
               ? 0
               : 1;
}

bool search_keys_use_kept_fields(const List* keys) {
    if (keys == nullptr || keys->item_size == 0) return true;
    for (const ListNode* node = keys->head; node != nullptr; node = node->next) {
        const SearchKey* key = static_cast<const SearchKey*>(node->data);
        switch (key->code) {
            case SEARCH_KEY_BODY:
            case SEARCH_KEY_TEXT:
            case SEARCH_KEY_BCC:
                return false;
            case SEARCH_KEY_HEADER:
                if (!fcache_field_kept(key->string, strlen(key->string))) return false;
                break;
            default:
                break;
        }
        if (!search_keys_use_kept_fields(&key->keys)) return false;
    }
    return true;
}

int search_match_message(SearchContext* context, List* keys) {
    search_reset_keys(keys);
    const uint32_t record = search_eval_list(context, keys, SEARCH_PHASE_RECORD);
    if (record != SEARCH_UNDECIDED) return record == SEARCH_TRUE ? 2 : 1;

    // The caller has checked the keys (search_keys_use_kept_fields) when it gives a cache.
    if (context->cache != nullptr) {
        SearchKeptUse use{context, keys, SEARCH_UNDECIDED};
        if (!fcache_use(context->cache, context->message, FCACHE_FIELDS, search_kept_use, &use,
                        context->cache_cursor)) {
            const MessageHandle handle = g_host->host_msg_open(context->message, MSG_OPEN_TEXT);
            if (handle <= 0) return -1;
            SearchMessageGuard guard(handle);
            const std::string kept = search_kept_lines(handle);
            guard.close();
            fcache_keep(context->cache, context->message, FCACHE_FIELDS, kept);
            search_kept_use(&use, kept);
        }
        const uint32_t state = use.state;
        if (state != SEARCH_UNDECIDED) return state == SEARCH_TRUE ? 2 : 1;
        // Not decided by the fields (never expected for such keys): the message itself decides.
        search_reset_keys(keys);
        search_eval_list(context, keys, SEARCH_PHASE_RECORD);
    }

    const MessageHandle handle = g_host->host_msg_open(context->message, MSG_OPEN_TEXT);
    if (handle <= 0) return -1;
    SearchMessageGuard guard(handle);
    uint32_t state = search_header_phase(context, keys, handle);
    if (state == SEARCH_UNDECIDED) state = search_body_phase(context, keys, handle);
    guard.close();
    return state == SEARCH_TRUE ? 2 : 1;
}

int search_run(SearchContext* context, List* keys) {
    if (tcp_printf(context->connection, "* SEARCH") < 0) return -1;
    const Folder* folder = context->session->folder;
    std::vector<SearchCandidate> candidates;
    if (folder != nullptr && folder->messages != nullptr && search_candidates(context, keys, &candidates)) {
        for (const SearchCandidate& c : candidates) {
            context->message = c.message;
            context->seq = c.seq;
            const int r = search_match_message(context, keys);
            if (r < 0) return -1;
            if (r == 2 && tcp_printf(context->connection, " %u", context->uid ? c.message->uid : c.seq) < 0)
                return -1;
        }
    } else if (folder != nullptr && folder->messages != nullptr) {
        uint32_t seq = 1;
        for (ListNode* node = folder->messages->head; node != nullptr; node = node->next, ++seq) {
            Message* m = static_cast<Message*>(node->data);
            if (m == nullptr) continue;
            context->message = m;
            context->seq = seq;
            const int r = search_match_message(context, keys);
            if (r < 0) return -1;
            if (r == 2 && tcp_printf(context->connection, " %u", context->uid ? m->uid : seq) < 0) return -1;
        }
    }
    context->message = nullptr;
    return tcp_printf(context->connection, "\r\n") < 0 ? -1 : 1;
}
