// The connection history, the connections' own log lines and the general log file: line splitting (CR,
// LF, unfinished lines), the 100-line limit, separators, control bytes, the move of a connection's lines
// at its end and what reaches LOGFILE.
#include "server/ops/stw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "server/ops/config.h"
#include "server/proto/session.h"
#include "tests/server/config_root.h"

namespace {

using Lines = std::vector<std::string>;

class StwTest : public ConfigRoot {
protected:
    // Appends a connection entry for `peer` to the connection list and returns its node.
    ListNode* connect(const char* peer) {
        ConnEntry entry{};
        std::strcpy(entry.peer, peer);
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
        EXPECT_EQ(list_append_item(&conn_list, &entry, AMA_ID_CONN_ENTRY), 1);
        return conn_list.tail;
    }
    static Lines log_of(ListNode* node) {
        Lines out;
        for (ListNode* n = conn_entry_at(node)->log.head; n; n = n->next)
            out.emplace_back(static_cast<const char*>(n->data));
        return out;
    }
};

TEST_F(StwTest, LineSplitting) {
    const struct {
        std::vector<const char*> texts;  // formatted one call each, with "%s"
        Lines lines;
        bool unfinished;
    } cases[] = {
        {{"one\n"}, {"one"}, false},
        {{"one\r\n"}, {"one"}, false},
        {{"abc", "def\n"}, {"abcdef"}, false},
        {{"abc\rxy\n"}, {"xy"}, false},
        {{"\r\n"}, {""}, false},
        {{"a\nb\n"}, {"a", "b"}, false},
        {{"tail"}, {"tail"}, true},
        {{"gone\r"}, {}, false},
        {{"a", "b", "c\nd"}, {"abc", "d"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "" : c.lines.front());
        stw_history_reset();
        for (const char* text : c.texts) stw_history_printf("%s", text);
        EXPECT_EQ(history(), c.lines);
        EXPECT_EQ(stw_partial_line, c.unfinished ? 1 : 0);
    }
}

TEST_F(StwTest, LinesThatAlreadyEndAndSeparators) {
    stw_history_printf("%s\n", "line\r\n");
    EXPECT_EQ(history(), (Lines{"line", ""}));
    stw_history_reset();
    stw_history_printf("%s\n", "line\r\n\x01");
    EXPECT_EQ(history(), (Lines{"line", "\x01"}));
    stw_history_reset();
    stw_separator_pending = 1;
    stw_history_printf("after start-up\n");
    stw_history_printf("next\n");
    EXPECT_EQ(history(), (Lines{"\x01", "after start-up", "next"}));
    EXPECT_EQ(stw_separator_pending.load(), 0);
}

TEST_F(StwTest, KeepsTheNewest100Lines) {
    for (int i = 1; i <= 101; i++) stw_history_printf("line %d\n", i);
    ASSERT_EQ(stw_history.count, STW_HISTORY_MAX);
    EXPECT_EQ(history().front(), "line 2");
    EXPECT_EQ(history().back(), "line 101");
}

TEST_F(StwTest, ControlBytesOfClientTextBecomeDots) {
    char clean[64];
    EXPECT_STREQ(stw_clean_text(clean, sizeof(clean),
                                "user\r\n\x01\x07\x1b[2J\x7f"
                                "end"),
                 "user.....[2J.end");
    EXPECT_STREQ(stw_clean_text(clean, 4, "abcdef"), "abc");
    EXPECT_STREQ(stw_clean_text(clean, sizeof(clean), nullptr), "");
    // Even uncleaned, a text's escape and tab bytes never reach a line; its % signs are never a format.
    stw_history_printf("LOGIN from %s\n", "%s%n\x1b[31m\tx");
    EXPECT_EQ(history(), Lines{"LOGIN from %s%n.[31m.x"});
}

TEST_F(StwTest, SessionLogCollectsThenMovesLinesAtTheEnd) {
    ListNode* a = connect("10.0.0.1");
    ListNode* b = connect("10.0.0.2");
    stw_session_log(a, "Connection from %s, %s\r\n", "10.0.0.1", "now");
    stw_session_log(b, "other\n");
    stw_session_log(a, "LOGIN %s\n", "alice");
    stw_session_log(nullptr, "no connection");
    EXPECT_EQ(log_of(a), (Lines{"Connection from 10.0.0.1, now", "LOGIN alice"}));
    EXPECT_EQ(history(), Lines{"no connection"});

    stw_end_connection(a);
    EXPECT_EQ(history(), (Lines{"no connection", "Connection from 10.0.0.1, now", "LOGIN alice"}));
    ASSERT_EQ(conn_list.count, 1);
    EXPECT_EQ(conn_list.head, b);
    stw_end_connection(b);
    EXPECT_EQ(conn_list.count, 0);
    EXPECT_EQ(history().back(), "other");
}

TEST_F(StwTest, GeneralLogFileGetsTheSameTexts) {
    LOGFILE = ama_strdup("general.log", AMA_ID_CFG_LOGFILE);
    ListNode* a = connect("10.0.0.1");
    stw_session_log(a, "Connection from %s, %s\r\n", "10.0.0.1", "now");
    stw_session_log(nullptr, "\x01separated\n");
    stw_session_log(a, "Host %s added to short-term blacklist", "10.0.0.1");
    stw_session_log(a, "after\n");
    stw_history_printf("\x01history line\r\n");
    // The connection's lines reach the file once: when they are logged, not again when they are moved.
    stw_end_connection(a);
    EXPECT_EQ(read_file("logs/general.log"),
              "Connection from 10.0.0.1, now\nseparated\nHost 10.0.0.1 added to short-term blacklist\nafter\n"
              "history line\n");
    struct stat st;
    ASSERT_EQ(stat("logs/general.log", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A name the host refuses, or a file that cannot be opened, is skipped.
    ama_free(LOGFILE);
    LOGFILE = ama_strdup("../escape.log", AMA_ID_CFG_LOGFILE);
    stw_session_log(nullptr, "not written");
    EXPECT_FALSE(exists("escape.log"));
    EXPECT_EQ(history().back(), "not written");
}

}  // namespace
