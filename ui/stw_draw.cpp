// The status window's row painters: a connection in three columns, a history line (a grey rule for the
// separator, red with a beep for an alarm line).
#include <cstdint>
#include <cstring>

#include "core/dt.h"
#include "server/proto/session.h"
#include "ui/dlg.h"
#include "ui/kit/lv.h"
#include "ui/stw_internal.h"

namespace {

constexpr int STW_CELL_TEXT_X = 2;  // a cell's text starts this far from its left edge
constexpr int STW_TIME_SIZE = 256;
constexpr int STW_TIME_MODE = 1;
constexpr COLORREF STW_RULE_COLOUR = RGB(0xC0, 0xC0, 0xC0);
constexpr COLORREF STW_ALARM_COLOUR = RGB(0xFF, 0, 0);
constexpr char STW_LINE_SEPARATOR = 0x01;
constexpr char STW_LINE_ALARM = 0x07;

// Draws at most `max` bytes of `text` at (x, the cell's top), opaque and clipped to the cell.
void cell_text(HDC dc, const RECT& cell, int x, const char* text, size_t max) {
    ExtTextOut(dc, x, cell.top, ETO_OPAQUE | ETO_CLIPPED, &cell, text, static_cast<UINT>(strnlen(text, max)),
               nullptr);
}

}  // namespace

void stw_draw_connection(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data) {
    ui_row_colours_plain(dc, rect, state);
    const StwSources sources = stw_sources();
    const ConnEntry* entry = node && sources.connections
                                 ? static_cast<const ConnEntry*>(list_node_data(sources.connections, node))
                                 : nullptr;
    if (entry) {
        HWND header = GetDlgItem(reinterpret_cast<HWND>(user_data), STW_ID_HEADER);
        char time_text[STW_TIME_SIZE];
        dt_format(entry->connected, STW_TIME_MODE, nullptr, time_text, sizeof time_text);
        const char* columns[] = {entry->user[0] ? entry->user : STW_NOT_LOGGED_IN, entry->peer, time_text};
        const size_t sizes[] = {sizeof entry->user, sizeof entry->peer, sizeof time_text};
        for (int column = 0; column < 3; ++column) {
            RECT cell;
            lv_column_rect(header, column, rect, &cell);
            cell_text(dc, cell, cell.left + STW_CELL_TEXT_X, columns[column], sizes[column]);
        }
    }
    if (node && (node->flags & LV_NODE_FOCUS)) DrawFocusRect(dc, rect);
}

void stw_draw_history(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t /*user_data*/) {
    ui_row_colours_plain(dc, rect, state);
    const char* line = node ? static_cast<const char*>(node->data) : nullptr;
    if (line && line[0] == STW_LINE_SEPARATOR) {
        const int y = rect->top + (rect->bottom - rect->top) / 2;
        HPEN pen = CreatePen(PS_SOLID, 1, GetNearestColor(dc, STW_RULE_COLOUR));
        SelectObject(dc, pen);
        MoveToEx(dc, rect->left, y, nullptr);
        LineTo(dc, rect->right, y);
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(pen);
    } else if (line && line[0] == STW_LINE_ALARM) {
        SetTextColor(dc, GetNearestColor(dc, STW_ALARM_COLOUR));
        cell_text(dc, *rect, rect->left, line + 1, SIZE_MAX);
        MessageBeep(MB_ICONEXCLAMATION);
        SetTextColor(dc, GetNearestColor(dc, RGB(0, 0, 0)));
    } else if (line) {
        cell_text(dc, *rect, rect->left, line, SIZE_MAX);
    }
    if (node && (node->flags & LV_NODE_FOCUS)) DrawFocusRect(dc, rect);
}
