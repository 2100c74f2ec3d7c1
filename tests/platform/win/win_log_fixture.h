// The window system's log lines caught by the tests: each case of a WinLogTest starts on a fresh window
// system whose log lines go to g_win_log, and ends with the window system reset and the sink put back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/win.h"

inline std::vector<std::string> g_win_log;  // the lines caught since the case began

// The log sink that catches the lines in g_win_log.
inline void win_log_catch(const char* line) {
    g_win_log.push_back(line);
}

class WinLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        win_test_reset();
        g_win_log.clear();
        win_set_log_sink(win_log_catch);
    }
    void TearDown() override {
        win_test_reset();
        win_set_log_sink(nullptr);
    }
};
