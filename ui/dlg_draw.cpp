// The framework's drawing helpers: row colours, the plain text row, fonts from a description and fitting a
// text into a width.
#include <cstdio>
#include <cstring>

#include "ui/dlg.h"
#include "ui/kit/lv.h"

namespace {

constexpr const char* UI_ELLIPSIS = "...";
constexpr int UI_ELLIPSIS_LENGTH = 3;
// Texts shorter than this and widths below UI_FIT_MIN_WIDTH are copied whole.
constexpr size_t UI_FIT_MIN_LENGTH = 4;
constexpr int UI_FIT_MIN_WIDTH = 10;
// What a shaded row takes off each part of the window colour (parts at or below it stay).
constexpr int UI_SHADE_STEP = 10;
// Offset of a row's text from its left edge.
constexpr int UI_ROW_TEXT_X = 2;

bool shaded(const ListNode* node, uint32_t style) {
    if (!node || !(style & UI_ROW_SHADE)) return false;
    if (style & UI_ROW_SHADE_PAIRS) {
        int position = (node->index - 1) % 4;
        return position == 2 || position == 3;
    }
    return (node->index % 2) != 0 || (style & UI_ROW_SHADE_ALL);
}

int lower_part(int part) {
    return part > UI_SHADE_STEP ? part - UI_SHADE_STEP : part;
}

int text_width(HDC dc, const char* text, size_t length) {
    SIZE size{};
    if (length == 0) return 0;
    GetTextExtentPoint32(dc, text, static_cast<int>(length), &size);
    return size.cx;
}

// Copies at most size - 1 bytes of `text` (length bytes) and a NUL.
void copy_cut(char* out, size_t size, const char* text, size_t length) {
    if (length > size - 1) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// Appends `length` bytes of `text` at *pos, bounded by size - 1, and terminates.
void append(char* out, size_t size, size_t* pos, const char* text, size_t length) {
    if (*pos + length > size - 1) length = size - 1 - *pos;
    std::memcpy(out + *pos, text, length);
    *pos += length;
    out[*pos] = '\0';
}

// True when the text is copied whole: short, narrow, or it fits as it is.
bool fits_whole(HDC dc, const char* text, size_t length, int width) {
    return length < UI_FIT_MIN_LENGTH || width < UI_FIT_MIN_WIDTH || text_width(dc, text, length) <= width;
}

void fit_end(char* out, size_t size, const char* text, size_t length, HDC dc, int width) {
    const int room = width - text_width(dc, UI_ELLIPSIS, UI_ELLIPSIS_LENGTH);
    size_t keep = 0;
    while (keep < length && text_width(dc, text, keep + 1) <= room) ++keep;
    // A small buffer keeps the ellipsis before the beginning: a cut text always shows that it is cut.
    if (keep + UI_ELLIPSIS_LENGTH + 1 > size)
        keep = size > UI_ELLIPSIS_LENGTH + 1 ? size - UI_ELLIPSIS_LENGTH - 1 : 0;
    size_t pos = 0;
    out[0] = '\0';
    append(out, size, &pos, text, keep);
    append(out, size, &pos, UI_ELLIPSIS, UI_ELLIPSIS_LENGTH);
}

}  // namespace

void ui_row_colours(HDC dc, const RECT* rect, int state, const ListNode* node, uint32_t style,
                    COLORREF colour) {
    COLORREF text;
    COLORREF back;
    const bool drop_mark = node && !(style & UI_ROW_NO_DROP_MARK) && (node->flags & LV_NODE_DROP);
    if (state != 0 || drop_mark) {
        const bool inactive = (state & LV_DRAW_INACTIVE) != 0;
        text = GetSysColor(inactive ? COLOR_BTNTEXT : COLOR_HIGHLIGHTTEXT);
        back = GetSysColor(inactive ? COLOR_BTNFACE : COLOR_HIGHLIGHT);
    } else {
        text = GetSysColor(COLOR_WINDOWTEXT);
        back = GetSysColor(COLOR_WINDOW);
        if (style & UI_ROW_INFO) {
            text = GetSysColor(COLOR_INFOTEXT);
            back = GetSysColor(COLOR_INFOBK);
        } else if (shaded(node, style)) {
            if (colour != 0) {
                back = GetNearestColor(dc, colour);
            } else if (GetDeviceCaps(dc, BITSPIXEL) >= 8) {
                back = GetNearestColor(dc, RGB(lower_part(GetRValue(back)), lower_part(GetGValue(back)),
                                               lower_part(GetBValue(back))));
            }
        }
    }
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
    SetTextColor(dc, text);
    SetBkColor(dc, back);
}

void ui_row_colours_plain(HDC dc, const RECT* rect, int state) {
    ui_row_colours(dc, rect, state, nullptr, 0, 0);
}

void ui_draw_text_row(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t /*user_data*/) {
    ui_row_colours_plain(dc, rect, state);
    if (!node) return;
    const char* text = static_cast<const char*>(node->data);
    if (text) {
        ExtTextOut(dc, rect->left + UI_ROW_TEXT_X, rect->top, ETO_OPAQUE | ETO_CLIPPED, rect, text,
                   static_cast<UINT>(std::strlen(text)), nullptr);
    }
    if (node->flags & LV_NODE_FOCUS) DrawFocusRect(dc, rect);
}

HFONT ui_create_font(const UiFontDesc* desc) {
    if (!desc) return nullptr;
    LOGFONT font{};
    font.lfHeight = desc->height;
    font.lfWeight = (desc->flags & UI_FONT_BOLD) ? FW_BOLD : FW_NORMAL;
    font.lfItalic = (desc->flags & UI_FONT_ITALIC) ? 1 : 0;
    font.lfPitchAndFamily = (desc->flags & UI_FONT_FIXED) ? FIXED_PITCH : VARIABLE_PITCH;
    font.lfCharSet = (desc->flags & UI_FONT_OEM) ? OEM_CHARSET : ANSI_CHARSET;
    // The face is read up to its 32 bytes, terminated or not.
    size_t length = strnlen(desc->face, sizeof desc->face);
    if (length == 0) {
        std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "System");
    } else {
        copy_cut(font.lfFaceName, sizeof font.lfFaceName, desc->face, length);
    }
    return CreateFontIndirect(&font);
}

int ui_fit_text_end(char* out, size_t size, const char* text, const RECT* rect, HDC dc, uint32_t /*flags*/) {
    if (!out || size < 2 || !text || !rect || !dc) return 0;
    const size_t length = std::strlen(text);
    const int width = rect->right - rect->left;
    if (fits_whole(dc, text, length, width)) {
        copy_cut(out, size, text, length);
    } else {
        fit_end(out, size, text, length, dc, width);
    }
    return 1;
}

int ui_fit_text_ellipsis(char* out, size_t size, const char* text, const RECT* rect, HDC dc, int keep,
                         uint32_t flags) {
    if (flags & UI_FIT_END) return ui_fit_text_end(out, size, text, rect, dc, flags);
    if (!out || size < 2 || !text || !rect || !dc) return 0;
    const size_t length = std::strlen(text);
    const int width = rect->right - rect->left;
    if (fits_whole(dc, text, length, width)) {
        copy_cut(out, size, text, length);
        return 1;
    }
    size_t head = keep > 0 ? static_cast<size_t>(keep) : 0;
    if (head > length) head = length;
    // The head and the ellipsis always stay (cut to the buffer); the tail is as long as the width allows.
    const int room = width - text_width(dc, text, head) - text_width(dc, UI_ELLIPSIS, UI_ELLIPSIS_LENGTH);
    size_t tail = 0;
    while (tail < length - head && text_width(dc, text + length - tail - 1, tail + 1) <= room) ++tail;
    size_t pos = 0;
    append(out, size, &pos, text, head);
    append(out, size, &pos, UI_ELLIPSIS, UI_ELLIPSIS_LENGTH);
    append(out, size, &pos, text + length - tail, tail);
    return 1;
}
