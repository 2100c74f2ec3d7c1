// SEARCH and UID SEARCH: the argument text parsed into a tree of search keys, then every message of the
// selected mailbox decided in three phases of rising cost: from its record (flags, dates, size, numbers),
// from its header lines (the SENT keys from its Date: field), and from its body lines, read only as far as
// needed. Each key holds a three-valued state (undecided, false, true) that the phases fill in; composite
// keys (OR, NOT, parenthesised lists) follow the three-valued logic of their operands. Callers hold the
// user's store lock (host_store_begin).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_date.h"
#include "core/list.h"
#include "server/host_api.h"
#include "tcp/tcp.h"

struct ImapSession;

// Key codes (SearchKey::code): 0..34 the index in the key table, then the three codes of no keyword.
constexpr uint32_t SEARCH_KEY_OR = 0;
constexpr uint32_t SEARCH_KEY_NOT = 1;
constexpr uint32_t SEARCH_KEY_ALL = 2;
constexpr uint32_t SEARCH_KEY_ANSWERED = 3;
constexpr uint32_t SEARCH_KEY_BCC = 4;
constexpr uint32_t SEARCH_KEY_BEFORE = 5;
constexpr uint32_t SEARCH_KEY_BODY = 6;
constexpr uint32_t SEARCH_KEY_CC = 7;
constexpr uint32_t SEARCH_KEY_DELETED = 8;
constexpr uint32_t SEARCH_KEY_FLAGGED = 9;
constexpr uint32_t SEARCH_KEY_FROM = 10;
constexpr uint32_t SEARCH_KEY_KEYWORD = 11;
constexpr uint32_t SEARCH_KEY_NEW = 12;
constexpr uint32_t SEARCH_KEY_OLD = 13;
constexpr uint32_t SEARCH_KEY_ON = 14;
constexpr uint32_t SEARCH_KEY_RECENT = 15;
constexpr uint32_t SEARCH_KEY_SEEN = 16;
constexpr uint32_t SEARCH_KEY_SINCE = 17;
constexpr uint32_t SEARCH_KEY_SUBJECT = 18;
constexpr uint32_t SEARCH_KEY_TEXT = 19;
constexpr uint32_t SEARCH_KEY_TO = 20;
constexpr uint32_t SEARCH_KEY_UNANSWERED = 21;
constexpr uint32_t SEARCH_KEY_UNDELETED = 22;
constexpr uint32_t SEARCH_KEY_UNFLAGGED = 23;
constexpr uint32_t SEARCH_KEY_UNKEYWORD = 24;
constexpr uint32_t SEARCH_KEY_UNSEEN = 25;
constexpr uint32_t SEARCH_KEY_DRAFT = 26;
constexpr uint32_t SEARCH_KEY_HEADER = 27;
constexpr uint32_t SEARCH_KEY_LARGER = 28;
constexpr uint32_t SEARCH_KEY_SENTBEFORE = 29;
constexpr uint32_t SEARCH_KEY_SENTON = 30;
constexpr uint32_t SEARCH_KEY_SENTSINCE = 31;
constexpr uint32_t SEARCH_KEY_SMALLER = 32;
constexpr uint32_t SEARCH_KEY_UID = 33;
constexpr uint32_t SEARCH_KEY_UNDRAFT = 34;
constexpr uint32_t SEARCH_KEY_COUNT = 35;  // entries of the key table
constexpr uint32_t SEARCH_KEY_SET = 35;    // a sequence set
constexpr uint32_t SEARCH_KEY_CLOSE = 37;  // the ")" that ends a parenthesised list
constexpr uint32_t SEARCH_KEY_GROUP = 38;  // a parenthesised list

// Key states (SearchKey::state) and results of the evaluation routines.
constexpr uint32_t SEARCH_UNDECIDED = 0;
constexpr uint32_t SEARCH_FALSE = 1;
constexpr uint32_t SEARCH_TRUE = 2;

// Phases of search_eval_list.
constexpr int SEARCH_PHASE_BODY = 0;
constexpr int SEARCH_PHASE_RECORD = 1;
constexpr int SEARCH_PHASE_HEADER = 4;

// Sizes (NUL included) and limits.
constexpr int SEARCH_STRING_SIZE = 1025;       // SearchKey::string: 1024 characters
constexpr int SEARCH_VALUE_SIZE = 128;         // SearchKey::header_value: 127 characters (longer is cut)
constexpr int SEARCH_CHARSET_SIZE = 128;       // the charset text of a command
constexpr int SEARCH_CHARSET_TOKEN_SIZE = 30;  // CHARSET and its name are read 29 characters at a time
constexpr int SEARCH_DATE_SIZE = 256;          // a date argument: 255 characters
constexpr int SEARCH_LINE_MAX = 1008;          // longest command line SEARCH takes
constexpr int SEARCH_MSG_LINE_SIZE = 4095;     // header and body lines are read in pieces of this size
// Deepest nesting of OR, NOT and parenthesised lists (a top-level key is level 1); deeper is a syntax error.
constexpr int SEARCH_DEPTH_MAX = 128;

// One search key. Parsed keys live in lists of SearchKey items kept by copy (ama_alloc / ama_free).
struct SearchKey {
    uint32_t code;                         // SEARCH_KEY_*
    uint32_t state;                        // SEARCH_UNDECIDED / FALSE / TRUE, cleared for every message
    List keys;                             // operands: two for OR, one for NOT, the members of a list;
                                           // item_size 0 when the key has none
    char string[SEARCH_STRING_SIZE];       // string argument (upper-cased), set text, or HEADER's field
    char header_value[SEARCH_VALUE_SIZE];  // HEADER's value (upper-cased)
    HostDate date;                         // date argument: year (since 1900), month, day only
    int8_t zone;                           // not used (always 0)
    uint32_t number;                       // LARGER and SMALLER argument
};

struct FcacheFolder;
struct FcacheCursor;

// The state of one SEARCH run. The header and body fields point into the line being examined.
struct SearchContext {
    ImapSession* session;
    TcpConnection connection;
    Message* message;            // the message being decided
    uint32_t uid;                // 1 for UID SEARCH
    uint32_t seq;                // its sequence number
    const char* charset;         // the CHARSET text ("" when none was given)
    const char* header_field;    // header line: its field name (upper-cased, not NUL-terminated)
    size_t header_field_length;  //   and the name's length (trailing white space removed)
    const char* header_value;    //   the value after ':' and leading white space
    const char* header_line;     //   the whole line (upper-cased)
    const char* body_line;       // body line (upper-cased; may hold NUL bytes)
    size_t body_length;          //   its length
    uint32_t last_uid;           // the folder's highest UID, once last_uid_known is 1 (for '*')
    int last_uid_known;
    FcacheFolder* cache;         // the folder's message-structure cache (fcache.h), or null: none is used
    FcacheCursor* cache_cursor;  // where the walk stands among the cache's entries, or null
};

// SEARCH (`uid` 0) and UID SEARCH (1) from the session's parse position. Returns 1 after the "* SEARCH"
// line and the tagged OK; 0 after NO (too long, syntax, charset); -1 when a write fails, a message cannot
// be read (no tagged reply) or a fault (exception) escaped the evaluation ("NO Internal processing error.").
int imap_cmd_search(TcpConnection connection, ImapSession* session, int uid);

// Whether the keys are decided by the message record and the header fields that the message-structure
// cache keeps alone (no BODY, TEXT, BCC or other HEADER field), so that the kept lines can stand in for
// the message.
bool search_keys_use_kept_fields(const List* keys);

// Parses the whole argument text into `keys` (initialised here; release it with search_free_keys whatever
// the result). A leading CHARSET name goes into charset_out (bounded). Returns 1, or 0 on a syntax error:
// an unknown keyword, a missing or malformed argument (a bad date included), an unclosed or stray
// parenthesis, a missing CHARSET name, or nesting deeper than SEARCH_DEPTH_MAX.
int search_parse(const char* text, char* charset_out, size_t charset_size, List* keys);

// Parses one key at `position` into `key` (zeroed first) at nesting level `depth`. Returns the position
// after it, 0 at the end of the text (nothing parsed), -1 on a syntax error. On 0 or -1 the key holds
// nothing to release.
int search_parse_key(const char* text, SearchKey* key, int position, const char* charset, int depth);

// Parses the members of a parenthesised list after its "(" into `list` (set up for SearchKey items when it
// is not), up to and including the ")". Returns the position after the ")", -1 on a syntax error or at the
// end of the text (the list then keeps what was parsed; release it with search_free_keys).
int search_parse_group(const char* text, List* list, int position, const char* charset, int depth);

// Reads "d-Mon-yyyy" (a year of one, two or four digits) into the key's date. Returns 1, or 0 when the text
// is no such date (the date is then 1 January 1980).
int search_parse_date(SearchKey* key, const char* text);

// 1 with `text` upper-cased (ASCII letters) when `charset` is empty or "US-ASCII" (any case); else 0 with
// the text unchanged.
int search_charset_ok(char* text, const char* charset);

// Releases every key of the list and their operand lists; the list is left empty. A list that was never
// set up (item_size 0) is left alone.
void search_free_keys(List* list);

// Writes "* SEARCH", the matching numbers (UIDs for UID SEARCH) and CR LF. Returns 1, or -1 when a write
// fails or a message cannot be read.
int search_run(SearchContext* context, List* keys);

// Decides the context's message. Returns 2 match, 1 no match, -1 when its text cannot be opened.
// The message is opened at most once and closed on every path.
int search_match_message(SearchContext* context, List* keys);

// The AND of a list in one phase (SEARCH_PHASE_*): the undecided members are evaluated. SEARCH_FALSE when
// one is false, SEARCH_TRUE when all are true (also for an empty list), else SEARCH_UNDECIDED.
uint32_t search_eval_list(SearchContext* context, List* list, int phase);

// One key in the record, header and body phase; a decided key keeps its state. Returns the key's state.
uint32_t search_eval_record(SearchContext* context, SearchKey* key);
uint32_t search_eval_header(SearchContext* context, SearchKey* key);
uint32_t search_eval_body(SearchContext* context, SearchKey* key);

// Settling. After the header (`at_end` 0) an undecided key that tests one header field becomes false (its
// field did not hold the text), and an undecided SENTBEFORE, SENTON or SENTSINCE (no readable Date: field)
// is decided by the internal date of the context's message (false without one); at the end of the text
// (`at_end` 1) every undecided key becomes false. Composite keys then follow their operands.
// search_settle_key returns the key's state; search_settle_list returns 1 when a member is false
// afterwards, else 0.
uint32_t search_settle_key(SearchContext* context, SearchKey* key, int at_end);
int search_settle_list(SearchContext* context, List* list, int at_end);

// Sets the state of every key of the list back to undecided, operand lists included.
void search_reset_keys(List* list);

// 1 when `number` lies in the set text (elements "n" and "a:b" in either order, separated by ',', ended by
// a blank). '*' is the folder's highest UID with UID rules (`uid` 1), else its message count. The number 0
// is in no set.
int search_set_contains(SearchContext* context, uint32_t number, const char* set, int uid);
