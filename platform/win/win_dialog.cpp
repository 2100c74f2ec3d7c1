// The dialog manager: fixed dialog base units and the mapping of dialog units to pixels.
#include <cstdint>

#include "platform/win/win.h"

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t p = (int64_t)a * b;
    bool neg = (p < 0) != (c < 0);
    int64_t ap = p < 0 ? -p : p, ac = c < 0 ? -(int64_t)c : c;
    int64_t q = (ap + ac / 2) / ac;
    q = neg ? -q : q;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return (int)q;
}

LONG GetDialogBaseUnits() {
    return (LONG)MAKELONG(DLG_BASE_X, DLG_BASE_Y);
}

BOOL MapDialogRect(HWND dialog, RECT* r) {
    if (!r || (dialog && !IsWindow(dialog))) return FALSE;
    r->left = MulDiv(r->left, DLG_BASE_X, 4);
    r->right = MulDiv(r->right, DLG_BASE_X, 4);
    r->top = MulDiv(r->top, DLG_BASE_Y, 8);
    r->bottom = MulDiv(r->bottom, DLG_BASE_Y, 8);
    return TRUE;
}
