// The bitmap push-button, window class "BMBNqz": an image (bitmap handle, bitmap resource or image file),
// a caption of up to four lines and a 3-D frame, with hover tracking, a toggle mode, a colour-swatch mode,
// a drop-down split part, configuration from its own window text, notices to its parent and fly-over help
// (bmb_help.h). Painting and image files are in bmb_paint.cpp and bmb_png.cpp.
//
// Threads: user-interface thread only; the module-wide state below is unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win.h"
#include "ui/kit/fi.h"

constexpr const char* BMB_CLASS = "BMBNqz";

// Style flags (BMBS_DOWN and BMBS_FOCUSED are run-time state).
constexpr uint32_t BMBS_THICK = 0x1;
constexpr uint32_t BMBS_DOWN = 0x2;
constexpr uint32_t BMBS_TEXTHCENTER = 0x4;
constexpr uint32_t BMBS_TEXTVCENTER = 0x8;
constexpr uint32_t BMBS_PARENTBACK = 0x10;
constexpr uint32_t BMBS_CAPTIONHELP = 0x20;
constexpr uint32_t BMBS_IMAGEHCENTER = 0x40;
constexpr uint32_t BMBS_IMAGEVCENTER = 0x80;
constexpr uint32_t BMBS_PERCENT = 0x100;
constexpr uint32_t BMBS_FOCUSED = 0x200;
constexpr uint32_t BMBS_INERT = 0x400;
constexpr uint32_t BMBS_HOTTRACK = 0x800;
constexpr uint32_t BMBS_NOCAPTION = 0x1000;
constexpr uint32_t BMBS_NOHELP = 0x2000;
constexpr uint32_t BMBS_TOGGLE = 0x4000;
constexpr uint32_t BMBS_SWATCH = 0x8000;
constexpr uint32_t BMBS_ANYWINDOW = 0x10000;
constexpr uint32_t BMBS_SINGLELINE = 0x20000;
constexpr uint32_t BMBS_SHOWCAPTION = 0x40000;
constexpr uint32_t BMBS_CUTCORNERS = 0x80000;
constexpr uint32_t BMBS_SUBDUED = 0x100000;
constexpr uint32_t BMBS_GRADIENT = 0x200000;
constexpr uint32_t BMBS_SPLIT = 0x400000;
constexpr uint32_t BMBS_IMAGEFILE = 0x800000;
constexpr uint32_t BMBS_EXACTSTYLE = 0x1000000;

// `missing` marks.
constexpr uint32_t BMB_MISSING_NORMAL_HC = 1, BMB_MISSING_HOT = 2, BMB_MISSING_HOT_HC = 4,
                   BMB_MISSING_DISABLED_HC = 8;

constexpr int BMB_CAPTION_SIZE = 80;
constexpr int BMB_FACE_SIZE = 40;
constexpr int BMB_SPLIT_WIDTH = 12;
constexpr size_t BMB_IMAGE_DIR_SIZE = 256;
constexpr int BMB_CONFIG_SIZE = 128;  // the configuration string read at creation, terminator included
constexpr UINT_PTR BMB_ID_NOTABSTOP = 0x4000;  // bit of bmb_create's id: no WS_TABSTOP

struct BitmapButton {
    uint32_t style;
    char caption[BMB_CAPTION_SIZE];
    int32_t caption_x, caption_y;
    char face[BMB_FACE_SIZE];
    int8_t font_height;
    uint32_t font_flags;  // 1 bold, 2 italic
    uint32_t bitmap_id;
    uint32_t disabled_id;  // 0: bitmap_id + 3000
    HBITMAP bitmap;
    HBITMAP disabled_bitmap;
    int32_t image_x, image_y;
    uint32_t help_id;
    HINSTANCE instance;
    uint32_t shared;  // the caller owns bitmap and disabled_bitmap
    COLORREF swatch;
    uint32_t missing;  // BMB_MISSING_*
    uint32_t user1, user2;
    uint32_t back_mode;  // 0 flat, 1 gradient while hot or down, 2 always gradient
    uint32_t split_hot;  // bit 0: the pointer is over the split part
    FIBITMAP* image;
    FIBITMAP* disabled_image;
    char* image_file;  // owned
    uint32_t back_stale;
    uint32_t back_tick;
};

// Messages to a button.
constexpr UINT BMB_SETINSTANCE = 0x4FA;
constexpr UINT BMB_SHAREIMAGES = 0x4FB;
constexpr UINT BMB_SIZETOIMAGE = 0x4FC;
constexpr UINT BMB_SETDOWN = 0x4FD;
constexpr UINT BMB_GETDOWN = 0x4FE;
constexpr UINT BMB_SETSWATCH = 0x500;
constexpr UINT BMB_SETUSER1 = 0x501;
constexpr UINT BMB_GETUSER1 = 0x502;
constexpr UINT BMB_SETHELPID = 0x504;
constexpr UINT BMB_SETUSER2 = 0x505;
constexpr UINT BMB_GETUSER2 = 0x506;
constexpr UINT BMB_SETBACKMODE = 0x507;
constexpr UINT BMB_BROADCAST = 0x508;
constexpr UINT BMB_SETIMAGEFILE = 0x50A;
constexpr UINT BMB_RECONFIGURE = 0x7B6;
constexpr UINT BMB_SETIMAGE = 0x7B7;
// BMB_SETIMAGE wParam bits.
constexpr WPARAM BMB_IMAGE_DISABLED = 1, BMB_IMAGE_DELETE = 2, BMB_IMAGE_RESOURCE = 4;
// Notices to the parent (WM_COMMAND's high word BMBN_SPLITCLICK for the split part).
constexpr UINT BMBN_CHAR = 0x4F5;
constexpr UINT BMBN_HOVER = 0x4F7;
constexpr UINT BMBN_RBUTTON = 0x4FF;
constexpr WORD BMBN_SPLITCLICK = 0x100;

// Module-wide state.
extern HFONT bmb_font;          // the buttons' font (also the tip's); null: the DC's font
extern uint32_t bmb_hover_end;  // tick count when the pointer last left a hot button
extern HWND bmb_captured;       // the hot button, holding the capture, or null
extern HWND bmb_last_clicked;   // not hot again until another button was hot
extern HINSTANCE bmb_pending_instance;
extern char bmb_image_dir[BMB_IMAGE_DIR_SIZE];

// Registers "BMBNqz" and "FBYH" with `instance`, once (later calls answer 1). Makes bmb_font from the
// status-bar font of the non-client metrics when unset. Returns 0 when the button class fails, else the
// tip class's result.
int bmb_register_classes(HINSTANCE instance);
void bmb_unregister_class(HINSTANCE instance);
// A button at `rect` (parent client coordinates) with configuration `text` and resources from
// `resources`: WS_CHILD | WS_VISIBLE, WS_TABSTOP unless `id` has BMB_ID_NOTABSTOP (removed from the id).
// Up to ten attempts until the client size matches. Null for a null parent or when creation fails.
HWND bmb_create(HWND parent, const RECT* rect, UINT_PTR id, const char* text, HINSTANCE resources);
// A button in the place of `placeholder` (left unchanged), its text the placeholder's when `text` is null.
HWND bmb_create_over(HWND placeholder, HWND parent, UINT_PTR id, const char* text, HINSTANCE resources);
HWND bmb_create_over_item(HWND dialog, int item_id, UINT_PTR id);
void bmb_set_font(HFONT font);
HFONT bmb_get_font();
// Image files are DIR/ID.PNG (and DIR/IDD.PNG disabled) in this directory. Null empties it (1). An
// existing directory whose path fits in 255 characters is kept (1); anything else answers 0 and keeps the
// old one (a longer path is refused, never cut).
int bmb_set_image_dir(const char* path);
// Sends BMB_BROADCAST (wParam value) to every visible "BMBNqz" child of `window`; returns how many.
int bmb_broadcast(HWND window, WPARAM value);
// A new bitmap compatible with `dc` holding a copy of its area (0, 0, width, height).
HBITMAP bmb_snapshot(HDC dc, int width, int height);
// Applies a configuration string to `b` (defaults first when it holds a field).
void bmb_parse_config(BitmapButton* b, const char* text);
LRESULT bmb_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The button's record, or null.
BitmapButton* bmb_record(HWND window);

// Bitmap resources by (instance, id): the loader set here (null: none, every resource is missing; the
// module carries no bitmap resources).
typedef HBITMAP (*BmbBitmapLoader)(HINSTANCE instance, UINT id);
void bmb_set_bitmap_loader(BmbBitmapLoader loader);
HBITMAP bmb_load_bitmap(HINSTANCE instance, UINT id);

// Painting (bmb_paint.cpp).
void bmb_paint(HWND window, BitmapButton* b);
void bmb_paint_background(HWND window, BitmapButton* b, HDC dc, const RECT* rect, int hot);
void bmb_paint_gradient(HWND window, BitmapButton* b, HDC dc);
void bmb_paint_split(HWND window, BitmapButton* b, HDC dc, const RECT* rect, int hot);
void bmb_paint_image(HWND window, HDC dc, BitmapButton* b, int hot);
void bmb_draw_bitmap(HDC dc, BitmapButton* b, HBITMAP bitmap, const RECT* rect);
void bmb_paint_caption(HWND window, HDC dc, BitmapButton* b);
// Copies `line` into out (out_size bytes), cut with "..." to the box's width less that of "..."; a line
// under 4 characters or a room under 10 pixels stays whole (cut to out_size - 1 bytes). Returns the
// length written.
size_t bmb_fit_ellipsis(char* out, size_t out_size, const char* line, const RECT* box, HDC dc);
void bmb_draw_frame(HDC dc, const RECT* rect, int thick, int sunken, int subdued);
void bmb_draw_frame_cut(HDC dc, const RECT* rect, int thick, int sunken, int subdued);
// The image's place in `rect` (the placement rule).
POINT bmb_place(const BitmapButton* b, int w, int h, const RECT* rect, int clamp);

// Image files (bmb_png.cpp). bmb_paint_png answers 1 when it drew.
int bmb_paint_png(HWND window, HDC dc, BitmapButton* b, int hot);
FIBITMAP* bmb_load_image(const char* path);
// Sets each pixel's first three bytes to one value: mode 0 the largest, 1 (max + min) / 2. Images of fewer
// than 3 bytes per pixel or of width 0 are left alone. Returns 1.
int bmb_desaturate(FIBITMAP* image, int mode);
int bmb_draw_image(HDC dc, BitmapButton* b, FIBITMAP* image, const RECT* rect);
void bmb_blend_image(HDC dc, FIBITMAP* image, const RECT* target, int alpha);
// The disabled image's file name for `b` into out: 1, or 0 when there is none or it does not fit.
int bmb_disabled_name(const BitmapButton* b, char* out, size_t size);

// Tests only: forget the module-wide state (registration, capture, last click, image directory, loader).
void bmb_reset_for_tests();
