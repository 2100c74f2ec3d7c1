// FETCH and UID FETCH over a real host root: the items and macros, the date text with its west-positive
// zone, the one string writer and the address forms, envelopes with long and 8-bit fields, byte-exact
// texts and sections (NUL bytes, long lines), partial ranges, HEADER.FIELDS, the error codes, the implicit
// \Seen (never in a read-only session), body structures, messages that cannot be opened, staging in memory
// and in temporary files, and the invariants on the whole corpus.
#include "server/mail/fetch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/dlcs.h"
#include "host/root.h"
#include "host/service.h"
#include "host/store_slots.h"
#include "server/mail/mime.h"
#include "server/ops/stw.h"
#include "tests/server/mailbox_session.h"

namespace {

using mailbox_test::MailboxTest;
using mailbox_test::Session;

// ---- a small reader of IMAP responses ----

struct Val {
    enum Kind { NIL, ATOM, STRING, LIST } kind = NIL;
    std::string text;      // atom, quoted or literal text
    bool literal = false;  // the string came as a literal
    std::vector<Val> items;
};

// Parses one value at `i` of `s`. Fails the test (returns false) on malformed input, and when a literal's
// count runs past the data.
bool parse_value(const std::string& s, size_t& i, Val* out) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) return false;
    if (s[i] == '(') {
        out->kind = Val::LIST;
        ++i;
        for (;;) {
            while (i < s.size() && s[i] == ' ') ++i;
            if (i >= s.size()) return false;
            if (s[i] == ')') {
                ++i;
                return true;
            }
            Val v;
            if (!parse_value(s, i, &v)) return false;
            out->items.push_back(v);
        }
    }
    if (s[i] == '"') {
        out->kind = Val::STRING;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\r' || s[i] == '\n') return false;
            if (s[i] == '\\') {
                ++i;
                if (i >= s.size() || (s[i] != '\\' && s[i] != '"')) return false;
            }
            out->text.push_back(s[i]);
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    if (s[i] == '{') {
        size_t close = s.find('}', i);
        if (close == std::string::npos || s.compare(close + 1, 2, "\r\n") != 0) return false;
        const size_t n = std::stoul(s.substr(i + 1, close - i - 1));
        i = close + 3;
        if (i + n > s.size()) return false;
        out->kind = Val::STRING;
        out->literal = true;
        out->text = s.substr(i, n);
        i += n;
        return true;
    }
    size_t start = i;
    int bracket = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '[') ++bracket;
        if (c == ']') --bracket;
        if (bracket == 0 && (c == ' ' || c == ')' || c == '(' || c == '\r')) break;
        ++i;
    }
    out->text = s.substr(start, i - start);
    out->kind = out->text == "NIL" ? Val::NIL : Val::ATOM;
    return !out->text.empty();
}

// One untagged FETCH response: its sequence number and its items by name.
struct FetchResponse {
    uint32_t seq = 0;
    std::vector<std::pair<std::string, Val>> items;
    const Val* get(const std::string& name) const {
        for (const auto& it : items)
            if (it.first == name) return &it.second;
        return nullptr;
    }
};

// Splits a server output into FETCH responses and other lines.
bool parse_output(const std::string& out, std::vector<FetchResponse>* fetches,
                  std::vector<std::string>* lines) {
    size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 2, "* ") == 0) {
            size_t sp = out.find(' ', i + 2);
            if (sp != std::string::npos && out.compare(sp, 8, " FETCH (") == 0) {
                FetchResponse r;
                r.seq = static_cast<uint32_t>(std::stoul(out.substr(i + 2, sp - i - 2)));
                i = sp + 7;
                Val list;
                if (!parse_value(out, i, &list) || list.kind != Val::LIST || list.items.size() % 2 != 0)
                    return false;
                for (size_t k = 0; k < list.items.size(); k += 2)
                    r.items.emplace_back(list.items[k].text, list.items[k + 1]);
                if (out.compare(i, 2, "\r\n") != 0) return false;
                i += 2;
                fetches->push_back(r);
                continue;
            }
        }
        size_t end = out.find("\r\n", i);
        if (end == std::string::npos) return false;
        lines->push_back(out.substr(i, end - i));
        i = end + 2;
    }
    return true;
}

std::string corpus_dir() {
    const char* src = std::getenv("ZZ_SOURCE_DIR");
    return std::string(src != nullptr ? src : "..") + "/tests/corpus";
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> out;
    DIR* d = opendir(corpus_dir().c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// host_service with a count of the temporary files made, and a switch that refuses them.
std::atomic<int> g_temp_files{0};
std::atomic<bool> g_refuse_temp{false};
std::atomic<int> g_opens{0};
std::atomic<int> g_fault_at_open{0};  // the open (counted from 1) that throws as a faulting host slot does
MessageHandle counting_open(Message* message, int mode) {
    if (++g_opens == g_fault_at_open.load()) throw HostFault{HOST_SLOT_MSG_OPEN};
    return host_msg_open(message, mode);
}
std::atomic<bool> g_reads_end{false};  // raw reads find the end at once, as of a file cut after its open
int64_t ending_read(MessageHandle handle, char* buffer, size_t size) {
    return g_reads_end.load() ? 0 : host_msg_read(handle, buffer, size);
}
std::string g_cut_file;  // a message file cut to half its size as it is sent from (empty: none)
int cutting_send(MessageHandle handle, int64_t offset, uint64_t count, TcpConnection connection) {
    if (!g_cut_file.empty()) {
        struct stat st;
        if (stat(g_cut_file.c_str(), &st) == 0) {
            EXPECT_EQ(truncate(g_cut_file.c_str(), st.st_size / 2), 0);
        }
    }
    return host_msg_send(handle, offset, count, connection);
}
int counting_service(int selector, intptr_t a, intptr_t b) {
    if (selector == HOST_SERVICE_TEMP_FILE) {
        if (g_refuse_temp.load()) return 0;
        ++g_temp_files;
    }
    return host_service(selector, a, b);
}

class FetchTest : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        g_temp_files = 0;
        g_refuse_temp = false;
        g_opens = 0;
        g_fault_at_open = 0;
        g_reads_end = false;
        g_cut_file.clear();
        table_.host_service = counting_service;
        table_.host_msg_open = counting_open;
        table_.host_msg_read = ending_read;
        table_.host_msg_send = cutting_send;
        ASSERT_EQ(mod_host_install(&table_), 1);
    }

    // Files left in the host's temporary directory.
    size_t temp_files_left() const {
        size_t n = 0;
        if (DIR* d = opendir((root_ + "/tmp").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++n;
            closedir(d);
        }
        return n;
    }

    // Runs a FETCH or UID FETCH line (other words go to the mailbox commands) and returns the output.
    static std::string fetch(Session& c, const std::string& line, int expect = 1) {
        EXPECT_EQ(run(c, line), expect) << line;
        return c.output();
    }

    // Delivers the texts, then a session with INBOX selected (EXAMINE when read_only).
    Session& with_messages(const std::vector<std::string>& texts, bool read_only = false) {
        for (const std::string& t : texts) EXPECT_EQ(deliver("alice", nullptr, t), 1);
        Session& c = open_session();
        EXPECT_EQ(run(c, read_only ? "s EXAMINE INBOX" : "s SELECT INBOX"), 1);
        c.output();
        return c;
    }

    static std::string corpus(const std::string& name) { return slurp(corpus_dir() + "/" + name); }

    // The stored file of message `seq` of the session's mailbox.
    std::string stored(Session& c, uint32_t seq) {
        Message* m = imap_msg_by_seq(&c.s, seq);
        EXPECT_NE(m, nullptr);
        return m == nullptr ? std::string() : slurp(folder_dir(c.s.folder) + "/" + m->file_name);
    }

    // The first FETCH response of a command, with its items.
    static FetchResponse one(const std::string& out) {
        std::vector<FetchResponse> f;
        std::vector<std::string> lines;
        EXPECT_TRUE(parse_output(out, &f, &lines)) << out.substr(0, 300);
        EXPECT_FALSE(f.empty()) << out.substr(0, 300);
        return f.empty() ? FetchResponse{} : f[0];
    }

    // Stages `write` and returns the staged bytes.
    static std::string staged(const std::function<int(FetchStage*)>& write) {
        FetchStage st;
        EXPECT_EQ(fetch_stage_open(&st), 1);
        EXPECT_EQ(write(&st), 1);
        std::string out(fetch_stage_length(&st), '\0');
        strm_seek(st.stream, 0, STRM_SEEK_SET);
        if (!out.empty()) strm_read(st.stream, &out[0], out.size());
        fetch_stage_close(&st);
        return out;
    }
};

const std::string SIMPLE = "From: a@example.org\r\nSubject: s\r\n\r\nbody line\r\n";

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- items ----

TEST_F(FetchTest, ItemsMacrosAndUidForm) {
    Session& c = with_messages({SIMPLE, SIMPLE, SIMPLE});
    Message* m1 = imap_msg_by_seq(&c.s, 1);
    Message* m2 = imap_msg_by_seq(&c.s, 2);
    m1->host_flags |= HOST_FLAG_SEEN | HOST_FLAG_ANSWERED;
    m2->module_bits |= IMAP_MODULE_DELETED;
    m2->host_flags |= HOST_FLAG_DRAFT;
    m2->colour = 300;
    const std::string u1 = std::to_string(m1->uid), u2 = std::to_string(m2->uid);
    const std::string u3 = std::to_string(imap_msg_by_seq(&c.s, 3)->uid);
    const std::string size = std::to_string(m1->size);
    struct Row {
        std::string line, expect;
    } rows[] = {
        {"a FETCH 1:2 (FLAGS UID)", "* 1 FETCH (FLAGS (\\Seen \\Answered) UID " + u1 +
                                        ")\r\n* 2 FETCH (FLAGS (\\Draft \\Deleted) UID " + u2 +
                                        ")\r\na OK FETCH complete.\r\n"},
        {"a UID FETCH " + u2 + " (UID FLAGS)",
         "* 2 FETCH (UID " + u2 + " FLAGS (\\Draft \\Deleted))\r\na OK UID FETCH complete.\r\n"},
        {"a FETCH 3 FLAGS", "* 3 FETCH (FLAGS ())\r\na OK FETCH complete.\r\n"},
        {"a FETCH 1 ()", "* 1 FETCH ()\r\na OK FETCH complete.\r\n"},
        {"a FETCH 2 (X-COLOR x-colour)", "* 2 FETCH (X-COLOR 300 X-COLOUR 300)\r\na OK FETCH complete.\r\n"},
        {"a FETCH 1 RFC822.SIZE", "* 1 FETCH (RFC822.SIZE " + size + ")\r\na OK FETCH complete.\r\n"},
        {"a FETCH 3:2 UID",
         "* 2 FETCH (UID " + u2 + ")\r\n* 3 FETCH (UID " + u3 + ")\r\na OK FETCH complete.\r\n"},
        // An unknown item: the message's response is dropped, the walk ends, the command completes.
        {"a FETCH 1:2 (FLAGS FOO)", "* BAD No such attribute.\r\na OK FETCH complete.\r\n"},
        {"a FETCH", "a BAD Syntax error in FETCH command.\r\n"},
        {"a FETCH \"1", "a BAD Syntax error in FETCH command.\r\n"},
        {"a FETCH " + std::string(4065, '1') + " FLAGS", "a NO Requested range expression is too large.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line.substr(0, 60));
        const bool ok = row.expect.find(" OK ") != std::string::npos;
        EXPECT_EQ(fetch(c, row.line, ok ? 1 : 0), row.expect);
    }
    // The macros are their items in order.
    FetchResponse fast = one(fetch(c, "a FETCH 1 FAST"));
    ASSERT_EQ(fast.items.size(), 3u);
    EXPECT_EQ(fast.items[0].first, "FLAGS");
    EXPECT_EQ(fast.items[1].first, "INTERNALDATE");
    EXPECT_EQ(fast.items[2].first, "RFC822.SIZE");
    FetchResponse all = one(fetch(c, "a FETCH 1 ALL"));
    ASSERT_EQ(all.items.size(), 4u);
    EXPECT_EQ(all.items[3].first, "ENVELOPE");
    FetchResponse full = one(fetch(c, "a FETCH 1 full"));
    ASSERT_EQ(full.items.size(), 5u);
    EXPECT_EQ(full.items[4].first, "BODY");
    EXPECT_EQ(full.items[4].second.kind, Val::LIST);
}

TEST_F(FetchTest, InternalDateZoneIsHalfHoursWestOfUtc) {
    Session& c = with_messages({SIMPLE});
    Message* m = imap_msg_by_seq(&c.s, 1);
    struct Row {
        HostDate date;
        int zone;
        const char* expect;
    } rows[] = {
        {{124, 3, 5, 14, 3, 9, 2}, 0, " 5-Mar-2024 14:03:09 +0000"},
        {{124, 3, 5, 14, 3, 9, 2}, -11, " 5-Mar-2024 14:03:09 +0530"},  // east of UTC
        {{124, 3, 5, 14, 3, 9, 2}, 2, " 5-Mar-2024 14:03:09 -0100"},    // west of UTC
        {{99, 12, 31, 23, 59, 59, 5}, 10, "31-Dec-1999 23:59:59 -0500"},
        {{5, 7, 14, 1, 2, 3, 4}, -19, "14-Jul-2005 01:02:03 +0930"},
        {{124, 2, 30, 0, 0, 0, 0}, 4, " 1-Jan-2000 00:00:00 +0000"},  // fails the validity test
        {{124, 0, 1, 0, 0, 0, 0}, 0, " 1-Jan-2000 00:00:00 +0000"},
        // The year byte at the window's edges: below 80 a two-digit year, else years since 1900.
        {{0, 1, 1, 0, 0, 0, 6}, 0, " 1-Jan-2000 00:00:00 +0000"},
        {{79, 12, 31, 0, 0, 0, 0}, 0, "31-Dec-2079 00:00:00 +0000"},
        {{80, 1, 1, 0, 0, 0, 2}, 0, " 1-Jan-1980 00:00:00 +0000"},
        {{100, 1, 1, 0, 0, 0, 6}, 0, " 1-Jan-2000 00:00:00 +0000"},
        {{180, 12, 31, 0, 0, 0, 2}, 0, "31-Dec-2080 00:00:00 +0000"},
        {{181, 1, 1, 0, 0, 0, 1}, 0, " 1-Jan-2000 00:00:00 +0000"},  // past 2080: not plausible
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expect);
        m->date = row.date;
        m->zone = static_cast<int8_t>(row.zone);
        EXPECT_EQ(fetch(c, "a FETCH 1 INTERNALDATE"),
                  std::string("* 1 FETCH (INTERNALDATE \"") + row.expect + "\")\r\na OK FETCH complete.\r\n");
    }
}

// ---- the string writer and the address forms ----

TEST_F(FetchTest, OneStringWriterQuotesPlainTextElseLiteral) {
    struct Row {
        std::string text, expect;
    } rows[] = {
        {"", "NIL"},
        {"plain text", "\"plain text\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"two\r\nlines", "{10}\r\ntwo\r\nlines"},
        {"tab\there", "{8}\r\ntab\there"},
        {"caf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},
        {std::string("nul\0byte", 8), std::string("{8}\r\nnul\0byte", 13)},
        {std::string(300, 'x'), "\"" + std::string(300, 'x') + "\""},
        // Every byte escaped, on both sides of the length that is still built on the stack.
        {std::string(256, '"'), "\"" + repeat("\\\"", 256) + "\""},
        {std::string(257, '\\'), "\"" + repeat("\\\\", 257) + "\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expect.substr(0, 20));
        EXPECT_EQ(staged([&](FetchStage* st) { return fetch_write_nstring(st, row.text); }), row.expect);
    }
    EXPECT_EQ(staged([](FetchStage* st) { return fetch_write_string(st, "", 0, 0); }), "\"\"");
}

TEST_F(FetchTest, NumbersAreWrittenWhole) {
    const std::string long_text(150, 't');
    struct Row {
        const char* before;
        uint64_t value;
        const char* after;
        std::string expect;
    } rows[] = {
        {"UID ", 0, nullptr, "UID 0"},
        {nullptr, 9, nullptr, "9"},
        {"{", 10, "}\r\n", "{10}\r\n"},
        {"* ", UINT32_MAX, " FETCH (", "* 4294967295 FETCH ("},
        {"<", UINT64_MAX, ">", "<18446744073709551615>"},
        {long_text.c_str(), 1234, long_text.c_str(), long_text + "1234" + long_text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expect.substr(0, 30));
        EXPECT_EQ(
            staged([&](FetchStage* st) { return fetch_write_number(st, row.before, row.value, row.after); }),
            row.expect);
    }
}

TEST_F(FetchTest, AddressForms) {
    struct Row {
        std::string list, expect;
    } rows[] = {
        {"", "NIL "},
        {"Ann Example <ann@example.org>", "((\"Ann Example\" NIL \"ann\" \"example.org\")) "},
        {"ann@example.org, bob@example.net",
         "((NIL NIL \"ann\" \"example.org\")(NIL NIL \"bob\" \"example.net\")) "},
        {"ann@example.org (ann)", "((NIL NIL \"ann\" \"example.org\")) "},  // the name is inside the address
        {"\"Ann \\\"Q\\\" Ex\" <ann@example.org>", "((\"Ann \\\"Q\\\" Ex\" NIL \"ann\" \"example.org\")) "},
        {"<@relay.example:ann@example.org>", "((NIL NIL \"ann\" \"example.org\")) "},
        {"friends: ann@example.org, bob@example.net;",
         "((NIL NIL \"ann\" \"example.org\")(NIL NIL \"bob\" \"example.net\")) "},
        {"undisclosed-recipients:;", "NIL "},
        {"localonly", "((NIL NIL \"localonly\" NIL)) "},
        {"@example.org", "((NIL NIL \"MALFORMED-ADDRESS\" \"example.org\")) "},
        {"J\xC3\xB6rg <j\xC3\xB6rg@example.org>",
         "(({5}\r\nJ\xC3\xB6rg NIL \"ILLEGAL-USERNAME\" \"example.org\")) "},
        {"joe@ex\xC3\xA4mple.org", "((NIL NIL \"joe\" \"ILLEGAL-DOMAIN\")) "},
        {"joe@" + std::string(300, 'd') + ".org",
         "((NIL NIL \"joe\" \"" + std::string(300, 'd') + ".org\")) "},
        // Lists longer than the room kept on the stack.
        {std::string(600, 'n') + " <" + std::string(600, 'b') + "@example.org>, x@y",
         "((\"" + std::string(600, 'n') + "\" NIL \"" + std::string(600, 'b') +
             "\" \"example.org\")(NIL NIL \"x\" \"y\")) "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list.substr(0, 40));
        EXPECT_EQ(staged([&](FetchStage* st) { return fetch_write_addresses(st, row.list); }), row.expect);
    }
}

TEST_F(FetchTest, EnvelopeFieldsAreWholeAndUnfolded) {
    std::string to;
    for (int i = 0; i < 60; ++i)
        to += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@example.org";
    const std::string subject(400, 's');
    const std::string id = "<" + std::string(200, 'i') + "@example.org>";
    const std::string text =
        "Date: Tue, 05 Mar 2024 14:03:09 +0100\r\n"
        "Subject: first\r\n"
        "Subject: " +
        subject +
        "\r\n"
        " folded \"part\"\r\n"
        "From: Ann <ann@example.org>\r\n"
        "To: " +
        to +
        "\r\n"
        "Cc: Caf\xC3\xA9 <cafe@example.org>\r\n"
        "In-Reply-To: <x@y>\r\n"
        "Message-ID: " +
        id +
        "\r\n"
        "\r\n"
        "Subject: not a header line\r\n";
    Session& c = with_messages({text});
    FetchResponse r = one(fetch(c, "a FETCH 1 ENVELOPE"));
    const Val* env = r.get("ENVELOPE");
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(env->items.size(), 10u);
    EXPECT_EQ(env->items[0].text, "Tue, 05 Mar 2024 14:03:09 +0100");
    EXPECT_EQ(env->items[1].text, subject + " folded \"part\"");
    EXPECT_EQ(env->items[2].items.size(), 1u);               // from
    EXPECT_EQ(env->items[3].items[0].items[2].text, "ann");  // sender defaults to from
    EXPECT_EQ(env->items[4].items[0].items[3].text, "example.org");
    ASSERT_EQ(env->items[5].items.size(), 60u);  // to, all of it
    EXPECT_EQ(env->items[5].items[59].items[2].text, "user59");
    EXPECT_TRUE(env->items[6].items[0].items[0].literal);  // an 8-bit name is a literal
    EXPECT_EQ(env->items[6].items[0].items[0].text, "Caf\xC3\xA9");
    EXPECT_EQ(env->items[7].kind, Val::NIL);  // bcc
    EXPECT_EQ(env->items[8].text, "<x@y>");
    EXPECT_EQ(env->items[9].text, id);
}

// ---- texts and sections ----

TEST_F(FetchTest, TextsAndSectionsAreByteExact) {
    const std::vector<std::string> names = {"long_lines.eml", "nul_bytes.eml", "header_only.eml",
                                            "plain.eml"};
    std::vector<std::string> texts;
    for (const auto& n : names) texts.push_back(corpus(n));
    Session& c = with_messages(texts);
    for (uint32_t seq = 1; seq <= names.size(); ++seq) {
        SCOPED_TRACE(names[seq - 1]);
        const std::string file = stored(c, seq);
        ASSERT_FALSE(file.empty());
        const size_t blank = file.find("\r\n\r\n");
        const std::string header = blank == std::string::npos ? file : file.substr(0, blank + 4);
        const std::string body = blank == std::string::npos ? "" : file.substr(blank + 4);
        const std::string s = std::to_string(seq);
        FetchResponse r = one(fetch(c, "a FETCH " + s +
                                           " (RFC822 RFC822.HEADER RFC822.TEXT BODY.PEEK[] BODY.PEEK[HEADER] "
                                           "BODY.PEEK[TEXT] RFC822.SIZE)"));
        ASSERT_NE(r.get("RFC822"), nullptr);
        EXPECT_EQ(r.get("RFC822")->text, file);
        EXPECT_EQ(r.get("BODY[]")->text, file);
        EXPECT_EQ(r.get("RFC822.HEADER")->text, header);
        EXPECT_EQ(r.get("BODY[HEADER]")->text, header);
        EXPECT_EQ(r.get("BODY[TEXT]")->text, body);
        if (body.empty()) {
            EXPECT_EQ(r.get("RFC822.TEXT")->kind, Val::NIL);
        } else {
            EXPECT_EQ(r.get("RFC822.TEXT")->text, body);
        }
        EXPECT_EQ(r.get("RFC822.SIZE")->text, std::to_string(file.size()));
    }
}

TEST_F(FetchTest, SectionsPartialsAndHeaderFields) {
    Session& c = with_messages({corpus("rfc822_in_multipart.eml"), corpus("folded_header.eml"), SIMPLE});
    const std::string file = stored(c, 1);
    const std::string simple = stored(c, 3);

    // MIME, HEADER and TEXT of a part: slices of the stored message found through the part list.
    FetchResponse r =
        one(fetch(c,
                  "a FETCH 1 (BODY.PEEK[2] BODY.PEEK[2.MIME] BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT] "
                  "BODY.PEEK[1])"));
    const std::string part2 = r.get("BODY[2]")->text;
    const std::string mime2 = r.get("BODY[2.MIME]")->text;
    ASSERT_FALSE(part2.empty());
    EXPECT_NE(file.find(mime2 + part2 + "\r\n--"),
              std::string::npos);  // header, then body up to the line end
    EXPECT_EQ(mime2.substr(mime2.size() - 4), "\r\n\r\n");
    const size_t blank = part2.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(r.get("BODY[2.HEADER]")->text, part2.substr(0, blank + 4));
    EXPECT_EQ(r.get("BODY[2.TEXT]")->text, part2.substr(blank + 4));

    struct Row {
        std::string items, name, expect;
    } rows[] = {
        {"BODY.PEEK[]<0.10>", "BODY[]<0>", simple.substr(0, 10)},
        {"BODY.PEEK[]<5.7>", "BODY[]<5>", simple.substr(5, 7)},
        {"BODY.PEEK[]<10>", "BODY[]", simple},
        {"BODY.PEEK[]<5.0>", "BODY[]", simple},
        {"BODY.PEEK[]<40.1000>", "BODY[]<40>", simple.substr(40)},
        {"BODY.PEEK[]<100000.10>", "BODY[]<100000>", ""},
        {"BODY.PEEK[]<99999999999.10>", "BODY[]<4294967295>", ""},  // unsigned, held at its largest
        {"BODY.PEEK[TEXT]<2.3>", "BODY[TEXT]<2>", "dy "},
        {"BODY.PEEK[1]", "BODY[1]", "body line\r\n"},  // no MIME structure: the body
        {"BODY.PEEK[MIME]", "BODY[]", ""},             // MIME without a number names nothing
        {"BODY.PEEK[FOO]", "BODY[]", ""},
        {"BODY.PEEK[HEADER.FIELDS (SUBJECT from)]", "BODY[HEADER.FIELDS (SUBJECT from)]",
         "From: a@example.org\r\nSubject: s\r\n\r\n"},
        {"BODY.PEEK[HEADER.FIELDS.NOT (From)]", "BODY[HEADER.FIELDS.NOT (From)]", "Subject: s\r\n\r\n"},
        {"BODY.PEEK[HEADER.FIELDS (X-None)]<0.1>", "BODY[HEADER.FIELDS (X-None)]<0>", "\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        FetchResponse f = one(fetch(c, "a FETCH 3 " + row.items));
        ASSERT_EQ(f.items.size(), 1u);
        EXPECT_EQ(f.items[0].first, row.name);
        EXPECT_EQ(f.items[0].second.text, row.expect);
    }

    // Continuation lines go with their field; names are matched whole, without regard to case; the fields
    // come in the header's order.
    FetchResponse h = one(fetch(c, "a FETCH 2 BODY.PEEK[HEADER.FIELDS (to SUBJECT)]"));
    const std::string folded = stored(c, 2);
    std::string expect;
    bool keep = false;
    for (size_t at = 0; at < folded.size();) {
        const size_t end = folded.find("\r\n", at) + 2;
        const std::string line = folded.substr(at, end - at);
        at = end;
        if (line == "\r\n") break;
        if (line[0] != ' ' && line[0] != '\t') {
            const std::string name = line.substr(0, line.find(':'));
            keep = strcasecmp(name.c_str(), "To") == 0 || strcasecmp(name.c_str(), "Subject") == 0;
        }
        if (keep) expect += line;
    }
    EXPECT_NE(expect.find("\r\n "), std::string::npos);  // the corpus folds these fields
    EXPECT_EQ(h.get("BODY[HEADER.FIELDS (to SUBJECT)]")->text, expect + "\r\n");
}

TEST_F(FetchTest, SectionErrorsEndTheCommandWithTheirCode) {
    Session& c = with_messages({corpus("multipart_mixed.eml"), SIMPLE});
    struct Row {
        std::string items;
        int code;
    } rows[] = {
        {"BODY.PEEK[9]", 6},
        {"BODY.PEEK[1.9.9]", 6},
        {"BODY.PEEK[HEADER.FIELDS (From", 8},
        {"BODY.PEEK[HEADER.FIELDS (From]", 9},
        {"BODY.PEEK", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        const std::string code = std::to_string(row.code);
        // The first message fails: nothing of it is sent and the walk ends there.
        EXPECT_EQ(fetch(c, "a FETCH 1:2 FLAGS " + row.items, 0),
                  "* NO Error " + code + " processing FETCH command.\r\na NO Error " + code +
                      " processing FETCH command.\r\n");
    }
    // Messages sent before the failing one stay sent.
    const std::string out = fetch(c, "a FETCH 1:2 (BODY.PEEK[3])", 0);
    EXPECT_EQ(out.rfind("* 1 FETCH (BODY[3] {", 0), 0u) << out;
    const std::string tail =
        ")\r\n* NO Error 6 processing FETCH command.\r\na NO Error 6 processing FETCH command.\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// ---- \Seen ----

TEST_F(FetchTest, ImplicitSeenAfterTheResponseAndNeverReadOnly) {
    struct Row {
        const char* items;
        bool seen;
    } rows[] = {
        {"BODY[]", true},       {"BODY[TEXT]<0.1>", true}, {"RFC822", true},
        {"RFC822.TEXT", true},  {"BODY.PEEK[]", false},    {"RFC822.HEADER", false},
        {"BODY[HEADER]", true}, {"BODYSTRUCTURE", false},  {"ENVELOPE", false},
    };
    Session& c = with_messages({SIMPLE});
    Message* m = imap_msg_by_seq(&c.s, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        m->host_flags &= ~HOST_FLAG_SEEN;
        const std::string out = fetch(c, std::string("a FETCH 1 ") + row.items);
        EXPECT_EQ((m->host_flags & HOST_FLAG_SEEN) != 0, row.seen);
        const size_t notice = out.find("* 1 FETCH (FLAGS (\\SEEN))\r\n");
        EXPECT_EQ(notice != std::string::npos, row.seen) << out;
        if (row.seen) {
            EXPECT_LT(out.find(")\r\n"), notice);  // after the message's response
        }
        EXPECT_EQ(out.substr(out.size() - 22), "a OK FETCH complete.\r\n");
    }
    // Another session on the mailbox hears of the change at its next point of delivery.
    Session& other = open_session();
    ASSERT_EQ(run(other, "s SELECT INBOX"), 1);
    other.output();
    m->host_flags &= ~HOST_FLAG_SEEN;
    fetch(c, "a FETCH 1 BODY[]");
    EXPECT_EQ(fetch(other, "b NOOP"), "* 1 FETCH (FLAGS (\\SEEN))\r\nb OK NOOP complete.\r\n");

    // Already seen: nothing stored, nothing announced.
    m->host_flags |= HOST_FLAG_SEEN;
    const std::string again = fetch(c, "a FETCH 1 BODY[]");
    EXPECT_EQ(again.find("FLAGS"), std::string::npos);

    // A read-only session never sets \Seen.
    m->host_flags &= ~HOST_FLAG_SEEN;
    ASSERT_EQ(g_host->host_msg_save(m), 1);
    Session& ro = open_session();
    ASSERT_EQ(run(ro, "s EXAMINE INBOX"), 1);
    ro.output();
    Message* mr = imap_msg_by_seq(&ro.s, 1);
    for (const char* items : {"BODY[]", "RFC822", "RFC822.TEXT", "BODY[1]"}) {
        SCOPED_TRACE(items);
        const std::string out = fetch(ro, std::string("a FETCH 1 ") + items);
        EXPECT_EQ(out.find("\\SEEN"), std::string::npos) << out;
        EXPECT_EQ(mr->host_flags & HOST_FLAG_SEEN, 0u);
    }
}

// ---- structures ----

TEST_F(FetchTest, BodyStructureShapes) {
    Session& c =
        with_messages({corpus("plain.eml"), corpus("multipart_no_boundary.eml"), corpus("long_subtype.eml"),
                       corpus("quotes_params.eml"), corpus("rfc822_in_multipart.eml")});
    const std::string plain = stored(c, 1);
    const size_t body = plain.size() - (plain.find("\r\n\r\n") + 4);
    const std::string lines =
        std::to_string(std::count(plain.begin() + static_cast<long>(plain.size() - body), plain.end(), '\n'));
    EXPECT_EQ(fetch(c, "a FETCH 1 (BODY BODYSTRUCTURE)"),
              "* 1 FETCH (BODY (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" " + std::to_string(body) + " " +
                  lines + ") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" " + std::to_string(body) +
                  " " + lines + " NIL NIL NIL))\r\na OK FETCH complete.\r\n");

    // A structure that cannot be built: one TEXT/PLAIN part, never "()" nor a multipart without parts.
    FetchResponse nb = one(fetch(c, "a FETCH 2 BODYSTRUCTURE"));
    const Val* s2 = nb.get("BODYSTRUCTURE");
    ASSERT_NE(s2, nullptr);
    ASSERT_GE(s2->items.size(), 7u);
    EXPECT_EQ(strcasecmp(s2->items[0].text.c_str(), "TEXT"), 0);
    EXPECT_EQ(strcasecmp(s2->items[1].text.c_str(), "PLAIN"), 0);

    // Long fields are not cut.
    const std::string ls = fetch(c, "a FETCH 3 BODYSTRUCTURE");
    const std::string file3 = stored(c, 3);
    size_t at = file3.find("application/");
    ASSERT_NE(at, std::string::npos);
    size_t end = file3.find_first_of(";\r \t", at);
    const std::string subtype = file3.substr(at + 12, end - at - 12);
    EXPECT_GT(subtype.size(), 50u);
    EXPECT_NE(ls.find("\"" + subtype + "\""), std::string::npos) << ls;

    // Quotes and backslashes are escaped in quoted strings and read back as written.
    FetchResponse q = one(fetch(c, "a FETCH 4 (BODYSTRUCTURE ENVELOPE)"));
    const Val* qs = q.get("BODYSTRUCTURE");
    ASSERT_NE(qs, nullptr);
    ASSERT_GE(qs->items.size(), 4u);
    const Val& first = qs->items[0];
    ASSERT_GE(first.items.size(), 5u);
    ASSERT_EQ(first.items[2].items.size(), 4u);
    EXPECT_EQ(first.items[2].items[3].text, "a \"quoted\" name.txt");
    EXPECT_EQ(first.items[4].text, "a \"quoted\" description with a \\ backslash");
    EXPECT_EQ(qs->items[1].items[2].items[1].text, "C:\\dir\\file.bin");
    EXPECT_EQ(qs->items[3].items[1].text, "=_quoted boundary:+,-./?=");
    EXPECT_EQ(q.get("ENVELOPE")->items[1].text, "Quotes and backslashes \"inside\" \\ the subject");
    EXPECT_EQ(q.get("ENVELOPE")->items[2].items[0].items[0].text, "Doe, John \"JD\"");

    // MESSAGE/RFC822 parts carry the enclosed envelope and structure.
    FetchResponse m = one(fetch(c, "a FETCH 5 BODYSTRUCTURE"));
    const Val* top = m.get("BODYSTRUCTURE");
    ASSERT_NE(top, nullptr);
    const Val* msg = nullptr;
    for (const Val& v : top->items)
        if (v.kind == Val::LIST && !v.items.empty() && strcasecmp(v.items[0].text.c_str(), "MESSAGE") == 0)
            msg = &v;
    ASSERT_NE(msg, nullptr) << fetch(c, "a FETCH 5 BODYSTRUCTURE");
    ASSERT_GE(msg->items.size(), 10u);
    EXPECT_EQ(msg->items[7].kind, Val::LIST);  // envelope
    EXPECT_EQ(msg->items[7].items.size(), 10u);
    EXPECT_EQ(msg->items[8].kind, Val::LIST);  // body
}

TEST_F(FetchTest, MessageThatCannotBeOpened) {
    Session& c = with_messages({SIMPLE, SIMPLE});
    Message* m = imap_msg_by_seq(&c.s, 1);
    ASSERT_EQ(std::remove((folder_dir(c.s.folder) + "/" + m->file_name).c_str()), 0);
    const std::string size = std::to_string(m->size);
    EXPECT_EQ(fetch(c, "a FETCH 1 (FLAGS BODYSTRUCTURE)"),
              "* 1 FETCH (FLAGS () BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" " + size +
                  " 0 NIL NIL NIL))\r\na OK FETCH complete.\r\n");
    struct Row {
        const char* items;
        int code;
    } rows[] = {{"ENVELOPE", 1}, {"RFC822", 2}, {"RFC822.HEADER", 2}, {"BODY.PEEK[]", 99}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        const std::string code = std::to_string(row.code);
        EXPECT_EQ(fetch(c, std::string("a FETCH 1:2 ") + row.items, 0),
                  "* NO Error " + code + " processing FETCH command.\r\na NO Error " + code +
                      " processing FETCH command.\r\n");
    }
    EXPECT_EQ(m->host_flags & HOST_FLAG_SEEN, 0u);
}

// ---- staging ----

TEST_F(FetchTest, SmallResponsesStayInMemoryLargeOnesUseATemporaryFile) {
    std::string big = "From: a@example.org\r\nSubject: big\r\n\r\n";
    while (big.size() < 3 * FETCH_MEMORY_MAX) big += std::string(76, 'b') + "\r\n";
    Session& c = with_messages({big});
    const std::string file = stored(c, 1);

    FetchResponse small =
        one(fetch(c, "a FETCH 1 (FLAGS ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER] BODY.PEEK[]<0.100>)"));
    EXPECT_EQ(small.get("BODY[]<0>")->text, file.substr(0, 100));
    EXPECT_EQ(g_temp_files.load(), 0);

    // One open of the message serves the whole item list.
    g_opens = 0;
    one(fetch(c,
              "a FETCH 1 (ENVELOPE BODY BODYSTRUCTURE RFC822.HEADER BODY.PEEK[1]<0.10> "
              "BODY.PEEK[HEADER.FIELDS (From)])"));
    EXPECT_EQ(g_opens.load(), 1);
    EXPECT_EQ(g_temp_files.load(), 0);

    // A message's literals go from the message to the connection: the whole text is never staged.
    FetchResponse whole = one(fetch(c, "a FETCH 1 (BODY.PEEK[] RFC822.HEADER BODY.PEEK[TEXT])"));
    const size_t body = file.find("\r\n\r\n") + 4;
    EXPECT_EQ(whole.get("BODY[]")->text, file);
    EXPECT_EQ(whole.get("RFC822.HEADER")->text, file.substr(0, body));
    EXPECT_EQ(whole.get("BODY[TEXT]")->text, file.substr(body));
    EXPECT_EQ(g_temp_files.load(), 0);

    // Past the literals a response can refer to, the next one is staged: a large one in a temporary file.
    std::string many = "a FETCH 1 (";
    std::string want = "* 1 FETCH (";
    for (int i = 0; i <= FETCH_SPAN_MAX; ++i) {
        many += i > 0 ? " BODY.PEEK[]" : "BODY.PEEK[]";
        want += (i > 0 ? " BODY[] {" : "BODY[] {") + std::to_string(file.size()) + "}\r\n" + file;
    }
    EXPECT_EQ(fetch(c, many + ")"), want + ")\r\na OK FETCH complete.\r\n");
    EXPECT_EQ(g_temp_files.load(), 1);
    // The temporary file is gone afterwards.
    EXPECT_EQ(temp_files_left(), 0u);

    // No temporary file to be had: the message fails with code 10 and nothing of it is sent.
    g_refuse_temp = true;
    EXPECT_EQ(fetch(c, many + " FLAGS)", 0),
              "* NO Error 10 processing FETCH command.\r\na NO Error 10 processing FETCH command.\r\n");
    EXPECT_EQ(fetch(c, "a FETCH 1 FLAGS"), "* 1 FETCH (FLAGS ())\r\na OK FETCH complete.\r\n");
}

// A message that gives fewer bytes while its literal is sent than it measured when the literal was counted
// (its file cut under the open handle), read here (a small one) or sent straight from its file (a large
// one): the count is out already, so the connection ends, and the operator is told which session and
// message.
TEST_F(FetchTest, AMessageCutWhileItsLiteralIsSentEndsTheConnection) {
    std::string big = "From: a@example.org\r\nSubject: big\r\n\r\n";
    while (big.size() < 4 * FETCH_SPAN_DIRECT_MIN) big += std::string(76, 'b') + "\r\n";
    for (const std::string& text : {SIMPLE, big}) {
        SCOPED_TRACE(text.size());
        reset_mail();
        Session& c = with_messages({text, SIMPLE});
        stw_history_reset();
        const bool direct = text.size() >= FETCH_SPAN_DIRECT_MIN;
        g_reads_end = !direct;
        if (direct) g_cut_file = folder_dir(c.s.folder) + "/" + imap_msg_by_seq(&c.s, 1)->file_name;
        const std::string head = "* 1 FETCH (FLAGS () BODY[] {" + std::to_string(text.size()) + "}\r\n";
        const std::string out = fetch(c, "a FETCH 1:2 (FLAGS BODY.PEEK[])", -1);
        EXPECT_EQ(out, head + (direct ? text.substr(0, text.size() / 2) : ""));
        g_reads_end = false;
        g_cut_file.clear();
        std::string history;
        {
            DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
            for (ListNode* n = stw_history.head; n != nullptr; n = n->next)
                history += static_cast<const char*>(n->data);
        }
        EXPECT_NE(history.find("Session of alice from 127.0.0.1 ended: message 1 could not be read while "
                               "it was sent"),
                  std::string::npos)
            << history;
        stw_history_reset();
    }
}

TEST_F(FetchTest, AStageUsedAgainHoldsOnlyItsNewText) {
    const std::string big(FETCH_MEMORY_MAX + 100, 'b');
    const std::string near(FETCH_MEMORY_MAX - 10, 'm');
    const std::vector<std::string> texts = {big, "short", near, "x" + big + "y", "", near + big, "z"};
    FetchStage st{};
    auto read_back = [&st] {
        std::string out(fetch_stage_length(&st), '\0');
        st.moved = 1;
        strm_seek(st.stream, 0, STRM_SEEK_SET);
        if (!out.empty()) strm_read(st.stream, &out[0], out.size());
        return out;
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        ASSERT_EQ(fetch_stage_reset(&st), 1);
        // In two writes, so that the move to the file can come in the middle of the text.
        const size_t half = text.size() / 2;
        ASSERT_EQ(fetch_stage_write(&st, text.data(), half), 1);
        ASSERT_EQ(fetch_stage_write(&st, text.data() + half, text.size() - half), 1);
        EXPECT_EQ(read_back(), text);
        // A write after a read goes to the end of this text.
        ASSERT_EQ(fetch_stage_write(&st, "!", 1), 1);
        EXPECT_EQ(read_back(), text + "!");
    }
    // A text known to pass the limit moves to the file before its bytes come; one that fits stays.
    ASSERT_EQ(fetch_stage_reset(&st), 1);
    ASSERT_EQ(fetch_stage_write(&st, "head", 4), 1);
    ASSERT_EQ(fetch_stage_expect(&st, 10), 1);
    EXPECT_EQ(st.in_file, 0);
    ASSERT_EQ(fetch_stage_expect(&st, FETCH_MEMORY_MAX), 1);
    EXPECT_EQ(st.in_file, 1);
    EXPECT_EQ(read_back(), "head");
    EXPECT_EQ(g_temp_files.load(), 1);
    fetch_stage_close(&st);
    fetch_stage_close(&st);  // harmless twice
    EXPECT_EQ(temp_files_left(), 0u);
}

// Large, small and nearly large messages in one command: every response is the message's own bytes.
TEST_F(FetchTest, LargeAndSmallMessagesInOneCommandAreEachWhole) {
    std::string big = "From: a@example.org\r\nSubject: big\r\n\r\n";
    while (big.size() < 2 * FETCH_MEMORY_MAX) big += std::string(76, 'b') + "\r\n";
    std::string bigger = "From: a@example.org\r\nSubject: bigger\r\n\r\n";
    while (bigger.size() < 3 * FETCH_MEMORY_MAX) bigger += std::string(70, 'c') + "\r\n";
    // A response that stays in memory just below the limit, before one that moves to the file.
    std::string near = "From: a@example.org\r\nSubject: near\r\n\r\n";
    near += std::string(FETCH_MEMORY_MAX - 100 - near.size(), 'n');
    Session& c = with_messages({big, near, bigger, SIMPLE, big});
    std::vector<FetchResponse> f;
    std::vector<std::string> lines;
    ASSERT_TRUE(parse_output(fetch(c, "a FETCH 1:5 (BODY.PEEK[] RFC822.SIZE)"), &f, &lines));
    ASSERT_EQ(f.size(), 5u);
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        SCOPED_TRACE(seq);
        const std::string file = stored(c, seq);
        ASSERT_NE(f[seq - 1].get("BODY[]"), nullptr);
        EXPECT_EQ(f[seq - 1].get("BODY[]")->text, file);
        EXPECT_EQ(f[seq - 1].get("RFC822.SIZE")->text, std::to_string(file.size()));
    }
    EXPECT_EQ(lines, std::vector<std::string>{"a OK FETCH complete."});
}

// Partial ranges whose responses end just below, at and just past the memory limit, in one command with
// messages that move to the file: every literal's count is its bytes, each the message's own.
TEST_F(FetchTest, PartialRangesAroundTheMemoryLimitAreExact) {
    std::string big = "From: a@example.org\r\nSubject: big\r\n\r\n";
    for (int i = 0; big.size() < 3 * FETCH_MEMORY_MAX; ++i)
        big += std::to_string(i) + std::string(70, 'p') + "\r\n";
    big += std::string("nul\0byte\r\n", 10);
    Session& c = with_messages({big, big, "\r\n", std::string("A: b\r\n\r\n\0\0\r\n", 12)});
    const std::string file = stored(c, 1);
    ASSERT_EQ(file, stored(c, 2));
    // The bytes around a literal of `n` bytes in "* 1 FETCH (BODY[]<o> {n}\r\n...)\r\n".
    auto overhead = [](uint32_t seq, uint64_t origin, uint64_t n) {
        return std::string("* " + std::to_string(seq) + " FETCH (BODY[]<" + std::to_string(origin) + "> {" +
                           std::to_string(n) + "}\r\n)\r\n")
            .size();
    };
    for (uint64_t origin :
         {uint64_t{0}, uint64_t{1}, uint64_t{FETCH_MEMORY_MAX - 1}, uint64_t{FETCH_MEMORY_MAX}}) {
        for (int delta : {-1, 0, 1}) {
            const uint64_t n = FETCH_MEMORY_MAX - overhead(1, origin, FETCH_MEMORY_MAX) + delta;
            SCOPED_TRACE(std::to_string(origin) + " " + std::to_string(delta));
            const std::string range = "<" + std::to_string(origin) + "." + std::to_string(n) + ">";
            const std::string out = fetch(c, "a FETCH 1:4 (BODY.PEEK[]" + range + ")");
            std::vector<FetchResponse> f;
            std::vector<std::string> lines;
            ASSERT_TRUE(parse_output(out, &f, &lines)) << out.substr(0, 200);
            ASSERT_EQ(f.size(), 4u);
            const std::string first = "* 1 FETCH (BODY[]<" + std::to_string(origin) + "> {" +
                                      std::to_string(n) + "}\r\n" + file.substr(origin, n) + ")\r\n";
            EXPECT_EQ(out.substr(0, first.size()), first);
            EXPECT_EQ(static_cast<int64_t>(first.size()) - FETCH_MEMORY_MAX, delta);
            for (uint32_t seq = 1; seq <= 4; ++seq) {
                const std::string s = stored(c, seq);
                const std::string want = origin < s.size() ? s.substr(origin, n) : "";
                ASSERT_NE(f[seq - 1].get("BODY[]<" + std::to_string(origin) + ">"), nullptr) << seq;
                EXPECT_EQ(f[seq - 1].get("BODY[]<" + std::to_string(origin) + ">")->text, want) << seq;
            }
            EXPECT_EQ(lines, std::vector<std::string>{"a OK FETCH complete."});
        }
    }
    // Whole texts of a message of nothing but its blank line and of one that holds NUL bytes.
    EXPECT_EQ(fetch(c, "a FETCH 3 (BODY.PEEK[] BODY.PEEK[TEXT] RFC822.SIZE)"),
              "* 3 FETCH (BODY[] {2}\r\n\r\n BODY[TEXT] {0}\r\n RFC822.SIZE 2)\r\n"
              "a OK FETCH complete.\r\n");
    const std::string nul = stored(c, 4);
    EXPECT_EQ(fetch(c, "a FETCH 4 (BODY.PEEK[] BODY.PEEK[TEXT])"),
              "* 4 FETCH (BODY[] {" + std::to_string(nul.size()) + "}\r\n" + nul + " BODY[TEXT] {4}\r\n" +
                  std::string("\0\0\r\n", 4) + ")\r\na OK FETCH complete.\r\n");
    EXPECT_EQ(temp_files_left(), 0u);
}

// The stage and its temporary file go on every way out of the walk: a fault thrown by a host slot after a
// large message, and a connection lost while a large response is sent.
TEST_F(FetchTest, NoTemporaryFileOutlivesAFaultOrALostConnection) {
    std::string big = "From: a@example.org\r\nSubject: big\r\n\r\n";
    while (big.size() < 2 * FETCH_MEMORY_MAX) big += std::string(76, 'b') + "\r\n";
    Session& c = with_messages({big, big});
    // More literals than a response refers to: the last one is staged, in a temporary file.
    std::string items = "(BODY.PEEK[]";
    for (int i = 0; i < FETCH_SPAN_MAX; ++i) items += " BODY.PEEK[]";
    items += ")";
    g_opens = 0;
    g_fault_at_open = 2;
    EXPECT_NE(fetch(c, "a FETCH 1:2 " + items, -1).find("\r\n* Internal error - terminating connection.\r\n"),
              std::string::npos);
    EXPECT_EQ(c.s.state, SESS_STATE_CLOSING);
    EXPECT_EQ(g_temp_files.load(), 1);
    EXPECT_EQ(temp_files_left(), 0u);
    g_fault_at_open = 0;
    c.s.state = SESS_STATE_SELECTED;  // the thread would end the session; the lost connection is next

    tcp_abort(c.conn);
    EXPECT_EQ(fetch(c, "a FETCH 1:2 " + items, -1), "<write failed>");
    EXPECT_EQ(temp_files_left(), 0u);
}

// ---- the invariants on the whole corpus ----

// Walks a body structure, numbering parts as IMAP does, and calls `leaf` with each numbered part.
void walk_structure(const Val& body, const std::string& number,
                    const std::function<void(const std::string&, const Val&)>& visit) {
    if (body.kind != Val::LIST || body.items.empty()) {
        ADD_FAILURE() << "malformed body at " << number;
        return;
    }
    if (body.items[0].kind == Val::LIST) {  // multipart: parts, then the subtype
        int k = 0;
        for (const Val& v : body.items) {
            if (v.kind != Val::LIST) break;
            ++k;
            walk_structure(v, number.empty() ? std::to_string(k) : number + "." + std::to_string(k), visit);
        }
        EXPECT_GT(k, 0) << "a multipart without parts at " << number;
        return;
    }
    const std::string n = number.empty() ? "1" : number;
    visit(n, body);
    if (body.items.size() > 8 && strcasecmp(body.items[0].text.c_str(), "MESSAGE") == 0 &&
        strcasecmp(body.items[1].text.c_str(), "RFC822") == 0) {
        const Val& inner = body.items[8];
        // The enclosed message's parts are numbered below this part; a single part is n.1.
        if (!inner.items.empty() && inner.items[0].kind == Val::LIST) {
            walk_structure(inner, n, visit);
        } else {
            walk_structure(inner, n + ".1", visit);
        }
    }
}

uint64_t line_count(const std::string& s) {
    uint64_t n = static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n'));
    if (!s.empty() && s.back() != '\n') ++n;
    return n;
}

TEST_F(FetchTest, CorpusInvariants) {
    const std::vector<std::string> names = corpus_files();
    ASSERT_GE(names.size(), 10u) << corpus_dir();
    std::vector<std::string> texts;
    for (const auto& n : names) texts.push_back(corpus(n));
    Session& c = with_messages(texts, true);
    for (uint32_t seq = 1; seq <= names.size(); ++seq) {
        SCOPED_TRACE(names[seq - 1]);
        const std::string s = std::to_string(seq);
        const std::string out =
            fetch(c, "a FETCH " + s + " (RFC822.SIZE BODY[] BODYSTRUCTURE BODY ENVELOPE)");
        std::vector<FetchResponse> f;
        std::vector<std::string> lines;
        // Every literal's count is the bytes after it: the whole output parses.
        ASSERT_TRUE(parse_output(out, &f, &lines)) << out.substr(0, 300);
        ASSERT_EQ(f.size(), 1u);
        const FetchResponse& r = f[0];
        const std::string file = stored(c, seq);
        EXPECT_EQ(file, texts[seq - 1]);
        EXPECT_EQ(r.get("BODY[]")->text, file);  // byte for byte: no cut or split lines, NUL bytes kept
        EXPECT_EQ(r.get("RFC822.SIZE")->text, std::to_string(r.get("BODY[]")->text.size()));
        ASSERT_EQ(r.get("ENVELOPE")->items.size(), 10u);

        // Each part's size equals the length of its BODY[n]; a text part's lines are its LF count.
        std::vector<std::pair<std::string, Val>> parts;
        walk_structure(*r.get("BODYSTRUCTURE"), "",
                       [&](const std::string& n, const Val& v) { parts.emplace_back(n, v); });
        ASSERT_FALSE(parts.empty());
        for (const auto& [number, part] : parts) {
            SCOPED_TRACE(number);
            ASSERT_GE(part.items.size(), 7u);
            FetchResponse b = one(fetch(c, "a FETCH " + s + " BODY.PEEK[" + number + "]"));
            const Val* bytes = b.get("BODY[" + number + "]");
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(part.items[6].text, std::to_string(bytes->text.size()));
            const bool text = strcasecmp(part.items[0].text.c_str(), "TEXT") == 0;
            const bool message = strcasecmp(part.items[0].text.c_str(), "MESSAGE") == 0 &&
                                 strcasecmp(part.items[1].text.c_str(), "RFC822") == 0;
            if (text || message) {
                const size_t at = text ? 7 : 9;
                ASSERT_GT(part.items.size(), at);
                EXPECT_EQ(part.items[at].text, std::to_string(line_count(bytes->text)));
            }
            EXPECT_NE(file.find(bytes->text), std::string::npos);
        }
    }
    // EXAMINE: nothing was marked seen.
    for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next)
        EXPECT_EQ(static_cast<Message*>(n->data)->host_flags & HOST_FLAG_SEEN, 0u);
}

}  // namespace
