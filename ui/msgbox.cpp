// The module's message boxes: shown through the window system (which records them, sounds their beep and
// writes them to its log), with the last text kept for tests.
#include <cstring>

#include "core/dlcs.h"
#include "platform/win/win.h"
#include "ui/ui_types.h"

namespace {

constexpr size_t UI_BOX_TEXT_SIZE = 512;

DlcsSection box_section;  // plain: no deadlock watch

struct BoxGuard {
    BoxGuard() { dlcs_enter_plain(&box_section); }
    ~BoxGuard() { dlcs_leave_plain(&box_section); }
    BoxGuard(const BoxGuard&) = delete;
    BoxGuard& operator=(const BoxGuard&) = delete;
};
char box_text[UI_BOX_TEXT_SIZE];     // guarded by box_section
char box_caption[UI_BOX_TEXT_SIZE];  // guarded by box_section
int box_count;                       // guarded by box_section
thread_local char box_text_copy[UI_BOX_TEXT_SIZE];
thread_local char box_caption_copy[UI_BOX_TEXT_SIZE];

// Bounded copy with control bytes shown as '.'.
void copy_clean(char* out, size_t size, const char* text) {
    size_t n = 0;
    for (; text && text[n] && n + 1 < size; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        out[n] = (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
    out[n] = '\0';
}

}  // namespace

int ui_message_box(UiWindow owner, const char* text, const char* caption, uint32_t flags) {
    char shown_text[UI_BOX_TEXT_SIZE];
    char shown_caption[UI_BOX_TEXT_SIZE];
    copy_clean(shown_text, sizeof shown_text, text);
    copy_clean(shown_caption, sizeof shown_caption, caption);
    {
        BoxGuard guard;
        memcpy(box_text, shown_text, sizeof box_text);
        memcpy(box_caption, shown_caption, sizeof box_caption);
        ++box_count;
    }
    // Shown without the lock: a message box may run a loop of its own.
    return MessageBox(reinterpret_cast<HWND>(owner), shown_text, shown_caption, flags);
}

const char* ui_last_message_text() {
    BoxGuard guard;
    memcpy(box_text_copy, box_text, sizeof box_text_copy);
    return box_text_copy;
}

const char* ui_last_message_caption() {
    BoxGuard guard;
    memcpy(box_caption_copy, box_caption, sizeof box_caption_copy);
    return box_caption_copy;
}

int ui_message_box_count() {
    BoxGuard guard;
    return box_count;
}

void ui_message_box_reset() {
    BoxGuard guard;
    box_text[0] = box_caption[0] = '\0';
    box_count = 0;
}
