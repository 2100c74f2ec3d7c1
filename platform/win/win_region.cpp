// Rectangle sets for update regions and clipping, and the rectangle helpers of the interface.
#include <algorithm>

#include "platform/win/win_internal.h"

namespace win {

// Holds an area as a list of half-open rectangles, right and bottom edges excluded, and cuts,
// joins and moves such areas. Region::add and Region::subtract both rest on rect_minus, which
// splits one rectangle around another, so a region built with add does not cover a pixel twice.
// The Win32-style calls at the end work on single rectangles, test their pointers and share
// rect_empty and rect_intersect with the region code.
bool rect_empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT rect_intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that miss each other give inverted edges here; they are folded to zeros, so
    // callers see one form of empty.
    if (rect_empty(r)) r = RECT{0, 0, 0, 0};
    return r;
}

// Pieces of a that lie outside b (at most four).
static void rect_minus(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    RECT i = rect_intersect(a, b);
    if (rect_empty(i)) {
        out.push_back(a);
        return;
    }
    // The bands above and below take the full width of a, the side pieces only the height of i, so
    // the pieces cannot overlap. For a = {0,0,10,10} and b = {4,4,6,6} they are {0,0,10,4},
    // {0,6,10,10}, {0,4,4,6} and {6,4,10,6}.
    if (a.top < i.top) out.push_back(RECT{a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom) out.push_back(RECT{a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left) out.push_back(RECT{a.left, i.top, i.left, i.bottom});
    if (i.right < a.right) out.push_back(RECT{i.right, i.top, a.right, i.bottom});
}

void Region::add(const RECT& r) {
    if (rect_empty(r)) return;
    std::vector<RECT> pieces{r};
    // Each stored rectangle cuts the pieces left by the ones before it, so only the uncovered
    // parts of r are appended. When nothing is left, r was covered already and the list stays as
    // it is.
    for (const RECT& e : rects) {
        std::vector<RECT> next;
        for (const RECT& p : pieces) rect_minus(p, e, next);
        pieces.swap(next);
        if (pieces.empty()) return;
    }
    rects.insert(rects.end(), pieces.begin(), pieces.end());
}

void Region::subtract(const RECT& r) {
    if (rect_empty(r)) return;
    std::vector<RECT> next;
    for (const RECT& e : rects) rect_minus(e, r, next);
    rects.swap(next);
}

void Region::intersect(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects) {
        RECT i = rect_intersect(e, r);
        if (!rect_empty(i)) next.push_back(i);
    }
    rects.swap(next);
}

void Region::intersect(const Region& other) {
    std::vector<RECT> next;
    // If neither list overlaps itself, the pairwise intersections do not overlap either, so no
    // merging is needed.
    for (const RECT& e : rects)
        for (const RECT& o : other.rects) {
            RECT i = rect_intersect(e, o);
            if (!rect_empty(i)) next.push_back(i);
        }
    rects.swap(next);
}

void Region::offset(int dx, int dy) {
    for (RECT& e : rects) {
        e.left += dx;
        e.right += dx;
        e.top += dy;
        e.bottom += dy;
    }
}

RECT Region::bounds() const {
    if (rects.empty()) return RECT{0, 0, 0, 0};
    // Starts from a real member, since starting from zeros would stretch the box to the origin.
    RECT b = rects[0];
    for (const RECT& e : rects) {
        b.left = std::min(b.left, e.left);
        b.top = std::min(b.top, e.top);
        b.right = std::max(b.right, e.right);
        b.bottom = std::max(b.bottom, e.bottom);
    }
    return b;
}

bool Region::contains(int x, int y) const {
    for (const RECT& e : rects)
        if (x >= e.left && x < e.right && y >= e.top && y < e.bottom) return true;
    return false;
}

}  // namespace win

using win::rect_empty;

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(RECT* rect) {
    return SetRect(rect, 0, 0, 0, 0);
}
BOOL CopyRect(RECT* dest, const RECT* src) {
    if (!dest || !src) return FALSE;
    *dest = *src;
    return TRUE;
}
BOOL IsRectEmpty(const RECT* rect) {
    return !rect || rect_empty(*rect);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL PtInRect(const RECT* rect, POINT p) {
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}
BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    *dest = win::rect_intersect(*a, *b);
    return !rect_empty(*dest);
}
BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    // An empty operand is ignored instead of stretching the union to its corner.
    if (rect_empty(*a)) {
        *dest = rect_empty(*b) ? RECT{0, 0, 0, 0} : *b;
    } else if (rect_empty(*b)) {
        *dest = *a;
    } else {
        *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                     std::max(a->bottom, b->bottom)};
    }
    return !rect_empty(*dest);
}
