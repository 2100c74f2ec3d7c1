// Message handles over a stored message: line reads that count wire octets, raw bytes and offsets, push
// back, seeks, unfolded header lines, the header-only mode and bad handles.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/store_fixture.h"

namespace {

// Delivered with bare LF; stored with CR LF except for the CR LF already there. The last line has no end.
const char* const TEXT =
    "Subject: hello\n"
    "\tworld\n"
    "From: A <a@example.org>\n"
    "MIME-Version: 1.0\n"
    "\n"
    "line1\r\n"
    "\n"
    "last";

class StoreMessageTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        ASSERT_EQ(deliver("alice", nullptr, TEXT), 1);
        ctx_ = host_store_open("alice", "secret", 2);
        ASSERT_NE(ctx_, nullptr);
        folder_ = inbox(ctx_);
        ASSERT_EQ(host_folder_open(folder_, 0, 0), 1);
        msg_ = messages(folder_)[0];
    }
    void TearDown() override {
        host_store_close(ctx_, 0);
        StoreRoot::TearDown();
    }
    StoreContext* ctx_ = nullptr;
    Folder* folder_ = nullptr;
    Message* msg_ = nullptr;
};

TEST_F(StoreMessageTest, LinesCountWireOctetsAndOffsetsAreRaw) {
    EXPECT_EQ(msg_->host_flags & HOST_FLAG_MIME, HOST_FLAG_MIME);
    MessageHandle h = host_msg_open(msg_, MSG_OPEN_TEXT);
    ASSERT_GT(h, 0);
    const char* expected[] = {"Subject: hello\n",
                              "\tworld\n",
                              "From: A <a@example.org>\n",
                              "MIME-Version: 1.0\n",
                              "\n",
                              "line1\n",
                              "\n",
                              "last"};
    char line[1024];
    size_t octets = 0;
    for (const char* want : expected) {
        SCOPED_TRACE(want);
        ASSERT_GT(host_msg_gets(line, sizeof line, h), 0);
        EXPECT_STREQ(line, want);
        size_t len = std::strlen(line);
        octets += len + (line[len - 1] == '\n' ? 1 : 0);
        EXPECT_EQ(host_msg_tell(h), static_cast<int64_t>(octets));
    }
    EXPECT_EQ(host_msg_gets(line, sizeof line, h), 0);
    EXPECT_EQ(octets, msg_->size);
    EXPECT_EQ(host_msg_getc(h), 0xFFFF);

    // A small buffer gives a long line in pieces.
    ASSERT_EQ(host_msg_seek(h, 0), 1);
    ASSERT_EQ(host_msg_gets(line, 5, h), 4);
    EXPECT_STREQ(line, "Subj");
    ASSERT_GT(host_msg_gets(line, sizeof line, h), 0);
    EXPECT_STREQ(line, "ect: hello\n");

    // Raw bytes (CR included), push back and seek to a recorded offset.
    ASSERT_EQ(host_msg_seek(h, 14), 1);
    EXPECT_EQ(host_msg_getc(h), '\r');
    EXPECT_EQ(host_msg_getc(h), '\n');
    uint16_t c = host_msg_getc(h);
    EXPECT_EQ(c, '\t');
    ASSERT_EQ(host_msg_ungetc(c, h), 1);
    EXPECT_EQ(host_msg_tell(h), 16);
    EXPECT_EQ(host_msg_getc(h), '\t');
    int64_t body = static_cast<int64_t>(std::string(TEXT).find("line1") + 5);  // five CRs added before it
    ASSERT_EQ(host_msg_seek(h, body), 1);
    ASSERT_GT(host_msg_gets(line, sizeof line, h), 0);
    EXPECT_STREQ(line, "line1\n");
    EXPECT_EQ(host_msg_close(h), 1);
    EXPECT_EQ(host_msg_close(h), 0);
}

// The line rule over the raw bytes: at most size - 1 bytes, the CR before an LF dropped, the LF kept.
std::string expected_line(const std::string& raw, size_t* pos, size_t size) {
    std::string line;
    while (line.size() < size - 1 && *pos < raw.size()) {
        char c = raw[(*pos)++];
        if (c == '\r' && *pos < raw.size() && raw[*pos] == '\n') continue;
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

TEST_F(StoreMessageTest, LinesAcrossReaderBuffers) {
    // The reader fills 64 KiB at a time from the line's start: the first body line puts its CR last in the
    // first fill and its LF first in the next; then a line longer than a fill, a CR alone, and no final LF.
    const std::string head = "Subject: big\n\n";  // stored as 16 bytes
    std::string text = head + std::string(65536 - 1 - 16, 'a') + "\n" + std::string(70000, 'b') + "\n" +
                       "x\ry\n" + std::string(65536, 'c') + "\nshort\n" + "tail";
    ASSERT_EQ(deliver("alice", nullptr, text), 1);
    ASSERT_EQ(host_folder_control(folder_, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(folder_)),
              1);
    Message* big = nullptr;
    for (Message* m : messages(folder_))
        if (m != msg_) big = m;
    ASSERT_NE(big, nullptr);

    MessageHandle h = host_msg_open(big, MSG_OPEN_RAW);
    ASSERT_GT(h, 0);
    std::string raw;
    for (uint16_t c = host_msg_getc(h); c != 0xFFFF; c = host_msg_getc(h))
        raw.push_back(static_cast<char>(c));
    host_msg_close(h);
    ASSERT_EQ(raw.size(), big->size);
    ASSERT_EQ(raw.compare(65535, 2, "\r\n"), 0);

    struct Case {
        size_t size;
        bool push_back;  // a getc and ungetc before each line read
    };
    for (const Case& c : {Case{2, false}, Case{3, true}, Case{7, false}, Case{1024, true}, Case{65519, false},
                          Case{65520, true}, Case{65536, false}, Case{200000, false}, Case{200000, true}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " push back " << c.push_back);
        h = host_msg_open(big, MSG_OPEN_TEXT);
        ASSERT_GT(h, 0);
        std::vector<char> line(c.size);
        size_t pos = 0;
        size_t reads = 0;
        for (;;) {
            if (c.push_back) {
                uint16_t b = host_msg_getc(h);
                if (b != 0xFFFF) {
                    ASSERT_EQ(host_msg_ungetc(b, h), 1);
                }
            }
            std::string want = expected_line(raw, &pos, c.size);
            int got = host_msg_gets(line.data(), line.size(), h);
            ASSERT_EQ(got, static_cast<int>(want.size())) << "read " << reads;
            ASSERT_EQ(std::string(line.data()), want) << "read " << reads;
            ASSERT_EQ(host_msg_tell(h), static_cast<int64_t>(pos)) << "read " << reads;
            ++reads;
            if (got == 0) break;
        }
        EXPECT_EQ(pos, raw.size());
        EXPECT_EQ(host_msg_close(h), 1);
    }
}

// Raw reads hand out the stored bytes whatever their size, after a pushed-back byte and around the bytes a
// line read left in the reader's buffer; a header-only handle ends at the header's blank line.
TEST_F(StoreMessageTest, RawReadsGiveTheStoredBytes) {
    std::string text =
        "Subject: big\n\n" + std::string(65536, 'a') + "\n" + std::string(70000, 'b') + "\nend";
    ASSERT_EQ(deliver("alice", nullptr, text), 1);
    ASSERT_EQ(host_folder_control(folder_, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(folder_)),
              1);
    Message* big = nullptr;
    for (Message* m : messages(folder_))
        if (m != msg_) big = m;
    ASSERT_NE(big, nullptr);
    std::string raw;
    MessageHandle h = host_msg_open(big, MSG_OPEN_RAW);
    ASSERT_GT(h, 0);
    for (uint16_t c = host_msg_getc(h); c != 0xFFFF; c = host_msg_getc(h))
        raw.push_back(static_cast<char>(c));
    ASSERT_EQ(raw.size(), big->size);

    struct Case {
        size_t size;
        bool line_first;  // a line read before, so the reader's buffer holds what follows
        bool push_back;   // a getc and ungetc before the reads
    };
    for (const Case& c : {Case{1, false, false}, Case{7, true, true}, Case{4096, true, false},
                          Case{65536, false, true}, Case{65537, true, false}, Case{300000, false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " line " << c.line_first << " push " << c.push_back);
        ASSERT_EQ(host_msg_seek(h, 0), 1);
        std::string got;
        if (c.line_first) {
            char line[64];
            const int n = host_msg_gets(line, sizeof line, h);
            ASSERT_GT(n, 0);
            got = raw.substr(0, static_cast<size_t>(host_msg_tell(h)));
        }
        if (c.push_back) {
            const uint16_t b = host_msg_getc(h);
            ASSERT_EQ(host_msg_ungetc(b, h), 1);
        }
        std::vector<char> buf(c.size);
        for (int64_t n; (n = host_msg_read(h, buf.data(), buf.size())) > 0;) {
            got.append(buf.data(), static_cast<size_t>(n));
            ASSERT_EQ(host_msg_tell(h), static_cast<int64_t>(got.size()));
        }
        EXPECT_EQ(got, raw);
        EXPECT_EQ(host_msg_read(h, buf.data(), buf.size()), 0);
    }
    EXPECT_EQ(host_msg_read(h, nullptr, 0), 0);
    host_msg_close(h);

    h = host_msg_open(big, MSG_OPEN_HEADER);
    ASSERT_GT(h, 0);
    char head[64];
    const int64_t n = host_msg_read(h, head, sizeof head);
    EXPECT_EQ(std::string(head, static_cast<size_t>(n > 0 ? n : 0)), "Subject: big\r\n\r\n");
    EXPECT_EQ(host_msg_read(h, head, sizeof head), 0);
    host_msg_close(h);
}

TEST_F(StoreMessageTest, HeaderLinesUnfoldedThenBody) {
    struct Case {
        int mode;
        const char* after_header;  // first body line, or null when the handle ends with the header
    };
    for (const Case& c : {Case{MSG_OPEN_TEXT, "line1\n"}, Case{MSG_OPEN_HEADER, nullptr}}) {
        SCOPED_TRACE(c.mode);
        MessageHandle h = host_msg_open(msg_, c.mode);
        ASSERT_GT(h, 0);
        char line[1024];
        const char* expected[] = {"Subject: hello\tworld", "From: A <a@example.org>", "MIME-Version: 1.0"};
        for (const char* want : expected) {
            ASSERT_NE(host_msg_header_line(h, line, sizeof line), 0);
            EXPECT_STREQ(line, want);
        }
        EXPECT_EQ(host_msg_header_line(h, line, sizeof line), 0);
        EXPECT_EQ(host_msg_header_line(h, line, sizeof line), 0);
        int got = host_msg_gets(line, sizeof line, h);
        if (c.after_header != nullptr) {
            ASSERT_GT(got, 0);
            EXPECT_STREQ(line, c.after_header);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(host_msg_getc(h), 0xFFFF);
        }
        // A header line is cut to the buffer, and the next line still starts clean.
        ASSERT_EQ(host_msg_seek(h, 0), 1);
        ASSERT_NE(host_msg_header_line(h, line, 8), 0);
        EXPECT_STREQ(line, "Subject");
        ASSERT_NE(host_msg_header_line(h, line, sizeof line), 0);
        EXPECT_STREQ(line, "From: A <a@example.org>");
        host_msg_close(h);
    }
}

// Handles used in turn keep their own positions, and a closed handle is unknown at once, right after it
// was read, from the thread that read it or after another thread closed it.
TEST_F(StoreMessageTest, HandlesInTurnAndClosedHandles) {
    MessageHandle a = host_msg_open(msg_, MSG_OPEN_RAW);
    MessageHandle b = host_msg_open(msg_, MSG_OPEN_RAW);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    char line[64];
    ASSERT_GT(host_msg_gets(line, sizeof line, a), 0);
    EXPECT_STREQ(line, "Subject: hello\n");
    EXPECT_EQ(host_msg_getc(b), 'S');
    ASSERT_GT(host_msg_gets(line, sizeof line, a), 0);
    EXPECT_STREQ(line, "\tworld\n");
    ASSERT_GT(host_msg_gets(line, sizeof line, b), 0);
    EXPECT_STREQ(line, "ubject: hello\n");

    const auto expect_unknown = [&line](MessageHandle h) {
        EXPECT_EQ(host_msg_gets(line, sizeof line, h), 0);
        EXPECT_EQ(host_msg_getc(h), 0xFFFF);
        EXPECT_EQ(host_msg_ungetc('x', h), 0);
        EXPECT_EQ(host_msg_tell(h), -1);
        EXPECT_EQ(host_msg_seek(h, 0), 0);
        EXPECT_EQ(host_msg_header_line(h, line, sizeof line), 0);
    };
    EXPECT_EQ(host_msg_close(a), 1);
    expect_unknown(a);
    EXPECT_EQ(host_msg_tell(b), 16);

    // Another thread closes the handle this thread read last.
    ASSERT_GT(host_msg_gets(line, sizeof line, b), 0);
    std::thread other([b] { EXPECT_EQ(host_msg_close(b), 1); });
    other.join();
    expect_unknown(b);
}

// Many threads open and read messages at once: every handle is its own, whatever thread opened it.
TEST_F(StoreMessageTest, ConcurrentOpensGetHandlesOfTheirOwn) {
    constexpr int kThreads = 8;
    constexpr int kOpens = 200;
    std::vector<std::vector<MessageHandle>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char line[64];
            for (int i = 0; i < kOpens; ++i) {
                MessageHandle h = host_msg_open(msg_, MSG_OPEN_RAW);
                ASSERT_GT(h, 0);
                ASSERT_GT(host_msg_gets(line, sizeof line, h), 0);
                EXPECT_STREQ(line, "Subject: hello\n");
                got[t].push_back(h);
                if (i % 2 == 0) {
                    EXPECT_EQ(host_msg_close(h), 1);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<MessageHandle> open;
    for (auto& handles : got) {
        for (size_t i = 1; i < handles.size(); i += 2) EXPECT_TRUE(open.insert(handles[i]).second);
    }
    EXPECT_EQ(open.size(), static_cast<size_t>(kThreads * kOpens / 2));
    for (MessageHandle h : open) EXPECT_EQ(host_msg_close(h), 1);
}

// Message files open relative to their folder's directory, and a message file that is a link is refused.
TEST_F(StoreMessageTest, LinkedMessageFileIsRefused) {
    const std::string path = folder_dir(folder_) + "/" + msg_->file_name;
    const std::string other = root_ + "/elsewhere.txt";
    { std::ofstream(other) << "Subject: not mail\n"; }
    ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    EXPECT_LE(host_msg_open(msg_, MSG_OPEN_RAW), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rename((path + ".away").c_str(), path.c_str()), 0);
    MessageHandle h = host_msg_open(msg_, MSG_OPEN_RAW);
    ASSERT_GT(h, 0);
    EXPECT_EQ(host_msg_getc(h), 'S');
    host_msg_close(h);
}

TEST_F(StoreMessageTest, BadHandlesAndModes) {
    char line[16] = "x";
    for (MessageHandle bad : {0, -1, 12345}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(host_msg_gets(line, sizeof line, bad), 0);
        EXPECT_STREQ(line, "");
        EXPECT_EQ(host_msg_getc(bad), 0xFFFF);
        EXPECT_EQ(host_msg_tell(bad), -1);
        EXPECT_EQ(host_msg_seek(bad, 0), 0);
        EXPECT_EQ(host_msg_header_line(bad, line, sizeof line), 0);
        EXPECT_EQ(host_msg_read(bad, line, sizeof line), -1);
        EXPECT_EQ(host_msg_close(bad), 0);
    }
    EXPECT_LE(host_msg_open(msg_, 2), 0);
    EXPECT_LE(host_msg_open(nullptr, MSG_OPEN_TEXT), 0);
    // An open handle reads on after the message is deleted.
    MessageHandle h = host_msg_open(msg_, MSG_OPEN_RAW);
    ASSERT_GT(h, 0);
    ASSERT_NE(host_msg_delete(msg_, 3), 0);
    EXPECT_EQ(host_msg_getc(h), 'S');
    EXPECT_LE(host_msg_open(msg_, MSG_OPEN_TEXT), 0);
    host_msg_close(h);
}

}  // namespace
