// Message boxes: recorded, beeped, logged and answered from a script or by their default button.
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/win/win_internal.h"
#include "platform/win/win_record.h"

namespace {

win::Recorder<WinMsgBoxCall, int> g_record;

// The low four bits of the type choose the row and the default-button bits the column:
// MB_YESNOCANCEL with MB_DEFBUTTON2 reads row 3, column 1 and answers IDNO. Rows for boxes with
// fewer than three buttons repeat their last one, so MB_YESNO with MB_DEFBUTTON3 also gives IDNO.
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
    // A scripted answer wins; the default button decides only when next() supplies none. The
    // answer must be settled before record() stores the call.
    if (!g_record.next(&c.answer)) c.answer = default_answer(type);
    g_record.record(c);
    MessageBeep(type & 0xF0);
    win::log_line("message box \"%s\": %s (answer %d)", c.caption, c.text, c.answer);
    return c.answer;
}

void win_msgbox_script(const int* answers, int count) {
    std::deque<int> script;
    // A null array leaves the script empty, and answers past MAX are dropped.
    for (int i = 0; answers && i < count && (size_t)i < g_record.MAX; i++) script.push_back(answers[i]);
    g_record.script(std::move(script));
}

int win_msgbox_count() {
    return g_record.count();
}

int win_msgbox_call(int index, WinMsgBoxCall* out) {
    return g_record.call(index, out);
}

namespace win {

void msgbox_reset() {
    g_record.reset();
}

}  // namespace win
