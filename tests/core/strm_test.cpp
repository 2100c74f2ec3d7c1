/*
 * Tests the stream layer of core/strm.h: in-memory streams opened as "MEMFILE", streams on runtime
 * files, and drivers added through strm_register_driver. Streams are opened by driver name, path
 * and mode, used through the strm_ calls and then closed. The driver table is shared by the whole
 * process, so the StrmTest fixture resets it around each test and the thread test does so itself.
 * Allocation tracking is switched on at start-up, so tests can count live blocks by id. Two small
 * fake drivers show which calls and arguments reach a driver.
 */
#include "core/strm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/ama.h"

namespace {

// Tag every block in this executable so the tests can see which ids the streams use.
const int g_tracking = ama_set_enabled(1);

// Valid only for a stream opened on "MEMFILE": the cast is unchecked, and other drivers keep
// something else in handle.
StrmMemFile* mem(Stream* s) {
    return static_cast<StrmMemFile*>(s->handle);
}

// Reads lines until strm_gets returns 0, with size as both the buffer size and the limit passed
// on. If results is given it receives each nonzero return value. Reading stops after 101 lines, so
// a stream that never reports its end cannot hang the test.
std::vector<std::string> read_lines(Stream* s, int size, std::vector<int>* results = nullptr) {
    std::vector<std::string> lines;
    std::vector<char> buf(size);
    int r;
    while ((r = strm_gets(buf.data(), size, s)) != 0) {
        lines.emplace_back(buf.data());
        if (results) results->push_back(r);
        if (lines.size() > 100) break;
    }
    return lines;
}

class StrmTest : public ::testing::Test {
protected:
    // Reset before as well as after, so that a test does not depend on what ran earlier, including
    // tests outside this fixture.
    void SetUp() override { strm_reset_drivers(); }
    void TearDown() override { strm_reset_drivers(); }
};

TEST_F(StrmTest, BinaryMemFileKeepsCrLfAndCountsBytesBeforeTheLf) {
    Stream* s = strm_open("MEMFILE", "", "w+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strm_puts("line one\r\n", s), 10);
    EXPECT_EQ(strm_puts("", s), 0);
    EXPECT_EQ(strm_puts("two\r\n", s), 5);
    EXPECT_EQ(strm_seek(s, 0, STRM_SEEK_SET), 1);
    std::vector<int> results;
    EXPECT_EQ(read_lines(s, 64, &results), (std::vector<std::string>{"line one\r\n", "two\r\n"}));
    // The result is the number of bytes before the LF, with the CR counted: "line one" and its CR
    // make 9.
    EXPECT_EQ(results, (std::vector<int>{9, 4}));
    EXPECT_EQ(strm_length(s), 15);
    EXPECT_EQ(strm_close(s), 1);
}

TEST_F(StrmTest, TextMemFileDropsCrOnPutsAndGets) {
    Stream* s = strm_open("MEMFILE", "", "wt");
    ASSERT_NE(s, nullptr);
    // Eight characters go in and six are stored and reported, since text mode drops both CRs.
    EXPECT_EQ(strm_puts("ab\r\ncd\r\n", s), 6);
    EXPECT_EQ(strm_length(s), 6);
    // A CR written byte by byte is kept by putc, then skipped by gets.
    EXPECT_EQ(strm_putc('\r', s), 1);
    EXPECT_EQ(strm_putc('\n', s), 1);
    strm_seek(s, 0, STRM_SEEK_SET);
    std::vector<int> results;
    EXPECT_EQ(read_lines(s, 64, &results), (std::vector<std::string>{"ab\n", "cd\n", "\n"}));
    // The last line has nothing before its LF, but a result of 0 means the end of the data, so an
    // empty line answers 1.
    EXPECT_EQ(results, (std::vector<int>{2, 2, 1}));
    strm_close(s);
}

TEST_F(StrmTest, EmptyLinesAreNotTheEndOfTheData) {
    for (const char* mode : {"w+b", "w+t"}) {
        SCOPED_TRACE(mode);
        Stream* s = strm_open("MEMFILE", "", mode);
        ASSERT_NE(s, nullptr);
        strm_puts("a\n\n\r\nb\n", s);
        strm_seek(s, 0, STRM_SEEK_SET);
        std::vector<std::string> lines = read_lines(s, 64);
        // The third character of the mode tells the two runs apart: 'b' keeps the CR of the third
        // line, 't' drops it.
        if (mode[2] == 'b') {
            EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "\n", "\r\n", "b\n"}));
        } else {
            EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "\n", "\n", "b\n"}));
        }
        strm_close(s);
    }
}

// A size of 4 leaves room for three characters and the terminator, so "abcdef" is returned in two
// pieces. With size 1 no character fits: the result is 0 and the buffer becomes an empty string.
TEST_F(StrmTest, GetsStopsAtSizeLessOne) {
    Stream* s = strm_open("MEMFILE", "", "w+b");
    strm_puts("abcdef\nxy", s);
    strm_seek(s, 0, STRM_SEEK_SET);
    // As with fgets, a line end that does not fit comes back as a line of its own.
    EXPECT_EQ(read_lines(s, 4), (std::vector<std::string>{"abc", "def", "\n", "xy"}));
    char one[1] = {'#'};
    strm_seek(s, 0, STRM_SEEK_SET);
    EXPECT_EQ(strm_gets(one, 1, s), 0);
    EXPECT_EQ(one[0], '\0');
    strm_close(s);
}

// Capacity grows in steps of 1024 and stays above the data size. 1023 bytes fit the first 1024,
// while 1024 bytes already need 2048 to keep one byte free; 10000 bytes end at 10240.
TEST_F(StrmTest, GrowthKeepsOneByteFreeAndTheBufferId) {
    struct Case {
        size_t bytes;
        uint32_t capacity;
    };
    const Case cases[] = {{1023, 1024}, {1024, 2048}, {2047, 2048}, {2048, 3072}, {10000, 10240}};
    std::vector<char> data(10000, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Stream* s = strm_open("MEMFILE", "", "w+b");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(strm_write(s, data.data(), c.bytes), static_cast<int64_t>(c.bytes));
        EXPECT_EQ(mem(s)->capacity, c.capacity);
        EXPECT_EQ(strm_length(s), static_cast<int64_t>(c.bytes));
        if (ama_tracking()) {
            // One live block shows that growing left no old buffer behind, and that the grown one
            // is still counted under the buffer id.
            EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_BUFFER), 1u);
            EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_GROW), 0u);
        }
        strm_close(s);
    }
}

TEST_F(StrmTest, OversizedWritesFailWithoutTouchingTheData) {
    Stream* s = strm_open("MEMFILE", "", "w+b");
    ASSERT_NE(s, nullptr);
    char small[16] = "0123456789";
    ASSERT_EQ(strm_write(s, small, 10), 10);
    // Sizes whose end would wrap a 32-bit position: refused before anything is copied.
    for (size_t n : {size_t{UINT32_MAX} - 5, size_t{UINT32_MAX} + 1, SIZE_MAX / 2}) {
        SCOPED_TRACE(n);
        // With the position at 10, adding UINT32_MAX - 5 in 32 bits would wrap to 4 and look as if
        // it fitted. The source array has only 16 bytes, so the refusal must come before copying
        // starts.
        EXPECT_EQ(strm_write(s, small, n), 0);
    }
    EXPECT_EQ(strm_tell(s), 10);
    EXPECT_EQ(strm_length(s), 10);
    EXPECT_EQ(mem(s)->capacity, 1024u);
    strm_seek(s, 0, STRM_SEEK_SET);
    char back[16] = {};
    EXPECT_EQ(strm_read(s, back, sizeof back), 10);
    EXPECT_STREQ(back, "0123456789");
    strm_close(s);
}

// The data is 10 bytes long and each case starts from position 4. A target past the end is moved
// to the end and succeeds; one before the start, or an unknown origin such as 7, fails and leaves
// the position alone. The INT64_MAX case would overflow if simply added to the position, yet must
// land on 10.
TEST_F(StrmTest, SeekHonoursItsOriginAndStaysInsideTheData) {
    Stream* s = strm_open("MEMFILE", "", "w+b");
    strm_puts("0123456789", s);
    struct Case {
        int64_t offset;
        int origin;
        int result;
        int64_t position;  // from a start at 4
    };
    const Case cases[] = {
        {2, STRM_SEEK_SET, 1, 2},          {2, STRM_SEEK_CUR, 1, 6},         {-3, STRM_SEEK_END, 1, 7},
        {-1, STRM_SEEK_CUR, 1, 3},         {99, STRM_SEEK_SET, 1, 10},       {5, STRM_SEEK_END, 1, 10},
        {-5, STRM_SEEK_CUR, 0, 4},         {-1, STRM_SEEK_SET, 0, 4},        {0, 7, 0, 4},
        {INT64_MAX, STRM_SEEK_CUR, 1, 10}, {INT64_MIN, STRM_SEEK_END, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.origin));
        ASSERT_EQ(strm_seek(s, 4, STRM_SEEK_SET), 1);
        EXPECT_EQ(strm_seek(s, c.offset, c.origin), c.result);
        EXPECT_EQ(strm_tell(s), c.position);
    }
    ASSERT_EQ(strm_seek(s, 1000, STRM_SEEK_SET), 1);
    EXPECT_EQ(strm_tell(s), strm_length(s));
    strm_close(s);
}

// The byte 0xFF has to read as 255, because -1 marks the end of the data.
TEST_F(StrmTest, CharactersReadAsUnsignedAndEndAtMinusOne) {
    Stream* s = strm_open("MEMFILE", "", "w+b");
    EXPECT_EQ(strm_putc(0xFF, s), 1);
    EXPECT_EQ(strm_putc('A', s), 1);
    EXPECT_EQ(strm_getc(s), -1);
    strm_seek(s, 0, STRM_SEEK_SET);
    EXPECT_EQ(strm_getc(s), 255);
    EXPECT_EQ(strm_getc(s), 'A');
    EXPECT_EQ(strm_getc(s), -1);
    // Overwriting in the middle does not move the end.
    strm_seek(s, 0, STRM_SEEK_SET);
    EXPECT_EQ(strm_write(s, "B", 1), 1);
    EXPECT_EQ(strm_length(s), 2);
    char buf[4] = {};
    EXPECT_EQ(strm_read(s, buf, 4), 1);
    // The write replaced the first byte and moved the position to 1, so only the second byte is
    // left to read. The zeroed buffer supplies the terminator.
    EXPECT_STREQ(buf, "A");
    strm_close(s);
}

TEST_F(StrmTest, DriverNamesMatchIgnoringCaseAndUnknownNamesOpenNothing) {
    char dir_template[] = "/tmp/strm_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string path = std::string(dir_template) + "/never";
    // An unknown name must not fall back to a runtime file. The path lies in a fresh directory, so
    // a file found there could only come from this call.
    EXPECT_EQ(strm_open("NOSUCHDRIVER", path.c_str(), "w+b"), nullptr);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "an unknown driver created a file";
    Stream* s = strm_open("memfile", "", "w+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->driver, strm_memfile);
    strm_close(s);
    rmdir(dir_template);
}

TEST_F(StrmTest, RuntimeFileStreams) {
    char dir_template[] = "/tmp/strm_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string path = std::string(dir_template) + "/staged";
    EXPECT_EQ(strm_open(nullptr, (path + "-missing/x").c_str(), "rb"), nullptr);
    // A null name and "stream" in either case all select the runtime file, which shows as a null
    // driver.
    for (const char* name : {static_cast<const char*>(nullptr), "stream", "STREAM"}) {
        SCOPED_TRACE(name ? name : "null");
        Stream* s = strm_open(name, path.c_str(), "w+b");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->driver, nullptr);
        // For runtime files puts and gets answer 1 for success where a memory stream gives a
        // count. The six bytes written here and the 0xFF after them make the length of 7.
        EXPECT_EQ(strm_puts("one\r\n\n", s), 1);
        EXPECT_EQ(strm_putc(0xFF, s), 1);
        EXPECT_EQ(strm_length(s), 7);
        EXPECT_EQ(strm_tell(s), 7);
        EXPECT_EQ(strm_seek(s, 0, STRM_SEEK_SET), 1);
        std::vector<int> results;
        EXPECT_EQ(read_lines(s, 64, &results), (std::vector<std::string>{"one\r\n", "\n", "\xff"}));
        EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(strm_seek(s, -1, STRM_SEEK_END), 1);
        EXPECT_EQ(strm_getc(s), 255);
        EXPECT_EQ(strm_getc(s), -1);
        EXPECT_EQ(strm_close(s), 1);
    }
    unlink(path.c_str());
    rmdir(dir_template);
}

// With no stream the calls return 0 and do not crash. strm_getc returns -1 instead, since 0 is a
// valid character.
TEST_F(StrmTest, NullStreamAnswersZero) {
    char buf[8] = "x";
    EXPECT_EQ(strm_close(nullptr), 0);
    EXPECT_EQ(strm_read(nullptr, buf, 8), 0);
    EXPECT_EQ(strm_write(nullptr, buf, 8), 0);
    EXPECT_EQ(strm_gets(buf, 8, nullptr), 0);
    EXPECT_EQ(strm_puts("x", nullptr), 0);
    EXPECT_EQ(strm_getc(nullptr), -1);
    EXPECT_EQ(strm_putc('x', nullptr), 0);
    EXPECT_EQ(strm_seek(nullptr, 0, 0), 0);
    EXPECT_EQ(strm_tell(nullptr), 0);
    EXPECT_EQ(strm_length(nullptr), 0);
}

// A driver that records its calls; it refuses to open when its path is "refuse".
struct FakeCall {
    uint32_t op;
    void* state;
    intptr_t a, b;
};
std::vector<FakeCall> g_calls;
int g_fake_state;

// Records the call, then answers so that the caller can recognise it. Opening returns the address
// of g_fake_state, which must come back as state in later calls, or 0 to refuse. Closing returns
// 0, a failure. Other operations return 40 plus their code, so each result shows which operation
// arrived.
intptr_t fake_driver(uint32_t op, void* state, intptr_t a, intptr_t b) {
    g_calls.push_back({op, state, a, b});
    if (op == STRM_OP_OPEN) {
        return std::string(reinterpret_cast<const char*>(a)) == "refuse"
                   ? 0
                   : reinterpret_cast<intptr_t>(&g_fake_state);
    }
    return op == STRM_OP_CLOSE ? 0 : 40 + static_cast<intptr_t>(op);
}

// Opens whatever it is given with a state of 1 and answers 0 to the rest, which is enough for
// tests that only ask which driver was chosen.
intptr_t second_driver(uint32_t op, void*, intptr_t, intptr_t) {
    return op == STRM_OP_OPEN ? 1 : 0;
}

TEST_F(StrmTest, DriverCallsPassArgumentsAndResultsThrough) {
    // The two names differ only in case, so both match "fake". They are tried in the order they
    // were registered.
    ASSERT_EQ(strm_register_driver("Fake", fake_driver), 1);
    ASSERT_EQ(strm_register_driver("FAKE", second_driver), 1);
    // The first driver refuses: the next slot of the same name opens.
    Stream* s = strm_open("fake", "refuse", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->driver, second_driver);
    strm_close(s);

    // Drops the record of the refused open, so that index 0 below is the second open.
    g_calls.clear();
    s = strm_open("fake", "p", "m");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->driver, fake_driver);
    char buf[8];
    EXPECT_EQ(strm_read(s, buf, 5), 42);
    EXPECT_EQ(strm_gets(buf, 8, s), 44);
    EXPECT_EQ(strm_seek(s, 12, STRM_SEEK_END), 48);
    EXPECT_EQ(strm_length(s), 50);
    EXPECT_EQ(strm_close(s), 0);  // a close error is reported, the handle still released
    // The calls in order are open, read, gets, seek, length and close, so index 3 is the seek and
    // index 5 the close.
    ASSERT_EQ(g_calls.size(), 6u);
    EXPECT_EQ(g_calls[0].op, STRM_OP_OPEN);
    EXPECT_EQ(g_calls[0].state, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(g_calls[0].b), "m");
    EXPECT_EQ(g_calls[1].state, &g_fake_state);
    EXPECT_EQ(g_calls[1].a, reinterpret_cast<intptr_t>(buf));
    EXPECT_EQ(g_calls[1].b, 5);
    EXPECT_EQ(g_calls[3].a, 12);
    EXPECT_EQ(g_calls[3].b, STRM_SEEK_END);
    EXPECT_EQ(g_calls[5].op, STRM_OP_CLOSE);
}

TEST_F(StrmTest, TableHoldsTenDriversAndCutsNamesAtTwenty) {
    ASSERT_EQ(strm_register_driver("ABCDEFGHIJKLMNOPQRSTUVWXYZ", second_driver), 1);
    Stream* s = strm_open("abcdefghijklmnopqrst", "", "r");  // the 20 characters kept
    ASSERT_NE(s, nullptr);
    strm_close(s);
    // The 19 characters are a prefix of the stored name, and a prefix does not match.
    EXPECT_EQ(strm_open("abcdefghijklmnopqrs", "", "r"), nullptr);
    // Eight more registrations bring the total to nine. The same name may be registered
    // repeatedly, and each time takes a slot.
    for (int i = 1; i < STRM_DRIVER_SLOTS - 1; ++i) EXPECT_EQ(strm_register_driver("x", second_driver), 1);
    EXPECT_EQ(strm_register_driver("last", second_driver), 0);  // "MEMFILE" holds the tenth slot
    EXPECT_EQ(strm_register_driver(nullptr, second_driver), 0);
    EXPECT_EQ(strm_register_driver("x", nullptr), 0);
}

TEST(StrmThreads, ConcurrentRegistrationFillsEachSlotOnce) {
    strm_reset_drivers();
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Eight threads with five attempts each make 40 tries for ten slots, so most must be
            // refused. Each success adds 1, so a slot handed out twice would push the sum too
            // high.
            for (int i = 0; i < 5; ++i) taken += strm_register_driver("racer", second_driver);
            Stream* s = strm_open("MEMFILE", "", "wb");
            // Opening may fail here, when the other threads have filled the table before "MEMFILE"
            // got a slot.
            if (s) strm_close(s);
        });
    }
    for (auto& t : threads) t.join();
    // Ten slots: either MEMFILE got one and nine racers won, or the racers filled all ten first.
    EXPECT_TRUE(taken == STRM_DRIVER_SLOTS || taken == STRM_DRIVER_SLOTS - 1) << taken;
    strm_reset_drivers();
}

TEST_F(StrmTest, StreamsUseTheirAllocatorIdsAndReleaseThem) {
    if (!ama_tracking()) GTEST_SKIP() << "allocator tracking is off";
    // Clears the counts left by earlier tests, so the figures below belong to this stream alone:
    // one block each for the stream, the memory file state and its buffer.
    ama_reset_counts();
    Stream* s = strm_open("MEMFILE", "", "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ama_live_count(AMA_ID_STREAM), 1u);
    EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_STATE), 1u);
    EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_BUFFER), 1u);
    strm_close(s);
    EXPECT_EQ(ama_live_count(AMA_ID_STREAM), 0u);
    EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_STATE), 0u);
    EXPECT_EQ(ama_live_count(AMA_ID_MEMFILE_BUFFER), 0u);
    EXPECT_EQ(g_tracking, 1);
}

}  // namespace
