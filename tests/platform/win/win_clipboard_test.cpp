// The clipboard: memory blocks, one opener at a time, ownership of the data, and the core library's sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/win/win.h"

namespace {

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override { win_test_reset(); }
    void TearDown() override { win_test_reset(); }
};

std::string clipboard_text() {
    if (!OpenClipboard(nullptr)) return "<busy>";
    HGLOBAL h = GetClipboardData(CF_TEXT);
    std::string s = h ? std::string(static_cast<const char*>(GlobalLock(h))) : "<empty>";
    if (h) GlobalUnlock(h);
    CloseClipboard();
    return s;
}

TEST_F(Clipboard, BlocksHaveLimitsAndOwners) {
    EXPECT_EQ(GlobalAlloc(GHND, 0), nullptr);
    EXPECT_EQ(GlobalAlloc(GHND, WIN_GLOBAL_MAX + 1), nullptr);
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    const char* p = static_cast<const char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLock(h), nullptr);  // gone
    EXPECT_EQ(GlobalSize(h), 0u);
    int not_a_block = 0;
    EXPECT_EQ(GlobalFree(&not_a_block), &not_a_block);
}

TEST_F(Clipboard, RoundTripAndOwnership) {
    EXPECT_EQ(clipboard_text(), "<empty>");
    EXPECT_FALSE(EmptyClipboard());  // not open
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
    memcpy(GlobalLock(h), "hello", 6);
    GlobalUnlock(h);
    EXPECT_EQ(SetClipboardData(CF_TEXT, h), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));  // one opener at a time
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(2, h), nullptr);  // only text
    EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
    EXPECT_EQ(GlobalFree(h), h);  // the clipboard owns it now
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(clipboard_text(), "hello");
}

TEST_F(Clipboard, SinkPlacesTextAndRefusesWhileHeldElsewhere) {
    // The length counts, not a NUL inside: the sink gets the bytes before the terminator.
    EXPECT_EQ(win_clipboard_sink(nullptr, "row 1\trow 2\r\n", 13), 1);
    EXPECT_EQ(clipboard_text(), "row 1\trow 2\r\n");
    EXPECT_EQ(win_clipboard_sink(nullptr, "abcdef", 3), 1);
    EXPECT_EQ(clipboard_text(), "abc");
    // Another thread holds it open: the copy answers 0 and the old text stays.
    std::thread t([] { ASSERT_TRUE(OpenClipboard(nullptr)); });
    t.join();
    EXPECT_EQ(win_clipboard_sink(nullptr, "lost", 4), 0);
    EXPECT_FALSE(CloseClipboard());  // not this thread's
    win_test_reset();
    EXPECT_EQ(clipboard_text(), "<empty>");
    EXPECT_EQ(win_clipboard_sink(nullptr, nullptr, 0), 0);
}

}  // namespace
