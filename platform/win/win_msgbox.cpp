// Message boxes: recorded, beeped, logged and answered from a script or by their default button.
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/win/win_internal.h"

namespace {

constexpr size_t MAX_SCRIPT = 64, MAX_RECORD = 64;

std::mutex g_box_mu;
std::deque<int> g_script;
std::deque<WinMsgBoxCall> g_calls;
int g_total = 0;

int default_answer(UINT type) {
    static const int buttons[][3] = {
        {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    UINT kind = type & 0xF;
    if (kind > 5) kind = 0;
    int which = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    return buttons[kind][which];
}

}  // namespace

int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    WinMsgBoxCall c{};
    snprintf(c.caption, sizeof c.caption, "%s", caption ? caption : "Error");
    snprintf(c.text, sizeof c.text, "%s", text ? text : "");
    c.type = type;
    {
        std::lock_guard<std::mutex> lk(g_box_mu);
        if (!g_script.empty()) {
            c.answer = g_script.front();
            g_script.pop_front();
        } else {
            c.answer = default_answer(type);
        }
        g_calls.push_back(c);
        if (g_calls.size() > MAX_RECORD) g_calls.pop_front();
        g_total++;
    }
    MessageBeep(type & 0xF0);
    win::log_line("message box \"%s\": %s (answer %d)", c.caption, c.text, c.answer);
    return c.answer;
}

void win_msgbox_script(const int* answers, int count) {
    std::lock_guard<std::mutex> lk(g_box_mu);
    g_script.clear();
    for (int i = 0; answers && i < count && (size_t)i < MAX_SCRIPT; i++) g_script.push_back(answers[i]);
}

int win_msgbox_count() {
    std::lock_guard<std::mutex> lk(g_box_mu);
    return g_total;
}

int win_msgbox_call(int index, WinMsgBoxCall* out) {
    std::lock_guard<std::mutex> lk(g_box_mu);
    int first = g_total - (int)g_calls.size();
    if (!out || index < first || index >= g_total) return 0;
    *out = g_calls[(size_t)(index - first)];
    return 1;
}

namespace win {

void msgbox_reset() {
    std::lock_guard<std::mutex> lk(g_box_mu);
    g_script.clear();
    g_calls.clear();
    g_total = 0;
}

}  // namespace win
