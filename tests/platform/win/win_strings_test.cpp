// Strings by module instance: each instance's loader, its removal, and the reset.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/win/win.h"

namespace {

// Both loaders know only id 7 and return the length from snprintf, or 0 with out untouched. The
// different words under one id show which instance's table answered.
int loader_a(int id, char* out, size_t size) {
    return id == 7 ? snprintf(out, size, "seven") : 0;
}
int loader_b(int id, char* out, size_t size) {
    return id == 7 ? snprintf(out, size, "sieben") : 0;
}

TEST(Strings, LoadedFromTheInstancesOwnTable) {
    win_test_reset();
    // The handles are plain numbers used as keys; they need only differ from each other and from
    // null.
    HINSTANCE a = (HINSTANCE)(uintptr_t)0x1000, b = (HINSTANCE)(uintptr_t)0x2000;
    win_add_string_table(a, loader_a);
    win_add_string_table(b, loader_b);
    char out[16] = "x";
    EXPECT_EQ(LoadString(a, 7, out, sizeof out), 5);
    EXPECT_STREQ(out, "seven");
    EXPECT_EQ(LoadString(b, 7, out, sizeof out), 6);
    EXPECT_STREQ(out, "sieben");
    // The buffer still holds "sieben" and loader_a writes nothing for id 8, so the empty string
    // must come from LoadString itself.
    EXPECT_EQ(LoadString(a, 8, out, sizeof out), 0);  // no such string
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LoadString(nullptr, 7, out, sizeof out), 0);  // no table for the instance
    EXPECT_EQ(LoadString(a, 7, out, 0), 0);
    EXPECT_EQ(LoadString(a, 7, nullptr, 16), 0);
    // A null loader removes the entry of a alone.
    win_add_string_table(a, nullptr);
    EXPECT_EQ(LoadString(a, 7, out, sizeof out), 0);
    EXPECT_EQ(LoadString(b, 7, out, sizeof out), 6);
    win_test_reset();
    EXPECT_EQ(LoadString(b, 7, out, sizeof out), 0);
}

}  // namespace
