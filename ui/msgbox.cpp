// Message boxes while no window system exists: the text goes to standard error and is kept for tests.
#include <cstdio>
#include <cstring>

#include "core/dlcs.h"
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

int ui_message_box(UiWindow /*owner*/, const char* text, const char* caption, uint32_t /*flags*/) {
    BoxGuard guard;
    copy_clean(box_text, sizeof box_text, text);
    copy_clean(box_caption, sizeof box_caption, caption);
    ++box_count;
    fprintf(stderr, "%s: %s\n", box_caption, box_text);
    return 1;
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
