// Help calls, headless: recorded, logged and answered from a script (TRUE when none is left).
#include <cstdio>

#include "platform/win/win_internal.h"
#include "platform/win/win_record.h"

namespace {

win::Recorder<WinHelpCall, BOOL> g_record;

}  // namespace

BOOL WinHelp(HWND owner, LPCSTR help_file, UINT command, ULONG_PTR data) {
    WinHelpCall c{};
    c.owner = owner;
    // A null file name becomes an empty string, and a long one is cut to fit the record's buffer.
    snprintf(c.file, sizeof c.file, "%s", help_file ? help_file : "");
    c.command = command;
    c.data = data;
    // HELP_QUIT may come without a file. Any other command without one fails before `next` is
    // called, so it uses up no scripted answer.
    if (command != HELP_QUIT && !c.file[0]) {
        c.result = FALSE;
        win::log_line("help: command %u without a help file refused", command);
    } else {
        if (!g_record.next(&c.result)) c.result = TRUE;
        win::log_line("help: %s command %u data %lu (answer %d)", c.file[0] ? c.file : "(none)", command,
                      (unsigned long)data, c.result);
    }
    // Recorded last so that the entry holds the final result; refused calls are recorded and
    // counted too.
    g_record.record(c);
    return c.result;
}

void win_help_script(const BOOL* answers, int count) {
    std::deque<BOOL> script;
    // Null `answers` gives an empty script whatever the count is.
    for (int i = 0; answers && i < count; i++) script.push_back(answers[i]);
    g_record.script(std::move(script));
}

int win_help_count() {
    return g_record.count();
}

int win_help_call(int index, WinHelpCall* out) {
    return g_record.call(index, out);
}

namespace win {

void help_reset() {
    g_record.reset();
}

}  // namespace win
