// SEARCH and UID SEARCH over a real host root: every key alone and combined over a small mailbox whose
// records (flags, dates, sizes, UIDs) are set by the test, NOT and OR over body keys, header keys over
// repeated fields, header lines without ':', the syntax errors (missing arguments, bad dates, nesting),
// long lines and NUL bytes in bodies, unreadable messages and host faults; the parser's dates and the set
// membership without a host; no key record outlives its command.
#include "server/mail/search.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/ama.h"
#include "host/root.h"
#include "platform/platform.h"
#include "tests/server/mailbox_session.h"

namespace {

using mailbox_test::MailboxTest;
using mailbox_test::Session;

// Tag every block from the start, so each test can check that no key record is left behind.
[[maybe_unused]] const int g_tracking = ama_set_enabled(1);

uint32_t live_keys() {
    return ama_live_count(AMA_ID_SEARCH_KEY_1) + ama_live_count(AMA_ID_SEARCH_KEY_2) +
           ama_live_count(AMA_ID_SEARCH_KEY_3);
}

struct Record {
    const char* text;
    uint32_t host_flags;
    uint32_t module_bits;
    HostDate date;
    uint32_t size;
    uint32_t uid;
};

// The mailbox of the key table. The record fields replace what delivery gave.
const Record MAILBOX[] = {
    {"From: Alice <alice@example.org>\nTo: bob@example.org\nSubject: Hello World\nX-Mailer: Foo\n\n"
     "first line\nsecond has a needle\n",
     HOST_FLAG_SEEN,
     0,
     {124, 1, 1, 10, 0, 0, 1},
     100,
     3},
    {"From: carol@example.org\nTo: dave@example.org\nTo: erin@example.org\nSubject: meeting\n\n"
     "hello there\nbye\n",
     HOST_FLAG_DRAFT,
     0,
     {123, 12, 31, 23, 59, 0, 0},
     200,
     7},
    {"From: bob@example.org\nCc: alice@example.org\nSubject: report\n\nsome text\nfinal words",
     HOST_FLAG_ANSWERED | HOST_FLAG_SEEN,
     IMAP_MODULE_DELETED,
     {85, 6, 15, 0, 0, 0, 6},
     300,
     10},
    {"From: dave@example.org\nBogus header line\nSubject: status none\n\nneedle\n",
     0,
     0,
     {99, 3, 3, 0, 0, 0, 3},
     400,
     12},
    {"From: x@example.org\nSubject: Re: hello\n\n",
     HOST_FLAG_SEEN | HOST_FLAG_DRAFT,
     0,
     {124, 1, 2, 0, 0, 0, 2},
     500,
     3000000000u},
};

class SearchTest : public MailboxTest {
protected:
    // Delivers the messages into the inbox and selects it in a new session.
    Session& mailbox(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) EXPECT_EQ(deliver("alice", nullptr, text), 1);
        Session& c = open_session();
        EXPECT_EQ(run(c, "a SELECT INBOX"), 1);
        c.output();
        return c;
    }
    // The key table's mailbox, with its records as MAILBOX gives them.
    Session& standard_mailbox() {
        std::vector<std::string> texts;
        for (const Record& r : MAILBOX) texts.push_back(r.text);
        Session& c = mailbox(texts);
        size_t i = 0;
        for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next, ++i) {
            Message* m = static_cast<Message*>(n->data);
            m->host_flags = (m->host_flags & HOST_FLAG_MIME) | MAILBOX[i].host_flags;
            m->module_bits = (m->module_bits & ~IMAP_MODULE_DELETED) | MAILBOX[i].module_bits;
            m->date = MAILBOX[i].date;
            m->size = MAILBOX[i].size;
            m->uid = MAILBOX[i].uid;
        }
        EXPECT_EQ(i, std::size(MAILBOX));
        return c;
    }

    // Runs "a SEARCH ..." or "a UID SEARCH ..." as the dispatcher does; returns the handler's result.
    static int search(Session& c, const std::string& line) { return sessiontest::dispatch(c, line); }
    // The numbers of "SEARCH <args>" (or UID SEARCH), checking the reply's form.
    static std::string hits(Session& c, const std::string& args, bool uid = false) {
        const int r = search(c, std::string(uid ? "a UID SEARCH " : "a SEARCH ") + args);
        EXPECT_EQ(r, 1) << args;
        const std::string out = c.output();
        const std::string head = "* SEARCH";
        const std::string tail = "\r\na OK SEARCH complete.\r\n";
        if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + tail.size() ||
            out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
            ADD_FAILURE() << args << ": " << out;
            return "<bad reply>";
        }
        std::string numbers = out.substr(head.size(), out.size() - head.size() - tail.size());
        if (!numbers.empty() && numbers[0] == ' ') numbers.erase(0, 1);
        return numbers;
    }
    static Message* message_at(Session& c, uint32_t seq) { return imap_msg_by_seq(&c.s, seq); }
};

struct KeyCase {
    const char* args;
    const char* want;  // sequence numbers
};

TEST_F(SearchTest, KeysAloneAndCombined) {
    Session& c = standard_mailbox();
    const KeyCase cases[] = {
        {"", "1 2 3 4 5"},
        {"ALL", "1 2 3 4 5"},
        {"CHARSET us-ascii ALL", "1 2 3 4 5"},
        // Header and text keys; case never matters.
        {"SUBJECT hello", "1 5"},
        {"subject HELLO", "1 5"},
        {"TEXT hello", "1 2 5"},
        {"TEXT \"final words\"", "3"},
        {"TEXT x-mailer", "1"},
        {"BODY needle", "1 4"},
        {"BODY subject", ""},
        {"FROM alice", "1"},
        {"OR FROM alice FROM bob", "1 3"},
        {"CC alice", "3"},
        {"NOT CC alice", "1 2 4 5"},
        {"BCC x", ""},
        {"HEADER X-Mailer \"\"", "1"},
        {"HEADER x-mailer foo", "1"},
        // Every field of a name counts, not only the first.
        {"TO erin", "2"},
        {"TO dave", "2"},
        {"HEADER to erin", "2"},
        {"NOT TO erin", "1 3 4 5"},
        // A header line without ':' is passed over.
        {"FROM dave", "4"},
        {"SUBJECT status", "4"},
        // NOT and OR over body keys.
        {"NOT BODY needle", "2 3 5"},
        {"NOT TEXT hello", "3 4"},
        {"OR BODY needle BODY bye", "1 2 4"},
        {"NOT OR BODY needle BODY bye", "3 5"},
        {"OR SEEN BODY bye", "1 2 3 5"},
        {"(NOT BODY needle SEEN)", "3 5"},
        {"OR NOT BODY needle NOT SEEN", "2 3 4 5"},
        {"NOT NOT BODY needle", "1 4"},
        {"(SUBJECT hello BODY needle)", "1"},
        // Flags.
        {"SEEN", "1 3 5"},
        {"NOT SEEN", "2 4"},
        {"UNSEEN", "2 4"},
        {"OR SEEN DRAFT", "1 2 3 5"},
        {"ANSWERED", "3"},
        {"UNANSWERED", "1 2 4 5"},
        {"DELETED", "3"},
        {"UNDELETED", "1 2 4 5"},
        {"DRAFT", "2 5"},
        {"UNDRAFT", "1 3 4"},
        {"FLAGGED", ""},
        {"UNFLAGGED", "1 2 3 4 5"},
        {"NOT FLAGGED", "1 2 3 4 5"},
        {"KEYWORD x", ""},
        {"NEW", ""},
        {"RECENT", ""},
        {"OLD", "1 2 3 4 5"},
        {"UNKEYWORD x", "1 2 3 4 5"},
        // Dates: the record's day; the SENT keys too for messages without a Date: field.
        {"SINCE 1-Jan-2024", "1 5"},
        {"SINCE 1-jan-24", "1 5"},
        {"BEFORE 1-Jan-2024", "2 3 4"},
        {"ON 1-Jan-2024", "1"},
        {"SENTON \"1-Jan-2024\"", "1"},
        {"SENTSINCE 2-Jan-2024", "5"},
        {"SENTBEFORE 31-Dec-2023", "3 4"},
        {"SINCE 1-Jan-1990 BEFORE 1-Jan-2000", "4"},
        {"BEFORE 1-Jan-1990", "3"},
        {"SINCE 1-Jan-1950", "1 2 3 4 5"},
        // Sizes and numbers.
        {"LARGER 300", "4 5"},
        {"SMALLER 300", "1 2"},
        {"LARGER 4294967295", ""},
        {"2:4", "2 3 4"},
        {"4:2", "2 3 4"},
        {"*", "5"},
        {"1,4:*", "1 4 5"},
        {"UID 10:*", "3 4 5"},
        {"UID 3", "1"},
        {"UID 3000000000", "5"},
        {"UID 1:2", ""},
        {"(2:4 OR (SEEN) DRAFT) NOT 3", "2"},
        // A set at the top level narrows the messages examined; the answers stay those of a full pass.
        {"UID 0:3", "1"},
        {"UID 3000000000,3 SEEN", "1 5"},
        {"4,1", "1 4"},
        {"2,2", "2"},
        {"0", ""},
        {"1:2 SUBJECT hello", "1"},
        {"SUBJECT hello 5", "5"},
        {"NOT 2:5", "1"},
        {"OR 1 5", "1 5"},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.args);
        EXPECT_EQ(hits(c, k.args), k.want);
        EXPECT_EQ(live_keys(), 0u);
    }
}

// SENTBEFORE, SENTON and SENTSINCE take the day of the Date: field in its own zone; a message without a
// readable Date: field is judged by its internal date. BEFORE, ON and SINCE keep the internal date.
TEST_F(SearchTest, SentKeysReadTheDateField) {
    const struct {
        const char* header;
        HostDate date;  // internal date
    } messages[] = {
        {"Date: Mon, 1 Jan 2024 23:30:00 -0500\n", {123, 6, 1, 0, 0, 0, 4}},          // 2 Jan in UTC
        {"Date: Tue, 2 Jan 2024 00:10:00 +1300\n", {123, 6, 1, 0, 0, 0, 4}},          // 1 Jan in UTC
        {"", {124, 1, 1, 12, 0, 0, 1}},                                               // no Date: field
        {"Date: sometime soon\n", {124, 1, 3, 12, 0, 0, 3}},                          // unreadable
        {"date: Wed, 3 Jan\n 2024 10:00:00 +0000 (UTC)\n", {123, 6, 1, 0, 0, 0, 4}},  // folded
        {"DATE: 1 jan 99 10:00 GMT\n", {123, 6, 1, 0, 0, 0, 4}},                      // two-digit year
    };
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(std::string("From: a@example.org\n") + m.header + "\nbody\n");
    Session& c = mailbox(texts);
    size_t i = 0;
    for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next, ++i) {
        static_cast<Message*>(n->data)->date = messages[i].date;
    }
    const KeyCase cases[] = {
        {"SENTON 1-Jan-2024", "1 3"},
        {"SENTON 2-Jan-2024", "2"},
        {"SENTBEFORE 2-Jan-2024", "1 3 6"},
        {"SENTSINCE 3-Jan-2024", "4 5"},
        {"SENTSINCE 1-Jan-2024 SENTBEFORE 3-Jan-2024", "1 2 3"},
        {"NOT SENTON 1-Jan-2024", "2 4 5 6"},
        {"OR SENTON 2-Jan-2024 SENTBEFORE 1-Jan-2000", "2 6"},
        {"SENTBEFORE 1-Jan-2000", "6"},
        {"ON 1-Jan-2024", "3"},
        {"BEFORE 1-Jan-2024", "1 2 5 6"},
        {"SINCE 2-Jan-2024", "4"},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.args);
        EXPECT_EQ(hits(c, k.args), k.want);
        EXPECT_EQ(live_keys(), 0u);
    }
}

TEST_F(SearchTest, UidSearchListsUidsUnsigned) {
    Session& c = standard_mailbox();
    EXPECT_EQ(hits(c, "ALL", true), "3 7 10 12 3000000000");
    EXPECT_EQ(hits(c, "UID 10:*", true), "10 12 3000000000");
    EXPECT_EQ(hits(c, "1:2", true), "3 7");
    EXPECT_EQ(hits(c, "UID *", true), "3000000000");
}

TEST_F(SearchTest, Refusals) {
    Session& c = standard_mailbox();
    const std::string syntax = "a NO Syntax or keyword error in SEARCH command.\r\n";
    const std::string deep_not = [] {
        std::string s;
        for (int i = 0; i < SEARCH_DEPTH_MAX; ++i) s += "NOT ";
        return s + "SEEN";
    }();
    const struct {
        std::string args;
        std::string reply;
    } cases[] = {
        {"CHARSET UTF-8 ALL", "a NO [BADCHARSET] Character set not supported.\r\n"},
        {"CHARSET", syntax},
        {"FOO", syntax},
        {"ALL FOO", syntax},
        // A key without its argument, at the end of the line or before a ')'.
        {"SUBJECT", syntax},
        {"ALL SUBJECT", syntax},
        {"(SUBJECT)", syntax},
        {"BEFORE", syntax},
        {"LARGER", syntax},
        {"HEADER X-Mailer", syntax},
        {"NOT", syntax},
        {"OR ALL", syntax},
        {"UID", syntax},
        // Malformed arguments, bad dates among them.
        {"BEFORE 1-Foo-2024", syntax},
        {"SINCE 32-Jan-2024", syntax},
        {"SINCE 0-Jan-2024", syntax},
        {"ON 2024-01-01", syntax},
        {"ON 1-Jan", syntax},
        {"ON 1Jan2024", syntax},
        {"ON 1-Jan-2024x", syntax},
        {"ON 1-Jan-224", syntax},
        {"LARGER abc", syntax},
        {"SMALLER 4294967296", syntax},
        {"1:x", syntax},
        {"1,,2", syntax},
        {"UID 5:", syntax},
        {"SUBJECT \"open", syntax},
        // Parentheses.
        {"(ALL", syntax},
        {"ALL)", syntax},
        {")", syntax},
        {"NOT )", syntax},
        // Nesting beyond the bound, and far beyond it.
        {deep_not, syntax},
        {std::string(490, '(') + "ALL", syntax},
        {"SUBJECT " + std::string(SEARCH_LINE_MAX, 'x'), "a NO This search command is too long.\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.substr(0, 60));
        EXPECT_EQ(search(c, "a SEARCH " + k.args), 0);
        EXPECT_EQ(c.output(), k.reply);
        EXPECT_EQ(live_keys(), 0u);
    }
    // One level less than the bound is taken: an even number of NOTs over SEEN is SEEN.
    EXPECT_EQ(hits(c, deep_not.substr(8)), "1 3 5");
    // The longest line taken is SEARCH_LINE_MAX characters.
    const std::string head = "a SEARCH SUBJECT ";
    EXPECT_EQ(hits(c, "SUBJECT " + std::string(SEARCH_LINE_MAX - head.size(), 'x')), "");
}

TEST_F(SearchTest, LongLinesAndNulBytes) {
    std::string straddle(4090, 'a');
    straddle += "NEEDLE" + std::string(6000, 'b') + "\n";
    std::string late(2000, 'c');
    late += " haystack\n";
    std::string nul = "abc";
    nul += '\0';
    nul += "def ghi\n";
    Session& c = mailbox({
        "Subject: one\n\n" + straddle,
        "Subject: two\n\n" + late,
        "Subject: three\n\n" + nul,
        "Subject: " + std::string(3000, 's') + " tail\n\nshort\n",
    });
    EXPECT_EQ(hits(c, "BODY needle"), "1");
    EXPECT_EQ(hits(c, "BODY haystack"), "2");
    EXPECT_EQ(hits(c, "BODY \"def ghi\""), "3");
    EXPECT_EQ(hits(c, "NOT BODY \"def ghi\""), "1 2 4");
    EXPECT_EQ(hits(c, "SUBJECT tail"), "4");
    EXPECT_EQ(hits(c, "TEXT tail"), "4");
}

TEST_F(SearchTest, UnreadableMessageEndsTheSessionWithoutReply) {
    Session& c = mailbox({"Subject: a\n\nbody\n", "Subject: b\n\nbody\n"});
    Message* second = message_at(c, 2);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(unlink((folder_dir(c.s.folder) + "/" + second->file_name).c_str()), 0);
    // Record keys never open a message.
    EXPECT_EQ(hits(c, "UNSEEN"), "1 2");
    EXPECT_EQ(search(c, "a SEARCH BODY body"), -1);
    const std::string out = c.output();
    EXPECT_EQ(out.find("a OK"), std::string::npos) << out;
    EXPECT_EQ(out.find("a NO"), std::string::npos) << out;
    EXPECT_EQ(live_keys(), 0u);
}

TEST_F(SearchTest, HostFaultAnswersInternalError) {
    Session& c = mailbox({"Subject: a\n\nbody\n", "Subject: b\n\nbody\n"});
    for (int slot :
         {HOST_SLOT_MSG_OPEN, HOST_SLOT_MSG_HEADER_LINE, HOST_SLOT_MSG_GETS, HOST_SLOT_MSG_CLOSE}) {
        SCOPED_TRACE(slot);
        c.s.state = SESS_STATE_SELECTED;  // each fault ends the session; every slot is tried on the same one
        host_fault_set(slot, true);
        // The record phase decides these without the host.
        EXPECT_EQ(hits(c, "OR SEEN UNSEEN"), "1 2");
        EXPECT_EQ(search(c, "a SEARCH BODY body"), -1);
        const std::string out = c.output();
        EXPECT_NE(out.find("\r\na NO Internal processing error.\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("a OK"), std::string::npos) << out;
        host_fault_set(slot, false);
        EXPECT_EQ(live_keys(), 0u);
    }
    // Nothing was left half-open: the next search reads every message again.
    c.s.state = SESS_STATE_SELECTED;
    EXPECT_EQ(hits(c, "BODY body"), "1 2");
}

// The stored message as SEARCH must read it: unfolded header fields (lines with ':') and body lines without
// their line ends, both upper-cased.
struct StoredText {
    std::vector<std::string> fields;
    std::vector<std::string> body;
};

std::string upper_ascii(std::string s) {
    for (char& ch : s) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return s;
}

StoredText read_stored(const std::string& raw) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        lines.push_back(raw.substr(pos, end - pos));
        pos = end + 1;
    }
    StoredText out;
    size_t i = 0;
    std::vector<std::string> header;
    for (; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            ++i;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !header.empty()) {
            header.back() += line;
        } else {
            header.push_back(line);
        }
    }
    for (const std::string& field : header) {
        if (field.find(':') != std::string::npos) out.fields.push_back(upper_ascii(field));
    }
    for (; i < lines.size(); ++i) {
        std::string line = lines[i];
        while (!line.empty() && line.back() == '\r') line.pop_back();
        out.body.push_back(upper_ascii(line));
    }
    return out;
}

// Up to 20 characters at the end of the last run of plain printable text (no quote, no backslash) of at
// least 3 characters; empty when there is none.
std::string probe_of(const std::string& line) {
    std::string best, run;
    for (char ch : line + '\x01') {
        if (ch >= 0x20 && ch <= 0x7e && ch != '"' && ch != '\\') {
            run += ch;
            continue;
        }
        while (!run.empty() && run.back() == ' ') run.pop_back();
        if (run.size() > 20) run = run.substr(run.size() - 20);
        while (!run.empty() && run[0] == ' ') run.erase(0, 1);
        if (run.size() >= 3) best = run;
        run.clear();
    }
    return best;
}

bool any_contains(const std::vector<std::string>& lines, const std::string& probe) {
    for (const std::string& line : lines) {
        if (line.find(probe) != std::string::npos) return true;
    }
    return false;
}

// Over the whole corpus: BODY, TEXT and NOT BODY of text taken from each message (its longest body line's
// end, its last body line, its Subject) list exactly the messages whose stored text holds it.
TEST_F(SearchTest, CorpusBodyAndTextAgreeWithTheStoredText) {
    const char* source = std::getenv("ZZ_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string dir = std::string(source) + "/tests/corpus/";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 10u);
    std::vector<std::string> texts;
    for (const std::string& path : names) {
        texts.push_back(slurp(path));
        ASSERT_FALSE(texts.back().empty()) << path;
    }
    Session& c = mailbox(texts);
    std::vector<StoredText> stored;
    std::vector<std::string> probes;
    for (uint32_t seq = 1; seq <= texts.size(); ++seq) {
        Message* m = message_at(c, seq);
        ASSERT_NE(m, nullptr);
        stored.push_back(read_stored(slurp(folder_dir(c.s.folder) + "/" + m->file_name)));
        const StoredText& t = stored.back();
        size_t longest = 0;
        for (size_t i = 0; i < t.body.size(); ++i) {
            if (t.body[i].size() > t.body[longest].size()) longest = i;
        }
        if (!t.body.empty()) probes.push_back(probe_of(t.body[longest]));
        if (!t.body.empty()) probes.push_back(probe_of(t.body.back()));
        for (const std::string& field : t.fields) {
            if (field.compare(0, 8, "SUBJECT:") == 0) probes.push_back(probe_of(field.substr(8)));
        }
    }
    int checked = 0;
    for (const std::string& probe : probes) {
        if (probe.empty()) continue;
        SCOPED_TRACE(probe);
        std::string body, text, not_body;
        for (size_t i = 0; i < stored.size(); ++i) {
            const std::string n = (i == 0 ? "" : " ") + std::to_string(i + 1);
            const bool in_body = any_contains(stored[i].body, upper_ascii(probe));
            if (in_body) body += n;
            if (!in_body) not_body += n;
            if (in_body || any_contains(stored[i].fields, upper_ascii(probe))) text += n;
        }
        auto trim = [](std::string s) { return s.empty() || s[0] != ' ' ? s : s.substr(1); };
        EXPECT_EQ(hits(c, "BODY \"" + probe + "\""), trim(body));
        EXPECT_EQ(hits(c, "TEXT \"" + probe + "\""), trim(text));
        EXPECT_EQ(hits(c, "NOT BODY \"" + probe + "\""), trim(not_body));
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

TEST(SearchParse, Dates) {
    const struct {
        const char* text;
        int ok;
        HostDate date;
    } cases[] = {
        {"1-Jan-2024", 1, {124, 1, 1, 0, 0, 0, 0}},    {"1-jan-24", 1, {124, 1, 1, 0, 0, 0, 0}},
        {"31-DEC-1995", 1, {95, 12, 31, 0, 0, 0, 0}},  {"15-Jun-85", 1, {85, 6, 15, 0, 0, 0, 0}},
        {"7-Mar-1950", 1, {50, 3, 7, 0, 0, 0, 0}},     {"07-Mar-2079", 1, {179, 3, 7, 0, 0, 0, 0}},
        {"1-Jan-9999", 1, {255, 1, 1, 0, 0, 0, 0}},    {"1-Jan-1066", 1, {0, 1, 1, 0, 0, 0, 0}},
        {"1-Jan-79", 1, {179, 1, 1, 0, 0, 0, 0}},      {"1-Jan-80", 1, {80, 1, 1, 0, 0, 0, 0}},
        {"1-Jan-0", 1, {100, 1, 1, 0, 0, 0, 0}},       {"1-Jan-99", 1, {99, 1, 1, 0, 0, 0, 0}},
        {"1-January-2024", 0, {80, 1, 1, 0, 0, 0, 0}}, {"1 Jan 2024", 0, {80, 1, 1, 0, 0, 0, 0}},
        {"-Jan-2024", 0, {80, 1, 1, 0, 0, 0, 0}},      {"100-Jan-2024", 0, {80, 1, 1, 0, 0, 0, 0}},
        {"1-Jan-", 0, {80, 1, 1, 0, 0, 0, 0}},         {"1-Jan-2024-", 0, {80, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        SearchKey key{};
        EXPECT_EQ(search_parse_date(&key, k.text), k.ok);
        EXPECT_EQ(key.date.year, k.date.year);
        EXPECT_EQ(key.date.month, k.date.month);
        EXPECT_EQ(key.date.day, k.date.day);
    }
}

TEST(SearchParse, TreeShape) {
    ASSERT_EQ(ama_tracking(), 1);  // so that live_keys() sees every key record
    char charset[SEARCH_CHARSET_SIZE] = "";
    List keys{};
    ASSERT_EQ(search_parse("CHARSET US-ASCII OR (seen 2:4) NOT subject \"a b\" HEADER X-Y \"v\"", charset,
                           sizeof charset, &keys),
              1);
    EXPECT_STREQ(charset, "US-ASCII");
    ASSERT_EQ(keys.count, 2);
    const SearchKey* top = static_cast<SearchKey*>(keys.head->data);
    ASSERT_EQ(top->code, SEARCH_KEY_OR);
    ASSERT_EQ(top->keys.count, 2);
    const SearchKey* group = static_cast<SearchKey*>(top->keys.head->data);
    ASSERT_EQ(group->code, SEARCH_KEY_GROUP);
    ASSERT_EQ(group->keys.count, 2);
    EXPECT_EQ(static_cast<SearchKey*>(group->keys.head->data)->code, SEARCH_KEY_SEEN);
    const SearchKey* set = static_cast<SearchKey*>(group->keys.tail->data);
    EXPECT_EQ(set->code, SEARCH_KEY_SET);
    EXPECT_STREQ(set->string, "2:4");
    const SearchKey* negation = static_cast<SearchKey*>(top->keys.tail->data);
    ASSERT_EQ(negation->code, SEARCH_KEY_NOT);
    ASSERT_EQ(negation->keys.count, 1);
    const SearchKey* subject = static_cast<SearchKey*>(negation->keys.head->data);
    EXPECT_EQ(subject->code, SEARCH_KEY_SUBJECT);
    EXPECT_STREQ(subject->string, "A B");
    const SearchKey* header = static_cast<SearchKey*>(keys.tail->data);
    EXPECT_EQ(header->code, SEARCH_KEY_HEADER);
    EXPECT_STREQ(header->string, "X-Y");
    EXPECT_STREQ(header->header_value, "V");
    search_free_keys(&keys);
    EXPECT_EQ(keys.count, 0);
    EXPECT_EQ(live_keys(), 0u);
}

// The deepest nesting taken, NOT and lists in turn, parsed, decided and released on a thread with the
// session thread's stack size.
TEST(SearchParse, DeepestNestingFitsTheSessionStack) {
    std::string text = "SEEN";
    for (int depth = SEARCH_DEPTH_MAX - 1; depth >= 1; --depth)
        text = depth % 2 != 0 ? "NOT " + text : "(" + text + ")";
    ASSERT_LE(text.size(), static_cast<size_t>(SEARCH_LINE_MAX));
    struct Run {
        std::string text;
        int parsed = -1;
        uint32_t state = SEARCH_UNDECIDED;
    } run{text};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, PLAT_THREAD_STACK), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      Run* r = static_cast<Run*>(arg);
                      char charset[SEARCH_CHARSET_SIZE] = "";
                      List keys{};
                      r->parsed = search_parse(r->text.c_str(), charset, sizeof charset, &keys);
                      Message m{};
                      m.host_flags = HOST_FLAG_SEEN;
                      SearchContext context{};
                      context.message = &m;
                      search_reset_keys(&keys);
                      r->state = search_eval_list(&context, &keys, SEARCH_PHASE_RECORD);
                      search_free_keys(&keys);
                      return nullptr;
                  },
                  &run),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.parsed, 1);
    // 64 NOTs over SEEN.
    EXPECT_EQ(run.state, SEARCH_TRUE);
    EXPECT_EQ(live_keys(), 0u);
}

TEST(SearchSet, Membership) {
    // The folder below is the module's own record, not a host's: no host table may be asked about it (an
    // earlier case in this process may have left one installed).
    struct NoHost {
        HostFunctionTable* saved = g_host;
        NoHost() { g_host = nullptr; }
        ~NoHost() { g_host = saved; }
    } no_host;
    // A folder of three messages with UIDs 3, 7 and 9.
    Message m[3]{};
    m[0].uid = 3;
    m[1].uid = 7;
    m[2].uid = 9;
    List list{};
    list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
    for (Message& x : m) list_append(&list, &x, sizeof(Message*), 0);
    Folder folder{};
    folder.count = 3;
    folder.messages = &list;
    ImapSession session{};
    session.folder = &folder;
    SearchContext context{};
    context.session = &session;
    const struct {
        const char* set;
        uint32_t number;
        int uid;
        int want;
    } cases[] = {
        {"1:3", 2, 0, 1}, {"5:2", 2, 0, 1},
        {"5:2", 5, 0, 1}, {"5:2", 6, 0, 0},
        {"*", 3, 0, 1},   {"*", 9, 0, 0},
        {"*", 9, 1, 1},   {"8:*", 9, 1, 1},
        {"*:8", 8, 1, 1}, {"*:8", 7, 1, 0},
        {"1,5", 5, 0, 1}, {"1,5", 4, 0, 0},
        {"0:4", 0, 0, 0}, {"4294967295", 4294967295u, 1, 1},
        {"2 5", 5, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.set) + " " + std::to_string(k.number));
        EXPECT_EQ(search_set_contains(&context, k.number, k.set, k.uid), k.want);
    }
    list_clear(&list);
}

}  // namespace
