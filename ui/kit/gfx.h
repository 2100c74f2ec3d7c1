// Painting routines shared by the kit's controls: a vertical colour gradient drawn line by line (with
// optional cut corners), darkening and lightening a colour by a percentage, a gradient in four directions,
// a fill by pattern code and a masked bitmap draw. Colours are COLORREF values: red in bits 0-7, green in
// 8-15, blue in 16-23; the top byte is ignored and is 0 in every result.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

// gfx_vertical_gradient flags.
constexpr uint32_t GFX_CUT_TOP = 1;     // the top row is one pixel shorter left and two right
constexpr uint32_t GFX_CUT_BOTTOM = 2;  // the bottom row likewise

// gfx_gradient directions.
constexpr int GFX_DIR_DOWN = 0;   // from the top row down
constexpr int GFX_DIR_UP = 1;     // from the bottom row up
constexpr int GFX_DIR_RIGHT = 2;  // from the left column rightward
constexpr int GFX_DIR_LEFT = 3;   // from the right column leftward

// Per-channel steps that lead from `from` to `to` in `count` additions: (to - from) / count as floats.
// The outputs are zeroed first. Returns 1; 0 when count is 0 or below (the steps stay 0: no steps).
int gfx_colour_steps(int count, COLORREF from, COLORREF to, float* red_out, float* green_out,
                     float* blue_out);
// The colour of one gradient line: each channel truncated toward zero, low eight bits kept.
COLORREF gfx_colour_from_floats(float red, float green, float blue);
// Each channel c less c * percent / 100, or 0 when that is not below c.
COLORREF gfx_darken(COLORREF colour, int percent);
// Each channel c plus c * percent / 100, at most 255.
COLORREF gfx_lighten(COLORREF colour, int percent);

// One solid one-pixel line from (x0, y0) to (x1, y1), its end point excluded; the pen is made, used and
// deleted, and the device context gets its previous pen back.
void gfx_line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour);
// Fills `rect` with a solid brush of `colour`, made and deleted here.
void gfx_fill(HDC dc, const RECT* rect, COLORREF colour);

// Paints `rect` with one-pixel horizontal lines from `from` at the top towards `to` at the bottom (the
// steps cover the full height). Flags GFX_CUT_*. The device context's pen is left as it was.
void gfx_vertical_gradient(HDC dc, const RECT* rect, COLORREF from, COLORREF to, uint32_t flags);
// Lines across `rect`, one per row (directions 0, 1) or column (2, 3), the start line in `from`; any
// other direction paints nothing.
void gfx_gradient(HDC dc, const RECT* rect, COLORREF from, COLORREF to, int direction);
// Codes 256-259: gfx_gradient in direction code - 256; 260-265: fills with `second`, then a gradient over
// a third (260-263) or two thirds (264, 265) of the rectangle; any other code fills with `colour`.
void gfx_fill_pattern(HDC dc, const RECT* rect, int code, COLORREF colour, COLORREF second);
// Draws `bitmap` at (x, y) stretched to width x height (both 0: its own size), leaving the pixels of
// `transparent` untouched (0: the colour of the bitmap's top-left pixel). Returns 1, 0 when the bitmap
// cannot be read.
int gfx_draw_transparent(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, COLORREF transparent);
