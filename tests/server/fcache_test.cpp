// The message-structure cache through FETCH over a real host root and loopback sessions: a second FETCH of
// ENVELOPE, BODY, BODYSTRUCTURE and the whole header writes the same bytes without opening a message, for
// the same session and for another session of the user; SEARCH of the kept header fields the same; the
// saved file serves a fresh start and is written after the store lock; a damaged or foreign file is not
// used (the texts are made again, the damage logged); a text above the bounds is not kept.
#include "server/mail/fcache.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_session.h"
#include "core/list.h"
#include "host/store.h"
#include "server/mail/uidmap.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"

namespace {

using cmdtest::Client;

std::atomic<int> g_opens{0};
int (*g_real_open)(Message*, int) = nullptr;

MessageHandle counting_open(Message* message, int mode) {
    g_opens.fetch_add(1);
    return g_real_open(message, mode);
}

const char* const MESSAGES[] = {
    "From: Ann <ann@example.org>\r\nTo: bob@example.org, \"C. Dee\" <cd@example.net>\r\nSubject: plain\r\n"
    "Date: Mon, 7 Dec 2026 10:00:00 +0100\r\nMessage-ID: <1@example.org>\r\n\r\nbody\r\n",
    "From: x@example.org\r\nSubject: =?utf-8?q?mixed?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npre\r\n--b1\r\nContent-Type: text/plain; "
    "charset=us-ascii\r\n\r\none\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\nFrom: in@example.org\r\n"
    "Subject: inner\r\n\r\ninner body\r\n--b1--\r\n",
    "Subject: no from\r\n\r\n\r\n",
};

class FcacheTest : public cmdtest::CmdTest {
protected:
    void SetUp() override {
        CmdTest::SetUp();
        fcache_clear();
        g_real_open = g_host->host_msg_open;
        g_host->host_msg_open = counting_open;
    }
    void TearDown() override {
        g_host->host_msg_open = g_real_open;
        fcache_clear();
        CmdTest::TearDown();
    }

    static void deliver(const std::string& text) {
        char err[128] = "";
        FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(store_deliver("alice", "INBOX", in, err, sizeof err), 1) << err;
        std::fclose(in);
    }
    void deliver_all() {
        for (const char* m : MESSAGES) deliver(m);
    }
    // FETCH output of `line` and the messages it opened.
    std::string fetch(Client& c, const std::string& line, int* opens) {
        g_opens.store(0);
        const std::string out = reply(c, line, 1);
        *opens = g_opens.load();
        return out;
    }
    std::string cache_path(Client& c) {
        char path[UIDMAP_PATH_SIZE];
        EXPECT_EQ(fcache_file_name(c.s.folder, path, sizeof path), 1);
        return path;
    }
    static std::vector<std::string> history() {
        std::vector<std::string> out;
        for (ListNode* n = stw_history.head; n != nullptr; n = n->next)
            out.push_back(static_cast<const char*>(n->data));
        return out;
    }
};

constexpr const char* FETCH_ALL = "A2 FETCH 1:* (ENVELOPE BODY BODYSTRUCTURE)";

TEST_F(FcacheTest, SecondFetchOpensNoMessage) {
    deliver_all();
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    int opens = 0;
    const std::string first = fetch(c, FETCH_ALL, &opens);
    EXPECT_EQ(opens, 3);
    EXPECT_NE(first.find("BODYSTRUCTURE ((\"text\" \"plain\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"inner\""), std::string::npos) << first;  // the enclosed message's envelope

    EXPECT_EQ(fetch(c, FETCH_ALL, &opens), first);
    EXPECT_EQ(opens, 0);
    // Each item alone, and in another order, from the same texts.
    const std::string one = fetch(c, "A3 FETCH 2 (BODYSTRUCTURE ENVELOPE FLAGS)", &opens);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(one.rfind("* 2 FETCH (BODYSTRUCTURE (", 0), 0u) << one;

    // Another session of the user shares the cache.
    Client& other = connect_client();
    ASSERT_EQ(run(other, "B1 EXAMINE INBOX"), 1);
    other.output();
    EXPECT_EQ(fetch(other, FETCH_ALL, &opens), first);
    EXPECT_EQ(opens, 0);

    // The whole header is kept once read; other sections still come from the message.
    const std::string header = fetch(c, "A4 FETCH 1 (BODY.PEEK[HEADER])", &opens);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(fetch(c, "A4 FETCH 1 (BODY.PEEK[HEADER])", &opens), header);
    EXPECT_EQ(opens, 0);
    fetch(c, "A5 FETCH 1 (RFC822.HEADER BODY.PEEK[HEADER]<2.5>)", &opens);
    EXPECT_EQ(opens, 0);
    fetch(c, "A6 FETCH 1 (BODY.PEEK[TEXT])", &opens);
    EXPECT_EQ(opens, 1);
}

// A save keeps the entries of the folder's messages only: an expunged message's texts leave the file and
// memory, the others stay and serve a fresh start.
TEST_F(FcacheTest, SaveDropsTheEntriesOfMessagesThatWent) {
    deliver_all();
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    int opens = 0;
    fetch(c, FETCH_ALL, &opens);
    const std::string path = cache_path(c);
    std::vector<std::string> names;
    Message gone{};
    for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next) {
        names.push_back(static_cast<Message*>(n->data)->file_name);
        if (names.size() == 2) gone = *static_cast<Message*>(n->data);
    }
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names)
        EXPECT_NE(read_file(path).find("E " + name + " "), std::string::npos);

    ASSERT_EQ(run(c, "A3 STORE 2 +FLAGS.SILENT (\\Deleted)"), 1);
    ASSERT_EQ(run(c, "A4 EXPUNGE"), 1);
    deliver("Subject: later\r\n\r\nbody\r\n");
    ASSERT_EQ(run(c, "A5 NOOP"), 1);
    c.output();
    const std::string after = fetch(c, FETCH_ALL, &opens);
    EXPECT_EQ(opens, 1);  // only the new message
    const std::string saved = read_file(path);
    EXPECT_EQ(saved.find("E " + names[1] + " "), std::string::npos) << saved.substr(0, 200);
    EXPECT_NE(saved.find("E " + names[0] + " "), std::string::npos);
    EXPECT_NE(saved.find("E " + names[2] + " "), std::string::npos);
    std::shared_ptr<FcacheFolder> cache = fcache_open(c.s.folder, c.s.uidvalidity);
    std::string text;
    EXPECT_FALSE(fcache_find(cache.get(), &gone, FCACHE_ENVELOPE, &text));
    cache.reset();
    fcache_clear();  // as after a restart
    EXPECT_EQ(fetch(c, FETCH_ALL, &opens), after);
    EXPECT_EQ(opens, 0);
}

// The cache file is written once the command has given the store lock back, never under it.
TEST_F(FcacheTest, SavedFileIsWrittenAfterTheStoreLock) {
    deliver_all();
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    static std::string path;
    static int ends = 0;
    static int written_at_end = 0;
    path = cache_path(c);
    ends = 0;
    written_at_end = 0;
    static void (*real_end)(StoreContext*) = nullptr;
    real_end = g_host->host_store_end;
    g_host->host_store_end = [](StoreContext* store) {
        ++ends;
        if (exists(path)) ++written_at_end;
        real_end(store);
    };
    int opens = 0;
    fetch(c, FETCH_ALL, &opens);
    g_host->host_store_end = real_end;
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(written_at_end, 0);
    EXPECT_TRUE(exists(path));
}

// A fresh start reads the saved file; a damaged file is not used and is logged, one kept for an earlier
// folder of the name (another UIDVALIDITY) is not used either.
TEST_F(FcacheTest, SavedFileServesAFreshStartUnlessDamaged) {
    deliver_all();
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    int opens = 0;
    const std::string first = fetch(c, FETCH_ALL, &opens);
    const std::string path = cache_path(c);
    ASSERT_TRUE(exists(path));
    const std::string saved = read_file(path);

    fcache_clear();  // as after a restart
    EXPECT_EQ(fetch(c, FETCH_ALL, &opens), first);
    EXPECT_EQ(opens, 0);

    const size_t middle = saved.size() / 2;
    const std::string other_validity = "ZZFC 4 123\n" + saved.substr(saved.find('\n') + 1);
    const struct {
        const char* what;
        std::string text;
        bool logged;
    } cases[] = {
        {"a byte changed",
         saved.substr(0, middle) + static_cast<char>(saved[middle] ^ 0x20) + saved.substr(middle + 1), true},
        {"cut short", saved.substr(0, saved.size() - 5), true},
        {"bytes after its end", saved + "E", true},
        {"not a cache file", "V 1\nN 2\n", true},
        {"another UIDVALIDITY", other_validity, false},
        {"an older layout", "ZZFC 3" + saved.substr(6), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        write_file(path, k.text);
        fcache_clear();
        stw_history_reset();
        EXPECT_EQ(fetch(c, FETCH_ALL, &opens), first);
        EXPECT_EQ(opens, 3);
        bool logged = false;
        for (const std::string& line : history()) {
            if (line.find("Message-structure cache") != std::string::npos &&
                line.find("damaged") != std::string::npos)
                logged = true;
        }
        EXPECT_EQ(logged, k.logged);
        EXPECT_EQ(read_file(path), saved);  // made again whole
    }
}

// SEARCH keys of the record and the kept fields are decided from kept lines: the answers of the message
// itself, and a second SEARCH opens no message. Other keys read the message every time.
TEST_F(FcacheTest, SearchOfKeptFieldsOpensNoMessageTheSecondTime) {
    deliver_all();
    deliver("Subject: folded\r\n  across: lines\r\nX-Other: plain\r\nBcc: ann@example.org\r\n\r\nann\r\n");
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    const struct {
        const char* keys;
        const char* found;
        bool kept;  // decided from kept lines
    } cases[] = {
        {"SUBJECT plain", " 1", true},
        {"FROM ann", " 1", true},
        {"TO cd@example.net", " 1", true},
        {"CC x", "", true},
        {"HEADER Message-ID <1@", " 1", true},
        {"OR SUBJECT inner SUBJECT mixed", " 2", true},  // the enclosed message's header is not the header
        {"NOT SUBJECT plain", " 2 3 4", true},
        {"SENTON 7-Dec-2026", " 1", true},
        {"SUBJECT lines", " 4", true},  // the host's line of a folded field
        {"UNSEEN (SUBJECT no)", " 3", true},
        {"SUBJECT plain 1:2", " 1", true},
        {"BODY ann", " 4", false},
        {"TEXT plain", " 1 2 4", false},
        {"BCC ann", " 4", false},
        {"HEADER X-Other plain", " 4", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keys);
        const std::string line = std::string("A2 SEARCH ") + k.keys;
        const std::string expected = std::string("* SEARCH") + k.found + "\r\nA2 OK SEARCH complete.\r\n";
        int opens = 0;
        EXPECT_EQ(fetch(c, line, &opens), expected);
        EXPECT_EQ(fetch(c, line, &opens), expected);
        if (k.kept) {
            EXPECT_EQ(opens, 0);
        } else {
            EXPECT_GT(opens, 0);
        }
    }
}

// The corpus and messages whose header lines test the filter: folding by blanks and tabs, repeated and
// lower-case names, blanks before the colon, a line that is no field (its continuation goes with it), LF
// alone, a header ending at the file's end.
std::vector<std::string> header_messages() {
    std::vector<std::string> out;
    const char* src = std::getenv("ZZ_SOURCE_DIR");
    const std::string dir = std::string(src != nullptr ? src : "..") + "/tests/corpus";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    out.push_back(
        "subject: one\r\n\tfolded by a tab\r\nX-Mid: x\r\nSUBJECT : two\r\n  folded\r\nno field here\r\n"
        " its continuation\r\nFrom:a@example.org\r\nDate: Mon, 7 Dec 2026 10:00:00 +0100\r\ndate: again\r\n"
        "Cc: c@example.org\r\nMessage-Id: <m@x>\r\nTo: t@example.org\r\n\r\nbody\r\nSubject: not header\r\n");
    out.push_back("From: lf@example.org\nSubject: lf only\n to the end\nX-Other: o\n\nbody\n");
    out.push_back("X-First: y\r\nTo: end@example.org\r\nSubject: no blank line");
    return out;
}

// BODY[HEADER.FIELDS] of kept fields writes what the message itself gives (the same list with a name no
// message has reads the message), from the first FETCH on; the second opens no message.
TEST_F(FcacheTest, HeaderFieldsOfKeptFieldsAsTheMessageGivesThem) {
    const std::vector<std::string> messages = header_messages();
    for (const std::string& m : messages) deliver(m);
    const int count = static_cast<int>(messages.size());
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    const struct {
        const char* list;     // the baseline adds X-Zz-Absent before its first ")"
        const char* partial;  // a partial range after the section
    } cases[] = {
        {"(Subject)", ""},           {"(FROM to cc DATE message-id Subject)", ""},
        {"(date Subject DATE)", ""}, {"()", ""},
        {"(\"Cc\" Message-ID)", ""}, {"(subject)", "<0.9>"},
        {"(From To)", "<7.30>"},     {"(To)", "<100000.3>"},
    };
    const std::regex echo("BODY\\[HEADER\\.FIELDS[^\\]]*\\]");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.list);
        std::string baseline = k.list;
        baseline.insert(baseline.find(')'), " X-Zz-Absent");
        fcache_clear();
        std::remove(cache_path(c).c_str());
        int opens = 0;
        const std::string want = std::regex_replace(
            fetch(c, "A2 FETCH 1:* BODY.PEEK[HEADER.FIELDS " + baseline + "]" + k.partial, &opens), echo,
            "BODY[]");
        EXPECT_EQ(opens, count);
        const std::string line =
            std::string("A2 FETCH 1:* BODY.PEEK[HEADER.FIELDS ") + k.list + "]" + k.partial;
        const std::string first = fetch(c, line, &opens);
        EXPECT_EQ(opens, count);
        EXPECT_EQ(std::regex_replace(first, echo, "BODY[]"), want);
        EXPECT_EQ(fetch(c, line, &opens), first);
        EXPECT_EQ(opens, 0);
    }
    // A part's fields and the fields not listed still read the message.
    int opens = 0;
    fetch(c, "A3 FETCH 1:* BODY.PEEK[HEADER.FIELDS.NOT (Subject)]", &opens);
    EXPECT_EQ(opens, count);
    fetch(c, "A3 FETCH 1:* BODY.PEEK[1.HEADER.FIELDS (Subject)]", &opens);
    EXPECT_EQ(opens, count);
}

// A walk with a cursor finds each message's text as a lookup does, in the folder's order, backwards, and
// with entries missing or added between the steps.
TEST_F(FcacheTest, CursorWalksFindWhatLookupsFind) {
    for (int i = 0; i < 12; ++i) deliver("Subject: s" + std::to_string(i) + "\r\n\r\nbody\r\n");
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    int opens = 0;
    fetch(c, "A2 SEARCH SUBJECT s", &opens);
    ASSERT_EQ(opens, 12);
    std::shared_ptr<FcacheFolder> cache = fcache_open(c.s.folder, c.s.uidvalidity);
    ASSERT_NE(cache, nullptr);
    std::vector<Message*> messages;
    for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next)
        messages.push_back(static_cast<Message*>(n->data));
    ASSERT_EQ(messages.size(), 12u);
    auto copy = [](void* arg, const std::string& text) { *static_cast<std::string*>(arg) = text; };
    // `during(i)` runs before the i-th step.
    auto walk = [&](const std::vector<Message*>& order, const std::function<void(size_t)>& during = {}) {
        FcacheCursor cursor;
        std::string got;
        for (size_t i = 0; i < order.size(); ++i) {
            Message* m = order[i];
            if (during) during(i);
            SCOPED_TRACE(m->file_name);
            std::string want;
            const bool kept = fcache_find(cache.get(), m, FCACHE_FIELDS, &want);
            got.clear();
            EXPECT_EQ(fcache_use(cache.get(), m, FCACHE_FIELDS, copy, &got, &cursor), kept);
            EXPECT_EQ(got, want);
        }
    };
    walk(messages);
    walk(std::vector<Message*>(messages.rbegin(), messages.rend()));
    fcache_forget(cache.get(), messages[0]);
    fcache_forget(cache.get(), messages[5]);
    walk(messages);
    fcache_keep(cache.get(), messages[5], FCACHE_FIELDS, "hSUBJECT: AGAIN");
    std::vector<Message*> shuffled = {messages[3], messages[4], messages[5], messages[1], messages[11],
                                      messages[0], messages[6], messages[7], messages[2]};
    walk(shuffled);
    // Texts kept and forgotten during a walk, in order and out of it.
    walk(messages, [&](size_t i) {
        if (i == 3) fcache_keep(cache.get(), messages[0], FCACHE_FIELDS, "hSUBJECT: FIRST");
        if (i == 6) fcache_forget(cache.get(), messages[8]);
        if (i == 9) fcache_keep(cache.get(), messages[8], FCACHE_FIELDS, "hSUBJECT: BACK");
    });
}

// The header that an item of the message's own header writes (BODY[HEADER] with and without a partial range,
// RFC822.HEADER) is the bytes of the message up to and through its blank line, as BODY[] shows them: on the
// first FETCH (read from the message), the second (from the cache, no message opened) and after a fresh
// start (from the cache file). A part's header is never taken from the cache.
TEST_F(FcacheTest, WholeHeaderFromTheCacheIsTheMessagesOwn) {
    const std::vector<std::string> messages = header_messages();
    for (const std::string& m : messages) deliver(m);
    const int count = static_cast<int>(messages.size());
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    // The stored bytes of each message, from BODY.PEEK[] (never kept), and where its header ends.
    std::vector<std::string> stored;
    for (int i = 1; i <= count; ++i) {
        int opens = 0;
        const std::string out = fetch(c, "A2 FETCH " + std::to_string(i) + " BODY.PEEK[]", &opens);
        const size_t open = out.find('{');
        const size_t close = out.find("}\r\n", open);
        ASSERT_NE(close, std::string::npos) << out;
        stored.push_back(out.substr(close + 3, std::stoul(out.substr(open + 1, close - open - 1))));
    }
    auto header_end = [](const std::string& text) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            if (text.find_first_not_of("\r\n", at) >= end) return end;  // a line of nothing but its end
            at = end;
        }
        return text.size();
    };
    auto literal = [](const std::string& bytes, bool nil_when_empty) {
        if (bytes.empty()) return std::string(nil_when_empty ? "NIL" : "{0}\r\n");
        return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
    };
    const struct {
        const char* item;
        size_t origin;  // a partial range, or npos
        size_t length;
        const char* echo;
    } cases[] = {
        {"BODY.PEEK[HEADER]", std::string::npos, 0, "BODY[HEADER]"},
        {"body.peek[header]", std::string::npos, 0, "BODY[header]"},
        {"BODY.PEEK[HEADER]<3.20>", 3, 20, "BODY[HEADER]<3>"},
        {"BODY.PEEK[HEADER]<0.100000>", 0, 100000, "BODY[HEADER]<0>"},
        {"BODY.PEEK[HEADER]<100000.4>", 100000, 4, "BODY[HEADER]<100000>"},
        {"RFC822.HEADER", std::string::npos, 0, "RFC822.HEADER"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        std::string want;
        for (int i = 0; i < count; ++i) {
            std::string header =
                stored[static_cast<size_t>(i)].substr(0, header_end(stored[static_cast<size_t>(i)]));
            if (k.origin != std::string::npos)
                header = header.substr(std::min(k.origin, header.size()), k.length);
            want += "* " + std::to_string(i + 1) + " FETCH (" + k.echo + " " +
                    literal(header, std::string(k.item) == "RFC822.HEADER") + ")\r\n";
        }
        want += "A3 OK FETCH complete.\r\n";
        fcache_clear();
        std::remove(cache_path(c).c_str());
        const std::string line = std::string("A3 FETCH 1:* ") + k.item;
        int opens = 0;
        EXPECT_EQ(fetch(c, line, &opens), want);
        EXPECT_EQ(opens, count);
        EXPECT_EQ(fetch(c, line, &opens), want);
        EXPECT_EQ(opens, 0);
        fcache_clear();  // as after a restart: the saved file
        EXPECT_EQ(fetch(c, line, &opens), want);
        EXPECT_EQ(opens, 0);
    }
    int opens = 0;
    fetch(c, "A4 FETCH 1:* BODY.PEEK[1.HEADER]", &opens);
    EXPECT_EQ(opens, count);
}

TEST_F(FcacheTest, TextAboveTheBoundIsNotKept) {
    deliver("Subject: " + std::string(FCACHE_TEXT_MAX, 'x') + "\r\n\r\nbody\r\n");
    deliver(MESSAGES[0]);
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    int opens = 0;
    const std::string first = fetch(c, "A2 FETCH 1:* (ENVELOPE)", &opens);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(fetch(c, "A2 FETCH 1:* (ENVELOPE)", &opens), first);
    EXPECT_EQ(opens, 1);
    const std::string fields = fetch(c, "A3 FETCH 1:* BODY.PEEK[HEADER.FIELDS (Subject)]", &opens);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(fetch(c, "A3 FETCH 1:* BODY.PEEK[HEADER.FIELDS (Subject)]", &opens), fields);
    EXPECT_EQ(opens, 1);
    // A header over the bound is read from its message every time, with the same bytes.
    const struct {
        const char* item;
        std::string literal;  // how the long header's literal begins
    } cases[] = {
        {"BODY.PEEK[HEADER]", "{" + std::to_string(FCACHE_TEXT_MAX + 13) + "}\r\nSubject: xxx"},
        {"RFC822.HEADER", "{" + std::to_string(FCACHE_TEXT_MAX + 13) + "}\r\nSubject: xxx"},
        {"BODY.PEEK[HEADER]<16390.9>", "{7}\r\nxxx\r\n\r\n)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        const std::string line = std::string("A4 FETCH 1:* ") + k.item;
        const std::string header = fetch(c, line, &opens);
        EXPECT_EQ(opens, &k == cases ? 2 : 1);  // the short header is kept from the first on
        EXPECT_NE(header.find(k.literal), std::string::npos) << header.substr(0, 80);
        EXPECT_EQ(fetch(c, line, &opens), header);
        EXPECT_EQ(opens, 1);
    }
}

// Two sessions of the user on threads of their own, one fetching every header while the other changes
// flags, fetches envelopes and headers and takes in new mail delivered meanwhile: each header answered is
// its message's own (from the message or the cache alike), and the file they saved serves a fresh start.
TEST_F(FcacheTest, SessionsRacingOnOneFolderEachGetTheirMessagesHeaders) {
    constexpr int FIRST = 20;
    constexpr int ROUNDS = 30;
    auto text = [](int n) { return "Subject: m" + std::to_string(n) + "\r\n\r\nbody\r\n"; };
    for (int n = 1; n <= FIRST; ++n) deliver(text(n));
    Client& a = connect_client();
    Client& b = connect_client();
    ASSERT_EQ(run(a, "A1 SELECT INBOX"), 1);
    ASSERT_EQ(run(b, "B1 SELECT INBOX"), 1);
    a.output();
    b.output();
    // Message n has UID n (delivered and numbered in order): its header is "Subject: m<n>" and a blank line.
    const std::regex response("\\* \\d+ FETCH \\(UID (\\d+) BODY\\[HEADER\\] \\{(\\d+)\\}\r\n");
    auto check = [&](const std::string& out) {
        int answered = 0;
        for (std::sregex_iterator it(out.begin(), out.end(), response), end; it != end; ++it) {
            const int uid = std::stoi((*it)[1]);
            const size_t at = static_cast<size_t>(it->position() + it->length());
            const std::string header = out.substr(at, std::stoul((*it)[2]));
            EXPECT_EQ(header, "Subject: m" + std::to_string(uid) + "\r\n\r\n");
            ++answered;
        }
        return answered;
    };
    std::atomic<int> delivered{FIRST};
    std::thread fetcher([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            EXPECT_EQ(run(a, "A2 FETCH 1:* (UID BODY.PEEK[HEADER])"), 1);
            EXPECT_GE(check(a.output()), FIRST);
        }
    });
    std::thread changer([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string n = std::to_string(r % FIRST + 1);
            EXPECT_EQ(run(b, "B2 STORE " + n + (r % 2 != 0 ? " -" : " +") + "FLAGS (\\Seen)"), 1);
            EXPECT_EQ(run(b, "B3 FETCH " + n + ":* (ENVELOPE UID BODY.PEEK[HEADER])"), 1);
            check(b.output());
            if (r % 3 == 0) deliver(text(delivered.fetch_add(1) + 1));
            EXPECT_EQ(run(b, "B4 NOOP"), 1);
            b.output();
        }
    });
    fetcher.join();
    changer.join();
    EXPECT_EQ(run(a, "A3 NOOP"), 1);
    a.output();
    int opens = 0;
    EXPECT_EQ(check(fetch(a, "A4 FETCH 1:* (UID BODY.PEEK[HEADER])", &opens)), delivered.load());
    EXPECT_EQ(opens, 0);
    fcache_clear();
    stw_history_reset();
    EXPECT_EQ(check(fetch(a, "A5 FETCH 1:* (UID BODY.PEEK[HEADER])", &opens)), delivered.load());
    EXPECT_LT(opens, delivered.load());
    for (const std::string& line : history())
        EXPECT_EQ(line.find("Message-structure cache"), std::string::npos);
}

// Whole headers take at most FCACHE_HEADER_BYTES of a folder: past it no header is kept, while the other
// texts of the same messages still are.
TEST_F(FcacheTest, WholeHeadersHaveABoundOfTheirOwn) {
    deliver(MESSAGES[0]);
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    std::shared_ptr<FcacheFolder> cache = fcache_open(c.s.folder, c.s.uidvalidity);
    ASSERT_NE(cache, nullptr);
    const std::string header(FCACHE_TEXT_MAX, 'h');
    const size_t fit = FCACHE_HEADER_BYTES / header.size();
    std::vector<Message> records(fit + 2);
    for (size_t i = 0; i < records.size(); ++i) {
        Message& m = records[i];
        std::memset(&m, 0, sizeof m);
        std::snprintf(m.file_name, sizeof m.file_name, "%08zu.FAKE", i);
        m.size = 100;
        fcache_keep(cache.get(), &m, FCACHE_HEADER, header);
        fcache_keep(cache.get(), &m, FCACHE_ENVELOPE, "ENVELOPE (NIL)");
    }
    std::string text;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fcache_find(cache.get(), &records[i], FCACHE_HEADER, &text), i < fit);
        EXPECT_TRUE(fcache_find(cache.get(), &records[i], FCACHE_ENVELOPE, &text));
    }
    // A header forgotten makes room for another.
    fcache_forget(cache.get(), &records[0]);
    fcache_keep(cache.get(), &records[fit], FCACHE_HEADER, header);
    EXPECT_TRUE(fcache_find(cache.get(), &records[fit], FCACHE_HEADER, &text));
}

}  // namespace
