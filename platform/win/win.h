// The window system: windows and classes, per-thread message queues, painting, raster drawing on 32-bit
// surfaces, bitmaps, text (DejaVu through FreeType, a built-in fixed-metric font), injected input, cursors
// and PNG output. It is headless and deterministic: every top-level window owns a 32-bit surface, the virtual
// screen is their composition, and time is the platform's injectable tick count (plat_ticks).
//
// Names, signatures and values follow the calls that the user interface makes, so that its code reads as
// written; values that nothing pins are this layer's own. Text is 8-bit (char); strings are NUL-terminated
// unless a length is given.
//
// Threads: every function may be called from any thread. A window belongs to the thread that created it; its
// procedure runs only on that thread. SendMessage to another thread's window waits for the answer and, while
// it waits, handles messages that other threads send to the waiting thread. Posted messages keep their order
// per sending thread. Drawing through a device context is meant for the thread that owns the window.
// The layer never calls a window procedure, a timer procedure, an enumeration callback or a modal idle hook
// while it holds a lock of its own (checked at every call out, in every build).
//
// Handles: windows and GDI objects are generation-checked table entries. A handle of a destroyed window (or
// a reused slot) is refused by every call: messages to it are dropped, queries answer 0/FALSE.
//
// Window extra bytes and class extra bytes: the byte offsets of the old 32-bit layout index native-width
// slots. Offset 4*k is slot k and holds a LONG_PTR; cbWndExtra bytes give ceil(cbWndExtra / 4) slots. So
// "window long 0 holds a pointer" works with 4 extra bytes.
//
// Layout of what follows: types and macros; records; constants; windows and classes; messages and time;
// painting; input and cursors; drawing; bitmaps; the built-in font and text; PNG output and test hooks.
// Reserved for the dialog layer that builds on this header (not declared here yet): the dialog manager
// (CreateDialogIndirectParam, DialogBoxIndirectParam, EndDialog, IsDialogMessage, DefDlgProc,
// GetNextDlgTabItem), the standard controls (BUTTON, STATIC, EDIT, COMBOBOX, SCROLLBAR, LISTBOX with
// SetScrollInfo/GetScrollInfo/EnableScrollBar), the property sheet, message boxes, common file dialogs, help
// and the clipboard. Their sections go at the end of this file, marked "Text", "Dialogs", "Controls",
// "Property sheet", "Common dialogs", "Clipboard".
#pragma once

#include <cstddef>
#include <cstdint>

#define WIN_API __attribute__((visibility("default")))

// ---- Types ----

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int16_t SHORT;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef uint16_t ATOM;
typedef DWORD COLORREF;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Opaque handles. GDI objects (pens, brushes, fonts, bitmaps) all convert to HGDIOBJ.
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef void* HGDIOBJ;
typedef struct HPEN__* HPEN;
typedef struct HBRUSH__* HBRUSH;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;
typedef struct HRGN__* HRGN;
typedef struct HCURSOR__* HCURSOR;
typedef HCURSOR HICON;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__* HMENU;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)(((ULONG_PTR)(w)) & 0xFF))
#define MAKELONG(lo, hi) \
    ((LONG)(((WORD)(((ULONG_PTR)(lo)) & 0xFFFF)) | ((DWORD)((WORD)(((ULONG_PTR)(hi)) & 0xFFFF))) << 16))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELRESULT(lo, hi) ((LRESULT)(DWORD)MAKELONG(lo, hi))
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))
#define GET_WHEEL_DELTA_WPARAM(wp) ((SHORT)HIWORD(wp))
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | (((DWORD)(BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
// Resource and class names given by number: a pointer value below 0x10000.
#define MAKEINTRESOURCE(i) ((LPCSTR)(ULONG_PTR)((WORD)(i)))
#define MAKEINTATOM(i) ((LPCSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// ---- Records ----

struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
struct RECT {
    LONG left, top, right, bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // tick count when the message was queued
    POINT pt;    // cursor position (screen) when it was queued
};

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;  // a brush, (HBRUSH)(COLOR_x + 1), or null
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct WNDCLASSEX {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;  // the control id for child windows
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;  // TRUE when WM_ERASEBKGND answered 0: the background still needs erasing
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;  // parent client coordinates (screen for top-level windows)
};

// lParam of WM_GETMINMAXINFO.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// lParam of WM_WINDOWPOSCHANGED: the new place, parent client coordinates.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};

// lParam of WM_NOTIFY.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

constexpr int LF_FACESIZE = 32;
struct LOGFONT {
    LONG lfHeight;  // negative: character height in pixels; positive: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct LOGBRUSH {
    UINT lbStyle;  // BS_SOLID, BS_NULL
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

// GetObject of a bitmap.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;  // the pixels of a DIB section, else null
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom-up rows; negative: top-down
    WORD biPlanes;
    WORD biBitCount;  // 32 (1 for monochrome with GetDIBits/SetDIBits)
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[2];
};

struct BLENDFUNCTION {
    BYTE BlendOp;              // AC_SRC_OVER
    BYTE BlendFlags;           // 0
    BYTE SourceConstantAlpha;  // 0..255, applied to every source pixel
    BYTE AlphaFormat;          // 0, or AC_SRC_ALPHA: the source is premultiplied 32-bit with per-pixel alpha
};

// ---- Constants: messages (system numbers stay below WM_USER) ----

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020A;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
// RegisterWindowMessage hands out numbers from here to 0xFFFF.
constexpr UINT WM_REGISTERED_FIRST = 0xC000;

// WM_ACTIVATE wParam
constexpr UINT WA_INACTIVE = 0;
constexpr UINT WA_ACTIVE = 1;
constexpr UINT WA_CLICKACTIVE = 2;
// WM_SIZE wParam
constexpr UINT SIZE_RESTORED = 0;
// WM_NCHITTEST results (the low word of WM_SETCURSOR's lParam)
constexpr int HTERROR = -2;
constexpr int HTTRANSPARENT = -1;
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;
constexpr int HTBORDER = 18;
// WM_GETDLGCODE results
constexpr UINT DLGC_WANTARROWS = 0x0001;
constexpr UINT DLGC_WANTTAB = 0x0002;
constexpr UINT DLGC_WANTALLKEYS = 0x0004;
constexpr UINT DLGC_WANTMESSAGE = 0x0004;
constexpr UINT DLGC_HASSETSEL = 0x0008;
constexpr UINT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr UINT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr UINT DLGC_RADIOBUTTON = 0x0040;
constexpr UINT DLGC_WANTCHARS = 0x0080;
constexpr UINT DLGC_STATIC = 0x0100;
constexpr UINT DLGC_BUTTON = 0x2000;
// Scroll codes (low word of WM_VSCROLL / WM_HSCROLL wParam) and bars
constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINELEFT = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_LINERIGHT = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGELEFT = 2;
constexpr UINT SB_PAGEDOWN = 3;
constexpr UINT SB_PAGERIGHT = 3;
constexpr UINT SB_THUMBPOSITION = 4;
constexpr UINT SB_THUMBTRACK = 5;
constexpr UINT SB_TOP = 6;
constexpr UINT SB_LEFT = 6;
constexpr UINT SB_BOTTOM = 7;
constexpr UINT SB_RIGHT = 7;
constexpr UINT SB_ENDSCROLL = 8;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
// Mouse-key state (wParam of mouse messages)
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// ---- Constants: styles ----

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_POPUPWINDOW = 0x80880000;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_SAVEBITS = 0x0800;
constexpr UINT CS_GLOBALCLASS = 0x4000;

// CreateWindowEx position and size "let the system choose"
constexpr int CW_USEDEFAULT = (int)0x80000000;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// Get/SetWindowLongPtr indexes; 0 and up are the window's extra slots (offset 4*k is slot k)
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_WNDPROC = GWLP_WNDPROC;
constexpr int GWL_HINSTANCE = GWLP_HINSTANCE;
constexpr int GWL_ID = GWLP_ID;
constexpr int GWL_USERDATA = GWLP_USERDATA;
// The dialog window's extra slots (a dialog class needs DLGWINDOWEXTRA extra bytes)
constexpr int DLGWINDOWEXTRA = 30;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 4;
constexpr int DWLP_USER = 8;
// Get/SetClassLongPtr indexes; 0 and up are the class's extra slots
constexpr int GCLP_MENUNAME = -8;
constexpr int GCLP_HBRBACKGROUND = -10;
constexpr int GCLP_HCURSOR = -12;
constexpr int GCLP_HICON = -14;
constexpr int GCLP_HMODULE = -16;
constexpr int GCL_CBWNDEXTRA = -18;
constexpr int GCL_CBCLSEXTRA = -20;
constexpr int GCLP_WNDPROC = -24;
constexpr int GCL_STYLE = -26;
constexpr int GCL_HBRBACKGROUND = GCLP_HBRBACKGROUND;
constexpr int GCL_HCURSOR = GCLP_HCURSOR;

// GetWindow
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// GetAncestor
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;
// ChildWindowFromPointEx
constexpr UINT CWP_ALL = 0x0000;
constexpr UINT CWP_SKIPINVISIBLE = 0x0001;
constexpr UINT CWP_SKIPDISABLED = 0x0002;
constexpr UINT CWP_SKIPTRANSPARENT = 0x0004;

// PeekMessage
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// InvalidateRect/RedrawWindow
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;

// ---- Constants: keys ----

constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_HELP = 0x2F;
// '0'..'9' and 'A'..'Z' are their own virtual keys.
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F12 = 0x7B;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;
constexpr UINT VK_OEM_1 = 0xBA;       // ;:
constexpr UINT VK_OEM_PLUS = 0xBB;    // =+
constexpr UINT VK_OEM_COMMA = 0xBC;   // ,<
constexpr UINT VK_OEM_MINUS = 0xBD;   // -_
constexpr UINT VK_OEM_PERIOD = 0xBE;  // .>
constexpr UINT VK_OEM_2 = 0xBF;       // /?
constexpr UINT VK_OEM_3 = 0xC0;       // `~
constexpr UINT VK_OEM_4 = 0xDB;       // [{
constexpr UINT VK_OEM_5 = 0xDC;       // \|
constexpr UINT VK_OEM_6 = 0xDD;       // ]}
constexpr UINT VK_OEM_7 = 0xDE;       // '"
// A key that carries one character of its own (injected text outside the key map): the character is in
// bits 16-23 of the key message's lParam and TranslateMessage turns it into WM_CHAR.
constexpr UINT VK_PACKET = 0xE7;

// ---- Constants: cursors, colours, metrics, beeps ----

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)
#define IDC_SIZEALL MAKEINTRESOURCE(32646)
#define IDC_NO MAKEINTRESOURCE(32648)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDC_HELP MAKEINTRESOURCE(32651)

constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_DESKTOP = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int COLOR_COUNT = 25;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CXFIXEDFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYFIXEDFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_MOUSEPRESENT = 19;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_SWAPBUTTON = 23;
constexpr int SM_CXMIN = 28;
constexpr int SM_CYMIN = 29;
constexpr int SM_CXSIZE = 30;
constexpr int SM_CYSIZE = 31;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CXSIZEFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CYSIZEFRAME = 33;
constexpr int SM_CXMINTRACK = 34;
constexpr int SM_CYMINTRACK = 35;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMETRICS = 100;

// MessageBeep types (recorded, see win_beep_count)
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = 0x00000040;

// ---- Constants: drawing ----

// Stock objects
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

// Pens
constexpr DWORD PS_SOLID = 0;
constexpr DWORD PS_DASH = 1;        // 6 on, 2 off
constexpr DWORD PS_DOT = 2;         // 2 on, 2 off
constexpr DWORD PS_DASHDOT = 3;     // 6 on, 2 off, 2 on, 2 off
constexpr DWORD PS_DASHDOTDOT = 4;  // 6 on, 2 off, 2 on, 2 off, 2 on, 2 off
constexpr DWORD PS_NULL = 5;
constexpr DWORD PS_INSIDEFRAME = 6;
constexpr DWORD PS_ALTERNATE = 8;  // every other pixel
constexpr DWORD PS_STYLE_MASK = 0x0000000F;
constexpr DWORD PS_COSMETIC = 0x00000000;
constexpr DWORD PS_GEOMETRIC = 0x00010000;
constexpr DWORD PS_TYPE_MASK = 0x000F0000;
// Brush styles
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = 1;
// Line raster operations (SetROP2)
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;
// Blit raster operations (BitBlt, StretchBlt, PatBlt)
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// Background modes
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Stretch modes
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
// ExtTextOut options
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
// Text alignment
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
// Font weights, character sets, pitch
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OEM_CHARSET = 255;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
// GetDeviceCaps
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
// Region results (GetClipBox, IntersectClipRect, ...)
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
// Bitmaps
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;

// ---- Windows and classes ----

// Register a window class; its name is compared without regard to case and must not be registered yet.
// Returns the class atom (0xC000 and up), or 0 (name in use, null procedure or name, extra bytes outside
// 0..256). The class keeps its own copy of the name.
WIN_API ATOM RegisterClass(const WNDCLASS* wc);
WIN_API ATOM RegisterClassEx(const WNDCLASSEX* wc);
// Remove a class (by name or MAKEINTATOM). FALSE when unknown or while windows of it exist.
WIN_API BOOL UnregisterClass(LPCSTR class_name, HINSTANCE instance);
// Fill *wc_out from a registered class. FALSE when unknown.
WIN_API BOOL GetClassInfo(HINSTANCE instance, LPCSTR class_name, WNDCLASS* wc_out);
// Copy the window's class name (at most size - 1 bytes and a NUL). Returns the length copied, 0 on failure.
WIN_API int GetClassName(HWND hwnd, LPSTR name_out, int size);
// Class fields (GCLP_*, GCL_*) or class extra slots; Set returns the previous value. Changing
// GCLP_HBRBACKGROUND affects every window of the class from its next erase.
WIN_API ULONG_PTR GetClassLongPtr(HWND hwnd, int index);
WIN_API ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value);
#define GetClassLong GetClassLongPtr
#define SetClassLong SetClassLongPtr

// Create a window. Without WS_CHILD the window is top-level: `parent` (if any) becomes its owner and
// x, y are screen coordinates; with WS_CHILD they are the parent's client coordinates and `menu` is the
// control id. The procedure receives WM_NCCREATE, WM_CREATE (-1 destroys the window and the call returns
// null), WM_SIZE, WM_MOVE and, for WS_VISIBLE windows, WM_SHOWWINDOW; the parent then gets WM_PARENTNOTIFY
// unless WS_EX_NOPARENTNOTIFY. Later-created siblings lie above earlier ones. Returns null for an unknown
// class, a child without a valid parent, or a refused creation.
WIN_API HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
WIN_API HWND CreateWindow(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Destroy a window and its children (and the top-level windows it owns): hidden first, focus and capture
// let go, then WM_DESTROY parent first and WM_NCDESTROY children first. Posted messages to it are dropped.
// FALSE for an invalid handle.
WIN_API BOOL DestroyWindow(HWND hwnd);
// TRUE when the handle names a window that exists.
WIN_API BOOL IsWindow(HWND hwnd);

// Window fields (GWL_*, GWLP_*) or extra slots (index 4*k). Set returns the previous value; changing
// GWL_STYLE does not repaint; changing GWLP_WNDPROC subclasses the window.
WIN_API LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
WIN_API LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
#define GetWindowLong GetWindowLongPtr
#define SetWindowLong SetWindowLongPtr
// Call a window procedure (used by subclassing procedures to call the one they replaced).
WIN_API LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The tree. GetParent answers the parent of a child window and the owner of a top-level window.
// Siblings run in creation order, from the bottom of the z-order up: GetWindow(GW_CHILD) is the first-created
// child, GW_HWNDNEXT the sibling created next (SetWindowPos may reorder them); GetTopWindow is the topmost.
WIN_API HWND GetParent(HWND hwnd);
WIN_API HWND SetParent(HWND child, HWND new_parent);
WIN_API HWND GetAncestor(HWND hwnd, UINT flags);
WIN_API HWND GetWindow(HWND hwnd, UINT cmd);
WIN_API HWND GetTopWindow(HWND hwnd);
WIN_API BOOL IsChild(HWND parent, HWND hwnd);
// The desktop: the parent of every top-level window, as large as the virtual screen.
WIN_API HWND GetDesktopWindow();
// Call fn for every descendant of `parent` (children of children too, in tree order), from a snapshot taken
// first: windows created meanwhile are not visited, windows destroyed meanwhile are skipped. Stops when fn
// returns FALSE. Returns TRUE.
WIN_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lparam);
// Call fn for every top-level window (snapshot first).
WIN_API BOOL EnumWindows(WNDENUMPROC fn, LPARAM lparam);
// Dialog items: the first child with that id; the control id of a child window.
WIN_API HWND GetDlgItem(HWND dialog, int id);
WIN_API int GetDlgCtrlID(HWND hwnd);
WIN_API LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wparam, LPARAM lparam);
WIN_API BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
WIN_API UINT GetDlgItemText(HWND dialog, int id, LPSTR text_out, int size);
WIN_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
// The item's whole text as a decimal number: blanks around it, a '+' (or with is_signed a '-') in front.
// *ok_out (when not null) TRUE, or FALSE with 0 answered for no item, no digits, other characters, or a
// value outside 0..4294967295 (signed: -2147483648..2147483647).
WIN_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok_out, BOOL is_signed);

// Visibility. ShowWindow returns whether the window was visible before; it sends WM_SHOWWINDOW when the state
// changes and invalidates what is uncovered; SW_SHOW and SW_SHOWNORMAL activate a top-level window,
// SW_SHOWNA and SW_SHOWNOACTIVATE do not. IsWindowVisible: the window and all its ancestors have WS_VISIBLE.
WIN_API BOOL ShowWindow(HWND hwnd, int cmd);
WIN_API BOOL IsWindowVisible(HWND hwnd);
// Enable state: sends WM_ENABLE when it changes; a disabled window gets no mouse or key input (a click on it
// goes to whatever lies under it) and loses the focus. Returns TRUE when the window was disabled before.
WIN_API BOOL EnableWindow(HWND hwnd, BOOL enable);
WIN_API BOOL IsWindowEnabled(HWND hwnd);

// Geometry. Window rectangles are in screen coordinates; client rectangles start at (0, 0). The non-client
// area: WS_CAPTION adds SM_CYCAPTION at the top; WS_DLGFRAME (or WS_EX_DLGMODALFRAME) a fixed frame of
// SM_CXFIXEDFRAME x SM_CYFIXEDFRAME, WS_THICKFRAME a sizing frame, WS_BORDER alone one pixel,
// WS_EX_CLIENTEDGE SM_CXEDGE more.
WIN_API BOOL GetWindowRect(HWND hwnd, RECT* rect_out);
WIN_API BOOL GetClientRect(HWND hwnd, RECT* rect_out);
WIN_API BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
WIN_API BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// Windows are at most WIN_MAX_WINDOW_SIZE pixels wide and high; larger sizes are cut to it.
constexpr int WIN_MAX_WINDOW_SIZE = 8192;
// Move and size (parent client coordinates for children). WM_WINDOWPOSCHANGED, then WM_MOVE and WM_SIZE for
// what changed; the old and the new place are repainted unless SWP_NOREDRAW (or repaint FALSE).
WIN_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
WIN_API BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
WIN_API BOOL BringWindowToTop(HWND hwnd);
WIN_API BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement_out);
WIN_API BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
WIN_API BOOL IsIconic(HWND hwnd);
WIN_API BOOL IsZoomed(HWND hwnd);
// Point mapping. MapWindowPoints returns the offset (dx in the low word, dy in the high word).
WIN_API int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
WIN_API BOOL ClientToScreen(HWND hwnd, POINT* point);
WIN_API BOOL ScreenToClient(HWND hwnd, POINT* point);
// The deepest visible, enabled window at a screen point (the desktop when none); hidden and disabled windows
// are passed over.
WIN_API HWND WindowFromPoint(POINT point);
// The child of `parent` at a point in its client coordinates: the parent itself when no child is there, null
// when the point lies outside the parent.
WIN_API HWND ChildWindowFromPoint(HWND parent, POINT point);
WIN_API HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);

// Window text through WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH (DefWindowProc keeps it).
WIN_API BOOL SetWindowText(HWND hwnd, LPCSTR text);
WIN_API int GetWindowText(HWND hwnd, LPSTR text_out, int size);
WIN_API int GetWindowTextLength(HWND hwnd);

// Focus (one for the process): SetFocus sends WM_KILLFOCUS to the old window and WM_SETFOCUS to the new one
// and returns the old one (null for an invalid window, nothing changed). SetFocus(null) clears the focus.
WIN_API HWND SetFocus(HWND hwnd);
WIN_API HWND GetFocus();
// Mouse capture: all mouse messages go to the capturing window. Releasing or taking the capture sends
// WM_CAPTURECHANGED to the window that loses it.
WIN_API HWND SetCapture(HWND hwnd);
WIN_API BOOL ReleaseCapture();
WIN_API HWND GetCapture();
// Activation of top-level windows: WM_ACTIVATE to the old and the new window; DefWindowProc gives an
// activated window the focus.
WIN_API HWND SetActiveWindow(HWND hwnd);
WIN_API HWND GetActiveWindow();
WIN_API BOOL SetForegroundWindow(HWND hwnd);
WIN_API HWND GetForegroundWindow();

// ---- Messages and time ----

// Send: the window's procedure runs now (on its own thread, the sender waiting) and its result is returned.
// 0 for an invalid or destroyed window, or when the owning thread has ended.
WIN_API LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Post to the window's thread queue (null hwnd: the calling thread's queue). FALSE for an invalid window or
// a full queue (WIN_QUEUE_MAX messages; reported once per thread to the layer's log).
WIN_API BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
WIN_API BOOL PostThreadMessage(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
WIN_API void PostQuitMessage(int exit_code);
constexpr int WIN_QUEUE_MAX = 10000;
// The calling thread's id as the layer knows it (for PostThreadMessage); never 0.
WIN_API DWORD GetCurrentThreadId();
// The process id.
WIN_API DWORD GetCurrentProcessId();
// The thread that owns a window (0 when invalid); *process_out gets the process id when not null.
WIN_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_out);

// Wait for and retrieve the next message of the calling thread: sent messages are handled inside, then
// posted and input messages in order, then WM_PAINT for a window with an update region, then due WM_TIMER.
// A filter window and a message range (0, 0 for all) narrow what is retrieved. Returns 0 for WM_QUIT, -1 for
// an invalid filter window, else non-zero.
WIN_API BOOL GetMessage(MSG* msg_out, HWND hwnd, UINT min, UINT max);
// As GetMessage without waiting: FALSE when nothing is there.
WIN_API BOOL PeekMessage(MSG* msg_out, HWND hwnd, UINT min, UINT max, UINT remove);
// WM_KEYDOWN / WM_SYSKEYDOWN of a key that makes a character posts WM_CHAR / WM_SYSCHAR. TRUE when posted.
WIN_API BOOL TranslateMessage(const MSG* msg);
// Call the procedure of msg->hwnd (WM_TIMER with a timer procedure in lParam calls that). Returns its result.
WIN_API LRESULT DispatchMessage(const MSG* msg);
// Wait until a message is there for the calling thread (or timers are due). TRUE.
WIN_API BOOL WaitMessage();
// Default handling: window text, WM_PAINT (validates), WM_ERASEBKGND (the class brush), WM_SETCURSOR (the
// parent first, then the class cursor in the client area), WM_CLOSE (DestroyWindow), WM_ACTIVATE (focus),
// WM_MOUSEWHEEL (to the parent), WM_WINDOWPOSCHANGED (nothing more: WM_MOVE/WM_SIZE are sent by the layer).
// 0 for everything else.
WIN_API LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A message number for a name (compared without regard to case): the same name gives the same number,
// 0xC000..0xFFFF. 0 for a null or empty name.
WIN_API UINT RegisterWindowMessage(LPCSTR name);

// Timers on the platform's tick count. SetTimer replaces a timer of the same window and id and returns the
// id (with hwnd null a new id), 0 on failure. WM_TIMER comes when the queue is otherwise empty and at least
// `elapse` ms passed since the timer was set or last fired; a late timer fires once, not once per period.
WIN_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC fn);
WIN_API BOOL KillTimer(HWND hwnd, UINT_PTR id);
// Milliseconds of the platform's tick count (plat_ticks, injectable).
WIN_API DWORD GetTickCount();
WIN_API void Sleep(DWORD ms);
// Double-click time in ms (500 unless set).
WIN_API UINT GetDoubleClickTime();
WIN_API BOOL SetDoubleClickTime(UINT ms);
// Key state: bit 15 set while the key is down. GetAsyncKeyState answers for now (the injected input given so
// far); GetKeyState answers for Shift, Control, Alt and the mouse buttons as they were when the input
// message the thread retrieved last was given (TranslateMessage uses it), for other keys as now, and for
// every key as now once the thread's queue holds no more input.
WIN_API SHORT GetAsyncKeyState(int vk);
WIN_API SHORT GetKeyState(int vk);
// Sound a beep: recorded (win_beep_count), never played.
WIN_API BOOL MessageBeep(UINT type);

// The modal-loop primitive. win_modal_run runs the calling thread's messages (translate and dispatch) until
// win_modal_end is called for the same record, WM_QUIT arrives (reposted, result -1) or the watchdog fires.
// While the queue is empty the thread's idle hook (win_set_modal_idle) runs, so a test can drive the loop;
// the watchdog ends a loop that has run longer than win_set_modal_watchdog's real-time limit (default
// 30000 ms; 0 none) with result -1 and a log line. Loops nest.
struct WIN_MODAL {
    int ended;       // set by win_modal_end
    INT_PTR result;  // the value given to win_modal_end
    int depth;       // nesting depth while running (1 for the outermost loop)
    HWND dialog;     // when set: each message goes to IsDialogMessage(dialog) first, and the loop ends with
                     // -1 once that window is gone
};
WIN_API INT_PTR win_modal_run(WIN_MODAL* modal);
WIN_API void win_modal_end(WIN_MODAL* modal, INT_PTR result);
// The idle hook of the calling thread's modal loops: called with the innermost running loop's record each
// time the queue is empty (null removes it). Without a hook the loop waits for messages.
WIN_API void win_set_modal_idle(void (*idle)(WIN_MODAL* modal, void* ctx), void* ctx);
WIN_API void win_set_modal_watchdog(uint32_t ms);
// The innermost modal loop running on the calling thread, or null.
WIN_API WIN_MODAL* win_modal_current();

// Handle everything the calling thread has pending (sent, posted, input, paint and due timers) without
// waiting, translating and dispatching each. Returns the number of messages dispatched; -1 when WM_QUIT was
// met (it is consumed).
WIN_API int win_pump();

// ---- Painting ----

// Add a rectangle (client coordinates; null: the whole client area) to the update region; erase TRUE marks
// the region for WM_ERASEBKGND. Invalidations merge: one erase and one WM_PAINT follow per union. hwnd null
// invalidates every top-level window. Windows that are not visible are not invalidated.
WIN_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
WIN_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
// InvalidateRect/ValidateRect with RDW_* flags; RDW_ALLCHILDREN includes every descendant, RDW_UPDATENOW
// paints at once.
WIN_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
// Send WM_PAINT now when the window has an update region. TRUE.
WIN_API BOOL UpdateWindow(HWND hwnd);
// The bounding box of the update region (client coordinates); FALSE when empty. erase TRUE sends the
// pending WM_ERASEBKGND now.
WIN_API BOOL GetUpdateRect(HWND hwnd, RECT* rect_out, BOOL erase);
// Begin painting: WM_ERASEBKGND when the region is marked for erase (fErase TRUE when it answered 0), the
// region validated, a DC clipped to it. EndPaint releases the DC.
WIN_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
WIN_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A DC on the client area (GetWindowDC: the whole window; hwnd null: the virtual screen), clipped to what of
// the window is visible (children and siblings above it excluded). Release with ReleaseDC.
WIN_API HDC GetDC(HWND hwnd);
WIN_API HDC GetWindowDC(HWND hwnd);
WIN_API int ReleaseDC(HWND hwnd, HDC hdc);
WIN_API HWND WindowFromDC(HDC hdc);

// ---- Input and cursors ----

// Injected input, as a person at the screen would give it. Positions are screen coordinates. Mouse events go
// to the capturing window, else to the window under the point (WindowFromPoint); WM_SETCURSOR (hit-test code,
// mouse message) is sent to that window just before each mouse message when no window holds the capture.
// A second press within the double-click time and SM_CXDOUBLECLK x SM_CYDOUBLECLK of the first, on the same
// window, becomes WM_xBUTTONDBLCLK only when the window's class has CS_DBLCLKS. A press on an inactive
// top-level window activates it. Keys go to the focus window (else the active window); with Alt down they
// are WM_SYSKEYDOWN. Each event is queued on the target window's thread; run its loop (win_pump) to deliver.
WIN_API void win_inject_mouse_move(int x, int y);
// button: 0 left, 1 right, 2 middle.
WIN_API void win_inject_mouse_button(int button, BOOL down);
// A click at (x, y): move, press, release.
WIN_API void win_inject_click(int x, int y, int button);
WIN_API void win_inject_wheel(int delta);
WIN_API void win_inject_key(UINT vk, BOOL down);
// Type text: each character as key down and up (with Shift where the key map needs it); characters outside
// the map as VK_PACKET.
WIN_API void win_inject_text(LPCSTR text);

WIN_API BOOL GetCursorPos(POINT* point_out);
// Moves the pointer as an injected mouse move does.
WIN_API BOOL SetCursorPos(int x, int y);
// System cursors (instance null, IDC_*) and cursors that a module added by name (win_add_cursor).
// Null when there is no such cursor.
WIN_API HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
// Make a cursor current; returns the previous one. The current cursor is recorded (win_cursor_id).
WIN_API HCURSOR SetCursor(HCURSOR cursor);
WIN_API HCURSOR GetCursor();
// System cursors are never destroyed; module cursors stay loadable after DestroyCursor.
WIN_API BOOL DestroyCursor(HCURSOR cursor);
WIN_API int ShowCursor(BOOL show);
// Add a named cursor of a module (its resources), with its hot spot. Returns 1, or 0 when the name is taken.
WIN_API int win_add_cursor(HINSTANCE instance, LPCSTR name, int hot_x, int hot_y);
// The name of a cursor: "ARROW", "SIZEWE", "CROSS", ... for system cursors, the resource name for module
// cursors, "" for null. Owned by the layer.
WIN_API LPCSTR win_cursor_name(HCURSOR cursor);

// ---- Drawing ----

// Colours and metrics of the system. SetSysColors changes colours for every later draw (it sends no
// message). win_set_sys_metric sets a metric (tests; metrics that the layout needs are already set).
WIN_API COLORREF GetSysColor(int index);
WIN_API HBRUSH GetSysColorBrush(int index);
WIN_API BOOL SetSysColors(int count, const int* indexes, const COLORREF* colours);
WIN_API int GetSystemMetrics(int index);
WIN_API void win_set_sys_metric(int index, int value);
// The virtual screen: its size (1024 x 768 unless set) and depth (32 unless set; 8 makes every colour that
// reaches a window or screen DC the nearest colour of a fixed 256-colour palette, and BITSPIXEL answer 8).
WIN_API void win_set_screen_size(int width, int height);
WIN_API void win_set_screen_bpp(int bpp);

WIN_API HGDIOBJ GetStockObject(int index);
// Pens: width 0 or 1 draws one pixel; wider pens are drawn square. PS_DOT/PS_DASH gaps take the background
// colour in OPAQUE mode and are left alone in TRANSPARENT mode; the pattern starts anew at every line.
WIN_API HPEN CreatePen(int style, int width, COLORREF colour);
WIN_API HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD style_count,
                          const DWORD* style_bits);
WIN_API HBRUSH CreateSolidBrush(COLORREF colour);
WIN_API HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// Select a pen, brush, font or bitmap (memory DCs only) into a DC; returns the previous one of that kind, or
// null on failure (a bitmap selected elsewhere, an invalid object).
WIN_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Delete a pen, brush, font or bitmap. Stock objects are never deleted (TRUE); FALSE for an invalid handle
// or a bitmap selected into a memory DC. A DC whose pen, brush or font was deleted draws with the stock
// black pen, white brush or system font.
WIN_API BOOL DeleteObject(HGDIOBJ object);
// LOGFONT of a font, BITMAP of a bitmap, LOGBRUSH of a brush. Returns the bytes written, 0 on failure.
WIN_API int GetObject(HGDIOBJ object, int size, LPVOID out);
WIN_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;

// DC state
WIN_API COLORREF SetTextColor(HDC hdc, COLORREF colour);
WIN_API COLORREF GetTextColor(HDC hdc);
WIN_API COLORREF SetBkColor(HDC hdc, COLORREF colour);
WIN_API COLORREF GetBkColor(HDC hdc);
WIN_API int SetBkMode(HDC hdc, int mode);
WIN_API int GetBkMode(HDC hdc);
WIN_API int SetROP2(HDC hdc, int rop2);
WIN_API int GetROP2(HDC hdc);
WIN_API int SetStretchBltMode(HDC hdc, int mode);
WIN_API UINT SetTextAlign(HDC hdc, UINT align);
WIN_API int GetDeviceCaps(HDC hdc, int index);
// The colour a DC shows for a colour: itself at 32 bits, the nearest palette colour at 8 bits.
WIN_API COLORREF GetNearestColor(HDC hdc, COLORREF colour);
// Save and restore the whole DC state (objects, colours, modes, clip, current position). SaveDC returns a
// level (>= 1), RestoreDC takes it or -1 for the last.
WIN_API int SaveDC(HDC hdc);
WIN_API BOOL RestoreDC(HDC hdc, int level);

// Clipping (logical coordinates). Results: NULLREGION, SIMPLEREGION, COMPLEXREGION, or ERROR.
WIN_API int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WIN_API int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
// Region null: back to the DC's own clip (the visible part of the window, or the bitmap).
WIN_API int SelectClipRgn(HDC hdc, HRGN region);
WIN_API int GetClipBox(HDC hdc, RECT* rect_out);
// Viewport origin (where logical (0, 0) lies on the device).
WIN_API BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old_out);
WIN_API BOOL GetViewportOrgEx(HDC hdc, POINT* out);

// Lines: LineTo draws from the current position to (x, y), the end point excluded, with the pen and SetROP2.
WIN_API BOOL MoveToEx(HDC hdc, int x, int y, POINT* old_out);
WIN_API BOOL LineTo(HDC hdc, int x, int y);
WIN_API BOOL Polyline(HDC hdc, const POINT* points, int count);
WIN_API BOOL GetCurrentPositionEx(HDC hdc, POINT* out);
// Pixels: SetPixel returns the colour set (-1 outside the clip); GetPixel returns CLR_INVALID outside.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
WIN_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);
WIN_API BOOL SetPixelV(HDC hdc, int x, int y, COLORREF colour);
WIN_API COLORREF GetPixel(HDC hdc, int x, int y);
// Fills: the rectangle's right and bottom are excluded. A brush may be (HBRUSH)(COLOR_x + 1).
WIN_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
WIN_API int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
WIN_API BOOL InvertRect(HDC hdc, const RECT* rect);
// A dotted rectangle drawn with XOR (every other pixel of its edge): drawn twice it leaves the image as it
// was.
WIN_API BOOL DrawFocusRect(HDC hdc, const RECT* rect);
WIN_API BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
// Shapes: outlined with the pen inside (left, top)..(right - 1, bottom - 1), filled with the brush.
WIN_API BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WIN_API BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// Move the pixels of `scroll` (null: the clip box) by (dx, dy) inside `clip` (null: the scroll rectangle);
// *update_out gets the bounding box of the strip that is uncovered. `update_region` must be null.
WIN_API BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region,
                      RECT* update_out);

// ---- Bitmaps ----

// Memory DCs: a 1 x 1 monochrome bitmap is selected until another is. CreateCompatibleDC(null) makes one
// compatible with the screen.
WIN_API HDC CreateCompatibleDC(HDC hdc);
WIN_API BOOL DeleteDC(HDC hdc);
// A bitmap of the DC's kind: 32 bits for window, screen and colour memory DCs, 1 bit for a memory DC that
// holds a monochrome bitmap. Contents start black.
WIN_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// planes 1 and bpp 1 (monochrome, rows of 16-bit aligned bits, 1 white) or 32 (BGRA words); bits may be null.
// Bitmaps hold at most 2^26 pixels (null beyond).
WIN_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits);
// A 32-bit DIB section: *bits_out receives its pixels (BGRA words, bottom-up for a positive biHeight), which
// the caller may change directly. `section` must be null and offset 0.
WIN_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits_out, void* section,
                                 DWORD offset);
// Copy rows of a bitmap into `bits` as described by info (32-bit BGRA, or 1-bit); with bits null only
// info's header is filled in. Returns the rows copied, 0 on failure.
WIN_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                      UINT usage);
WIN_API int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage);
// Colour to monochrome: the source DC's background colour becomes 1 (white), every other colour 0 (black).
// Monochrome to colour: 0 takes the destination's text colour, 1 its background colour.
WIN_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);
// Nearest-pixel stretch (any stretch mode).
WIN_API BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                        int src_width, int src_height, DWORD rop);
// Source-over blend: with AC_SRC_ALPHA the source is premultiplied and, with constant alpha ca,
// dest = src * ca / 255 + dest * (255 - srcA * ca / 255) / 255 per channel (rounded); without it
// dest = (src * ca + dest * (255 - ca)) / 255. Stretched nearest-pixel when the sizes differ.
WIN_API BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                        int src_width, int src_height, BLENDFUNCTION blend);

// ---- Fonts and text ----

// Fonts keep their LOGFONT and are drawn by one of two engines, chosen when text is drawn or measured:
// - FreeType with the DejaVu faces (anti-aliased, hinted; 8-bit text is Latin-1, control bytes draw the
//   missing-glyph box). The faces "DejaVu Sans Condensed", "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"
//   and "DejaVu Serif Condensed" are drawn as named; a fixed-pitch request or a face naming a mono or courier
//   font takes "DejaVu Sans Mono"; any other named face "DejaVu Sans Condensed". A negative height is the em
//   in pixels, a positive one the cell height, 0 means 11 pixels (8 points at 96 dpi). Weight 600 and above
//   takes the Bold file, lfItalic the oblique one, lfUnderline draws a line under the text. At 8 points
//   Sans Condensed is 13 pixels high (ascent 10), like the built-in font.
// - The built-in font: cells of 6 x 13 pixels (ascent 10, descent 3, no leading) for the characters
//   32..126, other bytes as a box; bold strokes one pixel wider in the same cell. It draws the faces
//   "System" (the stock SYSTEM_FONT, the font of a new DC), "Fixed", "Terminal" and "", and every face when
//   the font files are missing (logged once per file) or win_set_builtin_font is on.
// DEFAULT_GUI_FONT is face "DejaVu Sans Condensed", height -11, weight 400.
WIN_API HFONT CreateFontIndirect(const LOGFONT* font);
WIN_API HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                         DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face);
WIN_API BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics_out);
WIN_API BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int length, SIZE* size_out);
#define GetTextExtentPoint GetTextExtentPoint32
// Text at (x, y) per SetTextAlign, in the text colour; in OPAQUE mode the cells get the background colour.
WIN_API BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int length);
// ETO_OPAQUE fills `rect` with the background colour first; ETO_CLIPPED clips the text to `rect`.
// `dx` (per-character advances) may be null.
WIN_API BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                        const int* dx);

// DrawText formats.
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
// Text in a rectangle, in the DC's font and text colour (background per the mode), clipped to the
// rectangle unless DT_NOCLIP. Lines end at CR, LF or CR LF (unless DT_SINGLELINE); DT_WORDBREAK breaks at
// blanks to fit the width (a longer word keeps its own line); DT_EXPANDTABS puts tab stops every 8
// characters; '&' underlines the next character and "&&" is '&' unless DT_NOPREFIX; DT_END_ELLIPSIS cuts
// a line that does not fit and ends it with "..."; DT_VCENTER and DT_BOTTOM place a single line. `length`
// -1: up to the NUL. DT_CALCRECT draws nothing and sets right and bottom to the text's extent. Returns
// the text's height in pixels, 0 on failure.
WIN_API int DrawText(HDC hdc, LPCSTR text, int length, RECT* rect, UINT format);
// Greyed text. GrayString draws `data` (the text; no output procedure) in COLOR_GRAYTEXT at (x, y);
// `length` 0: up to the NUL. DrawState with DST_TEXT or DST_PREFIXTEXT (no procedure) draws `data` of
// `length` characters (0: up to the NUL) at (x, y) in the text colour, or with DSS_DISABLED embossed: a
// COLOR_BTNHIGHLIGHT copy one pixel down and right under a COLOR_BTNSHADOW one. Both return FALSE for a
// procedure or for other kinds.
typedef BOOL (*GRAYSTRINGPROC)(HDC hdc, LPARAM data, int length);
typedef BOOL (*DRAWSTATEPROC)(HDC hdc, LPARAM data, WPARAM length, int cx, int cy);
constexpr UINT DST_TEXT = 0x0001;
constexpr UINT DST_PREFIXTEXT = 0x0002;
constexpr UINT DSS_NORMAL = 0x0000;
constexpr UINT DSS_DISABLED = 0x0020;
WIN_API BOOL GrayString(HDC hdc, HBRUSH brush, GRAYSTRINGPROC proc, LPARAM data, int length, int x, int y,
                        int cx, int cy);
WIN_API BOOL DrawState(HDC hdc, HBRUSH brush, DRAWSTATEPROC proc, LPARAM data, WPARAM length, int x, int y,
                       int cx, int cy, UINT flags);
// Where the DejaVu files are read from (null or "": /usr/share/fonts/truetype/dejavu); forgets the faces
// opened so far. win_set_builtin_font(1) draws every font with the built-in one (whole-image tests).
// win_test_reset puts both back. win_font_is_builtin answers 1 when `font` is drawn by the built-in font,
// 0 when by FreeType, -1 for an invalid handle.
WIN_API void win_set_font_dir(const char* dir);
WIN_API void win_set_builtin_font(int on);
WIN_API int win_font_is_builtin(HFONT font);

// ---- Rectangles ----

WIN_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
WIN_API BOOL SetRectEmpty(RECT* rect);
WIN_API BOOL CopyRect(RECT* dest, const RECT* src);
WIN_API BOOL IsRectEmpty(const RECT* rect);
WIN_API BOOL EqualRect(const RECT* a, const RECT* b);
WIN_API BOOL PtInRect(const RECT* rect, POINT point);
WIN_API BOOL OffsetRect(RECT* rect, int dx, int dy);
WIN_API BOOL InflateRect(RECT* rect, int dx, int dy);
WIN_API BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b);
WIN_API BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b);

// ---- Characters ----

WIN_API BOOL IsCharAlphaNumeric(CHAR c);
WIN_API BOOL IsCharAlpha(CHAR c);
// Upper-case a string in place (pointer value above 0xFFFF) or one character (below); returns the argument.
WIN_API LPSTR CharUpper(LPSTR text);
WIN_API LPSTR CharLower(LPSTR text);

// ---- PNG output and test hooks ----

// Write the pixels of a window (its whole window rectangle, as last painted), of the virtual screen (every
// visible top-level window composed over the desktop colour) or of a bitmap as an 8-bit RGB PNG. Returns 1,
// or 0 with a log line (file not writable, no such window).
WIN_API int win_png_write_window(HWND hwnd, const char* path);
WIN_API int win_png_write_screen(const char* path);
WIN_API int win_png_write_bitmap(HBITMAP bitmap, const char* path);
// Read a PNG into new 0x00RRGGBB pixels (release with win_png_free). Returns 1 or 0.
WIN_API int win_png_read(const char* path, uint32_t** pixels_out, int* width_out, int* height_out);
WIN_API void win_png_free(uint32_t* pixels);
// Copy a window's pixels (window rectangle) or the screen's as 0x00RRGGBB words, row by row, into `out` of
// `max` words. Returns the number of pixels (width x height; nothing copied when more than max), 0 when
// there is no such window.
WIN_API int win_copy_window_pixels(HWND hwnd, uint32_t* out, int max, int* width_out, int* height_out);
WIN_API int win_copy_screen_pixels(uint32_t* out, int max, int* width_out, int* height_out);

// Beeps sounded since the last reset, of one type (or of every type for 0xFFFFFFFF).
WIN_API int win_beep_count(UINT type);
WIN_API void win_beep_reset();
// Where the layer reports what an operator must know (full queues, modal watchdog, PNG failures): stderr
// unless a sink is set. The sink gets one line without its line end.
WIN_API void win_set_log_sink(void (*sink)(const char* line));
// Tests: destroy every window, unregister every class, forget cursors and timers, clear the queues of the
// calling thread and put colours, metrics, screen size and depth, key state and beeps back. Only while no
// other thread uses the layer.
WIN_API void win_test_reset();
// Debug check: non-zero while the calling thread holds the layer's lock.
WIN_API int win_lock_held();

// ---- Dialogs ----

// Dialog base units are fixed for every dialog and font: 6 pixels across per 4 units and 13 pixels down
// per 8 units (the built-in cell; DejaVu Sans Condensed at 8 points has the same height), so that a
// template 215 units wide is 323 pixels wide.
constexpr int DLG_BASE_X = 6;
constexpr int DLG_BASE_Y = 13;
// a * b / c rounded half away from zero; -1 when c is 0.
WIN_API int MulDiv(int a, int b, int c);
// The base units: DLG_BASE_X in the low word, DLG_BASE_Y in the high word.
WIN_API LONG GetDialogBaseUnits();
// Dialog units to pixels in place (x by DLG_BASE_X / 4, y by DLG_BASE_Y / 8). FALSE for a window that does
// not exist (null is allowed: the units are the same everywhere) or a null rectangle.
WIN_API BOOL MapDialogRect(HWND dialog, RECT* rect);

// Templates are plain C++ tables (a module keeps them in resources/). A template's position and size are
// dialog units of the client area; items lie in the dialog's client area. The dialog window is of the
// template's class (null: the system dialog class WC_DIALOG); a private class needs DLGWINDOWEXTRA window
// extra bytes and its procedure passes what it does not handle to DefDlgProc. Item ids are 16 bits:
// GetDlgCtrlID answers them as 0..0xFFFF (-1 in a table is 0xFFFF, -2 is 0xFFFE).
constexpr DWORD DS_ABSALIGN = 0x0001;  // a top-level dialog's position is on the screen, not the owner's
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_SETFONT = 0x0040;     // the template names a font (point_size, face)
constexpr DWORD DS_MODALFRAME = 0x0080;  // a dialog frame (WS_EX_DLGMODALFRAME)
constexpr DWORD DS_CONTROL = 0x0400;     // a dialog inside another: WS_EX_CONTROLPARENT, Tab walks into it
constexpr DWORD DS_CENTER = 0x0800;      // centred over the owner (the screen without one)
#define WC_DIALOG MAKEINTATOM(0x8002)

struct DLGITEMTEMPLATE {
    LPCSTR text;        // null: empty
    int id;             // 16 bits
    LPCSTR class_name;  // a registered class: its name or MAKEINTATOM(atom)
    DWORD style;        // WS_CHILD is added
    short x, y, cx, cy;
    DWORD ex_style;  // WS_EX_NOPARENTNOTIFY is added
};
struct DLGTEMPLATE {
    DWORD style;  // WS_VISIBLE: shown once initialised (modal dialogs are always shown)
    DWORD ex_style;
    short x, y, cx, cy;
    LPCSTR caption;     // null: none
    LPCSTR class_name;  // null: WC_DIALOG
    WORD point_size;    // with DS_SETFONT: the dialog's font, made for it and deleted with it
    LPCSTR face;
    const DLGITEMTEMPLATE* items;
    int item_count;
};
typedef const DLGTEMPLATE* LPCDLGTEMPLATE;
typedef INT_PTR (*DLGPROC)(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);

// A module's templates, found by (instance, name): a name compared without regard to case, or
// MAKEINTRESOURCE(id). win_add_dialog_templates keeps the table (not copied: it must stay valid) in place of
// one added before for the same instance (count 0 removes it); win_test_reset forgets every table.
// win_find_dialog_template answers the template or null.
struct DLGRESOURCE {
    LPCSTR name;
    LPCDLGTEMPLATE tmpl;
};
WIN_API void win_add_dialog_templates(HINSTANCE instance, const DLGRESOURCE* table, int count);
WIN_API LPCDLGTEMPLATE win_find_dialog_template(HINSTANCE instance, LPCSTR name);

// Modeless dialogs. The window is made (hidden) with the template's class, style and caption and
// `init_param` as its creation parameter; the dialog procedure goes into DWLP_DLGPROC; with DS_SETFONT the
// dialog gets its font (WM_SETFONT), then every item is made in table order and given that font; then
// WM_INITDIALOG (wParam the first WS_TABSTOP item, lParam init_param): a non-zero answer puts the focus on
// that item. A WS_VISIBLE template is shown then. A WS_CHILD template needs a parent; a top-level dialog is
// owned by `parent`'s top-level window. Returns the dialog, or null (with a log line naming the template's
// failing class) when the dialog or any item cannot be made: an unknown class, a refused creation. The
// items made so far are destroyed with it.
WIN_API HWND CreateDialogIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND parent, DLGPROC proc,
                                       LPARAM init_param);
// The same from a template of win_add_dialog_templates; null (logged) when the instance has no such name.
WIN_API HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init_param);
#define CreateDialog(instance, name, parent, proc) CreateDialogParam(instance, name, parent, proc, 0)
#define CreateDialogIndirect(instance, tmpl, parent, proc) \
    CreateDialogIndirectParam(instance, tmpl, parent, proc, 0)

// The dialog procedure's frame: the class procedure of WC_DIALOG, and what a private dialog class passes
// on. It calls the procedure in DWLP_DLGPROC first (DWLP_MSGRESULT cleared before): a non-zero answer
// means handled, and DefDlgProc then returns DWLP_MSGRESULT (the answer itself for WM_INITDIALOG and
// WM_CTLCOLOR*). Unhandled: WM_ERASEBKGND fills with the WM_CTLCOLORDLG brush the procedure gave, else the
// class background, else COLOR_BTNFACE; WM_CTLCOLOR* the default colours; WM_CLOSE posts
// WM_COMMAND(IDCANCEL) unless the IDCANCEL item is disabled; DM_GETDEFID / DM_SETDEFID; WM_NEXTDLGCTL;
// WM_GETFONT / WM_SETFONT; focus kept across activation; the rest to DefWindowProc.
WIN_API LRESULT DefDlgProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
// The default push button: DM_SETDEFID (wParam the id) sets it; DM_GETDEFID answers MAKELONG(id,
// DC_HASDEFID), or without one the id of an item that answers DLGC_DEFPUSHBUTTON (0 when none).
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

// Modal dialogs. The dialog is made as CreateDialogIndirectParam makes it, owned by the top-level window of
// `owner`, which is disabled (when it was enabled) until the dialog ends; the dialog is shown unless
// EndDialog was called during WM_INITDIALOG, and the calling thread's messages then run through
// IsDialogMessage in a modal loop (win_modal_run: the idle hook and the watchdog apply) until EndDialog.
// The owner is enabled again before the dialog is destroyed. Returns the value given to EndDialog; -1 when
// the dialog cannot be made (logged), or when the loop ended otherwise (the watchdog, WM_QUIT, the dialog
// destroyed).
WIN_API INT_PTR DialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc,
                                       LPARAM init_param);
WIN_API INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init_param);
#define DialogBox(instance, name, owner, proc) DialogBoxParam(instance, name, owner, proc, 0)
#define DialogBoxIndirect(instance, tmpl, owner, proc) DialogBoxIndirectParam(instance, tmpl, owner, proc, 0)
// End a dialog with a result: a modal dialog's loop ends and DialogBox* returns `result`; a modeless dialog
// only keeps it (its creator destroys it). FALSE for a window that the dialog manager did not make.
WIN_API BOOL EndDialog(HWND dialog, INT_PTR result);

// Keyboard handling of a dialog for a message retrieved by the caller's loop: TRUE when the message was for
// the dialog or one of its descendants (and is then handled or dispatched), FALSE otherwise. Keys that the
// focus window's WM_GETDLGCODE (wParam the key, lParam the message) does not claim: Enter sends
// WM_COMMAND(id, BN_CLICKED) for the focused push button, else for DM_GETDEFID's button, else for IDOK
// (nothing when that button is disabled); Esc sends WM_COMMAND(IDCANCEL) likewise; Tab and Shift+Tab move
// the focus over the WS_TABSTOP items (WM_NEXTDLGCTL); the arrows move it within a WS_GROUP group and click
// a radio button they land on (BM_CLICK). A mnemonic ('&' and a letter in a label: Alt and the letter, or the
// letter alone while the focus window wants no characters) goes to the next item after the focus that
// carries it: a button takes the focus and is clicked (BM_CLICK), a label or group box hands the focus to the
// tab item after it. Everything else is translated and dispatched.
WIN_API BOOL IsDialogMessage(HWND dialog, MSG* msg);
// WM_NEXTDLGCTL: lParam's low word non-zero: wParam is the window to focus; else wParam 0 the next, non-zero
// the previous tab item. An item answering DLGC_HASSETSEL gets all its text selected (EM_SETSEL 0, -1).
// The focused push button then shows as the default one (BM_SETSTYLE), else the dialog's default button
// does: the template's first default push button, or DM_SETDEFID's.

// The tab order: visible, enabled items in z-order (creation order), descending into items that are dialogs
// themselves (WS_EX_CONTROLPARENT). GetNextDlgTabItem answers the next (or previous) WS_TABSTOP item after
// `control` (null: the first, or the last), wrapping around; `control` itself when there is no other, null
// when there is none. GetNextDlgGroupItem answers the next (or previous) visible, enabled sibling of
// `control` in its group (from the nearest WS_GROUP item at or before it to the next WS_GROUP item), wrapping
// around.
WIN_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
WIN_API HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Buttons by id: BM_SETCHECK / BM_GETCHECK to the item. CheckRadioButton checks `check` and clears every
// other item of the dialog whose id lies in first..last. FALSE (0 for IsDlgButtonChecked) when there is no
// item.
WIN_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
WIN_API UINT IsDlgButtonChecked(HWND dialog, int id);
WIN_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// ---- Controls ----

// The standard control classes, registered by the window system itself for every instance (a dialog
// template names them). The drop-down list of a combo box is a popup of the class WC_COMBOLBOX.
constexpr const char* WC_BUTTON = "BUTTON";
constexpr const char* WC_STATIC = "STATIC";
constexpr const char* WC_EDIT = "EDIT";
constexpr const char* WC_COMBOBOX = "COMBOBOX";
constexpr const char* WC_COMBOLBOX = "ComboLBox";
constexpr const char* WC_SCROLLBAR = "SCROLLBAR";
constexpr const char* WC_LISTBOX = "LISTBOX";

// Messages the controls take beside the window messages
constexpr UINT WM_UNDO = 0x0304;
// The key that drops a combo box's list
constexpr UINT VK_F4 = 0x73;

// BUTTON styles: one type (BS_TYPEMASK) plus flags
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_RADIOBUTTON = 0x0004;
constexpr DWORD BS_3STATE = 0x0005;
constexpr DWORD BS_AUTO3STATE = 0x0006;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_LEFTTEXT = 0x0020;
constexpr DWORD BS_MULTILINE = 0x2000;
constexpr DWORD BS_NOTIFY = 0x4000;
// BUTTON messages
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;  // wParam: the new style (type and flags), lParam: repaint when TRUE
constexpr UINT BM_CLICK = 0x00F5;
// Check states (BM_GETCHECK/BM_SETCHECK) and the state bits of BM_GETSTATE
constexpr UINT BST_UNCHECKED = 0x0000;
constexpr UINT BST_CHECKED = 0x0001;
constexpr UINT BST_INDETERMINATE = 0x0002;
constexpr UINT BST_PUSHED = 0x0004;
constexpr UINT BST_FOCUS = 0x0008;
// BUTTON notifications (high word of WM_COMMAND's wParam; the low word is the id, lParam the button)
constexpr UINT BN_CLICKED = 0;
constexpr UINT BN_SETFOCUS = 6;   // only with BS_NOTIFY
constexpr UINT BN_KILLFOCUS = 7;  // only with BS_NOTIFY

// STATIC styles: one type (SS_TYPEMASK) plus flags
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_BLACKRECT = 0x0004;
constexpr DWORD SS_GRAYRECT = 0x0005;
constexpr DWORD SS_WHITERECT = 0x0006;
constexpr DWORD SS_BLACKFRAME = 0x0007;
constexpr DWORD SS_GRAYFRAME = 0x0008;
constexpr DWORD SS_WHITEFRAME = 0x0009;
constexpr DWORD SS_SIMPLE = 0x000B;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
constexpr DWORD SS_ETCHEDHORZ = 0x0010;
constexpr DWORD SS_ETCHEDVERT = 0x0011;
constexpr DWORD SS_ETCHEDFRAME = 0x0012;
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr DWORD SS_SUNKEN = 0x1000;
// STATIC messages: the icon of an SS_ICON static (answers the previous one)
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
// STATIC notifications (only with SS_NOTIFY)
constexpr UINT STN_CLICKED = 0;
constexpr UINT STN_DBLCLK = 1;

// EDIT: the most bytes a field holds (WM_SETTEXT of more is refused; EM_LIMITTEXT 0 sets this limit). A
// new single-line field takes 32767 bytes, a multi-line one WIN_EDIT_MAX.
constexpr size_t WIN_EDIT_MAX = (size_t)16 << 20;
// A multi-line field answers WM_GETDLGCODE with DLGC_WANTALLKEYS, except for Tab and Esc and, without
// ES_WANTRETURN, Enter, when lParam gives that key's WM_KEYDOWN.
// EDIT styles
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_UPPERCASE = 0x0008;
constexpr DWORD ES_LOWERCASE = 0x0010;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NOHIDESEL = 0x0100;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
// EDIT messages. Character positions count bytes from 0; a multi-line text holds CR LF line ends.
constexpr UINT EM_GETSEL =
    0x00B0;  // wParam/lParam: DWORD* start, end (or null); answers MAKELONG(start, end)
constexpr UINT EM_SETSEL =
    0x00B1;  // wParam start, lParam end; start -1 removes the selection, end -1 is the end
constexpr UINT EM_GETRECT = 0x00B2;     // lParam: RECT* of the formatting rectangle
constexpr UINT EM_LINESCROLL = 0x00B6;  // wParam: characters across, lParam: lines down (multi-line only)
constexpr UINT EM_SCROLLCARET = 0x00B7;
constexpr UINT EM_GETMODIFY = 0x00B8;
constexpr UINT EM_SETMODIFY = 0x00B9;  // wParam: the new flag
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;   // wParam: line (-1: the caret's); answers its first position or -1
constexpr UINT EM_LINELENGTH = 0x00C1;  // wParam: a position; answers the length of its line
constexpr UINT EM_REPLACESEL = 0x00C2;  // wParam: can be undone, lParam: the text
constexpr UINT EM_GETLINE = 0x00C4;     // wParam line, lParam buffer whose first WORD is its size; no NUL
constexpr UINT EM_LIMITTEXT = 0x00C5;   // wParam: the limit in bytes (0: the largest)
constexpr UINT EM_SETLIMITTEXT = 0x00C5;
constexpr UINT EM_CANUNDO = 0x00C6;
constexpr UINT EM_UNDO = 0x00C7;
constexpr UINT EM_FMTLINES = 0x00C8;  // wParam: TRUE puts CR CR LF at soft line breaks, FALSE removes them
constexpr UINT EM_LINEFROMCHAR = 0x00C9;     // wParam: a position (-1: the caret's line)
constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;  // wParam: the character (0: shown as typed)
constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
// EDIT notifications
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;   // after the text changed and was painted
constexpr UINT EN_UPDATE = 0x0400;   // after the text changed, before it is painted
constexpr UINT EN_MAXTEXT = 0x0501;  // input was cut at the limit
constexpr UINT EN_HSCROLL = 0x0601;
constexpr UINT EN_VSCROLL = 0x0602;

// COMBOBOX: every style is shown as a drop-down list (the field shows the selected item and takes no
// typing). CB_GETLBTEXT and LB_GETTEXT write the item and a NUL without a buffer size: give a buffer of
// the item's CB_GETLBTEXTLEN / LB_GETTEXTLEN + 1 bytes. A list holds at most WIN_LIST_MAX items (more
// are refused with CB_ERRSPACE / LB_ERRSPACE and a log line).
constexpr size_t WIN_LIST_MAX = 100000;
// COMBOBOX styles
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
// COMBOBOX messages. Items are indexed from 0; finding starts after the item wParam (-1: the first).
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;  // wParam item, lParam buffer of CB_GETLBTEXTLEN + 1 bytes
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;    // the first item that begins with the text, without regard to case
constexpr UINT CB_SELECTSTRING = 0x014D;  // CB_FINDSTRING, then selects it (nothing changes when none)
constexpr UINT CB_SETCURSEL = 0x014E;     // wParam item (-1: no selection)
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;  // the first item equal to the text, without regard to case
// COMBOBOX results
constexpr int CB_OKAY = 0;
constexpr int CB_ERR = -1;
constexpr int CB_ERRSPACE = -2;
// COMBOBOX notifications
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_DBLCLK = 2;
constexpr UINT CBN_SETFOCUS = 3;
constexpr UINT CBN_KILLFOCUS = 4;
constexpr UINT CBN_DROPDOWN = 7;
constexpr UINT CBN_CLOSEUP = 8;
constexpr UINT CBN_SELENDOK = 9;
constexpr UINT CBN_SELENDCANCEL = 10;

// LISTBOX styles
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOREDRAW = 0x0004;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
constexpr DWORD LBS_STANDARD = 0x00A00003;  // LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER
// LISTBOX messages (the same rules as the COMBOBOX ones)
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;  // LBS_MULTIPLESEL: wParam select, lParam item (-1: all)
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;  // wParam: room, lParam: int array; answers the number written
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr UINT LB_ITEMFROMPOINT = 0x01A9;  // lParam: client point; answers MAKELONG(item, 1 when outside)
// LISTBOX results
constexpr int LB_OKAY = 0;
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;
// LISTBOX notifications (only with LBS_NOTIFY)
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT LBN_SELCANCEL = 3;
constexpr UINT LBN_SETFOCUS = 4;
constexpr UINT LBN_KILLFOCUS = 5;

// SCROLLBAR styles
constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD SBS_VERT = 0x0001;
constexpr DWORD SBS_TOPALIGN = 0x0002;
constexpr DWORD SBS_LEFTALIGN = 0x0002;
constexpr DWORD SBS_BOTTOMALIGN = 0x0004;
constexpr DWORD SBS_RIGHTALIGN = 0x0004;
// SCROLLBAR messages
constexpr UINT SBM_SETPOS = 0x00E0;  // wParam position, lParam redraw; answers the previous position
constexpr UINT SBM_GETPOS = 0x00E1;
constexpr UINT SBM_SETRANGE = 0x00E2;       // wParam min, lParam max; answers the previous position
constexpr UINT SBM_GETRANGE = 0x00E3;       // wParam/lParam: int* min, max
constexpr UINT SBM_ENABLE_ARROWS = 0x00E4;  // wParam: ESB_*
constexpr UINT SBM_SETRANGEREDRAW = 0x00E6;
constexpr UINT SBM_SETSCROLLINFO = 0x00E9;  // wParam redraw, lParam SCROLLINFO*; answers the position
constexpr UINT SBM_GETSCROLLINFO = 0x00EA;  // lParam SCROLLINFO*; answers TRUE
// The bar both of a window's scroll bars (ShowScrollBar, EnableScrollBar), beside SB_HORZ/SB_VERT/SB_CTL
constexpr int SB_BOTH = 3;
// EnableScrollBar / SBM_ENABLE_ARROWS
constexpr UINT ESB_ENABLE_BOTH = 0x0000;
constexpr UINT ESB_DISABLE_LTUP = 0x0001;
constexpr UINT ESB_DISABLE_LEFT = 0x0001;
constexpr UINT ESB_DISABLE_UP = 0x0001;
constexpr UINT ESB_DISABLE_RTDN = 0x0002;
constexpr UINT ESB_DISABLE_RIGHT = 0x0002;
constexpr UINT ESB_DISABLE_DOWN = 0x0002;
constexpr UINT ESB_DISABLE_BOTH = 0x0003;
// SCROLLINFO fMask
constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;  // a bar with nothing to scroll is disabled, not hidden
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
// A scroll bar's state. The position runs from nMin to nMax - max(nPage - 1, 0); nTrackPos is the thumb's
// position while it is dragged.
struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
// The scroll calls. `bar` SB_CTL: hwnd is a SCROLLBAR control; SB_HORZ / SB_VERT: the window's own bar,
// which EDIT and LISTBOX controls with WS_HSCROLL / WS_VSCROLL have (other windows have none: the calls
// answer 0 or FALSE). A window's own bar tells its window WM_HSCROLL / WM_VSCROLL with lParam 0.
// SetScrollInfo answers the new position; cbSize must be sizeof(SCROLLINFO).
WIN_API int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
WIN_API BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// The previous position.
WIN_API int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
WIN_API int GetScrollPos(HWND hwnd, int bar);
WIN_API BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
WIN_API BOOL GetScrollRange(HWND hwnd, int bar, int* min_out, int* max_out);
// which: SB_HORZ, SB_VERT, SB_BOTH or SB_CTL; arrows: ESB_*.
WIN_API BOOL EnableScrollBar(HWND hwnd, UINT which, UINT arrows);
WIN_API BOOL ShowScrollBar(HWND hwnd, int which, BOOL show);

// ---- Clipboard ----

// Movable memory blocks for clipboard data. GlobalAlloc returns null for 0 bytes or more than
// WIN_GLOBAL_MAX; GMEM_ZEROINIT clears the block. GlobalLock gives the bytes (null for an invalid handle),
// GlobalSize their number (0), GlobalFree releases a block that the clipboard does not own (returns null
// when done, the handle when refused).
typedef void* HGLOBAL;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr size_t WIN_GLOBAL_MAX = (size_t)64 << 20;
WIN_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
WIN_API void* GlobalLock(HGLOBAL mem);
WIN_API BOOL GlobalUnlock(HGLOBAL mem);
WIN_API size_t GlobalSize(HGLOBAL mem);
WIN_API HGLOBAL GlobalFree(HGLOBAL mem);
// One process-wide clipboard of text (CF_TEXT). OpenClipboard succeeds for one opener at a time (FALSE
// while another window or thread holds it open); EmptyClipboard (open only) drops the data;
// SetClipboardData (open only) takes ownership of the block and answers it (null when refused: not open,
// another format, an invalid block); GetClipboardData answers the clipboard's own block (null when empty
// or not open); CloseClipboard lets the next opener in.
constexpr UINT CF_TEXT = 1;
WIN_API BOOL OpenClipboard(HWND owner);
WIN_API BOOL EmptyClipboard();
WIN_API HGLOBAL SetClipboardData(UINT format, HGLOBAL mem);
WIN_API HGLOBAL GetClipboardData(UINT format);
WIN_API BOOL IsClipboardFormatAvailable(UINT format);
WIN_API BOOL CloseClipboard();
// The core library's clipboard sink (the signature of ListClipboardSink): places `length` bytes of `text`
// and a NUL on the clipboard for `window`. Returns 1, or 0 when the clipboard is held open elsewhere or
// the text is too large (logged).
WIN_API int win_clipboard_sink(void* window, const char* text, size_t length);

// ---- Message boxes ----

constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// A message box is recorded (caption, text, type), sounds the beep of its icon and writes its caption and
// text to the layer's log, then answers the next scripted answer (win_msgbox_script) or, with none left,
// its default button (MB_DEFBUTTON2/3 of the type's buttons). Headless, no window is shown.
WIN_API int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Answers for the next message boxes, in order (copied; at most 64; a new script replaces the old one).
WIN_API void win_msgbox_script(const int* answers, int count);
struct WinMsgBoxCall {
    char caption[128];
    char text[1024];  // cut to fit, NUL-terminated
    UINT type;
    int answer;
};
// The message boxes since the last reset: their number, and call number `index` (from 0) into call_out:
// 1, or 0 when that call is not (or no longer) in the record.
// The record keeps the last 64 calls.
WIN_API int win_msgbox_count();
WIN_API int win_msgbox_call(int index, WinMsgBoxCall* call_out);

// ---- Common dialogs ----

// The open and save file dialogs. Headless, no window is shown: a call is recorded (win_filedlg_call),
// written to the layer's log and answered from the script of choices (win_filedlg_script); with no choice
// left the user cancels. Each choice is checked as the user's typed name would be, against the record's
// flags; a refused choice shows its message box (recorded and answerable like any other) and the next choice
// is taken. The process's current directory is never changed (every call acts as with OFN_NOCHANGEDIR).
struct OPENFILENAME {
    DWORD lStructSize;  // sizeof(OPENFILENAME)
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of NUL-terminated texts (name, pattern) ended by an empty text, or null
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;    // 1-based: the pair shown first (0 takes the first)
    LPSTR lpstrFile;       // in: the suggested name (may be empty); out: the chosen file's full path
    DWORD nMaxFile;        // bytes of lpstrFile
    LPSTR lpstrFileTitle;  // out, when not null: the chosen file's name without its directory
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;  // the directory shown first (null: the current directory)
    LPCSTR lpstrTitle;       // null: "Open" or "Save As"
    DWORD Flags;
    WORD nFileOffset;     // out: offset of the name in lpstrFile
    WORD nFileExtension;  // out: offset of the extension after its '.', 0 when there is none
    LPCSTR lpstrDefExt;   // not used
    LPARAM lCustData;
    void* lpfnHook;         // not used
    LPCSTR lpTemplateName;  // not used
};
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;  // save: an existing file is replaced only after "Yes"
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;  // the chosen file's directory must exist
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;  // the chosen file must exist (implies OFN_PATHMUSTEXIST)
constexpr DWORD OFN_EXPLORER = 0x00080000;
// CommDlgExtendedError answers.
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;      // no record, or lStructSize is not sizeof(OPENFILENAME)
constexpr DWORD CDERR_INITIALIZATION = 0x0002;  // no file buffer, or its size is 0
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;  // the chosen path does not fit lpstrFile (left unchanged)
// TRUE when a file was chosen (lpstrFile and the offsets filled); FALSE when the user cancelled
// (CommDlgExtendedError 0) or the call failed (its code, logged).
WIN_API BOOL GetOpenFileName(OPENFILENAME* ofn);
WIN_API BOOL GetSaveFileName(OPENFILENAME* ofn);
// The calling thread's reason for the last FALSE of a file dialog, 0 after a cancel or a success.
WIN_API DWORD CommDlgExtendedError();
// Choices for the next file dialogs, in order: a path (absolute, or relative to the dialog's initial
// directory, else the current one) that the user picks, or null for Cancel. Copied; at most 64; a new
// script replaces the old one.
WIN_API void win_filedlg_script(const char* const* choices, int count);
struct WinFileDlgCall {
    int save;  // 1 GetSaveFileName, 0 GetOpenFileName
    HWND owner;
    char title[128];
    char initial_dir[512];
    char file[512];     // the suggested name
    char filter[512];   // the filter's bytes, its NULs included (cut to fit)
    int filter_length;  // bytes in filter, the final empty text's NUL included
    DWORD flags;
    int refused;       // choices refused (missing file or path, overwrite declined)
    BOOL result;       // what the call answered
    char chosen[512];  // the accepted path, "" when none
};
// The file dialogs since the last reset: their number, and call number `index` (from 0) into call_out: 1, or
// 0 when that call is not (or no longer) in the record. The record keeps the last 64 calls.
WIN_API int win_filedlg_count();
WIN_API int win_filedlg_call(int index, WinFileDlgCall* call_out);

// Help. No help viewer exists: WinHelp records its call, writes it to the layer's log and answers the next
// scripted answer (win_help_script), else TRUE. HELP_QUIT needs no file; every other command without a help
// file answers FALSE (logged).
constexpr UINT HELP_CONTEXT = 0x0001;  // data: the context number
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_HELPONHELP = 0x0004;
constexpr UINT HELP_CONTEXTPOPUP = 0x0008;
constexpr UINT HELP_FINDER = 0x000B;
WIN_API BOOL WinHelp(HWND owner, LPCSTR help_file, UINT command, ULONG_PTR data);
// Answers for the next help calls (copied; at most 64; a new script replaces the old one).
WIN_API void win_help_script(const BOOL* answers, int count);
struct WinHelpCall {
    HWND owner;
    char file[256];  // "" when none was given
    UINT command;
    ULONG_PTR data;
    BOOL result;
};
// The help calls since the last reset, kept like the file dialogs' (the last 64).
WIN_API int win_help_count();
WIN_API int win_help_call(int index, WinHelpCall* call_out);

// ---- Strings ----

// Strings of a module by (instance, id). win_add_string_table gives the instance's loader (null removes it;
// win_test_reset forgets every loader). LoadString copies at most size - 1 bytes and a NUL and answers the
// loader's count; 0 (out emptied) when the instance has no loader or no such string.
typedef int (*WIN_STRING_LOADER)(int id, char* out, size_t size);
WIN_API void win_add_string_table(HINSTANCE instance, WIN_STRING_LOADER loader);
WIN_API int LoadString(HINSTANCE instance, UINT id, LPSTR out, int size);

// ---- Property sheet ----

// A modal property sheet: a tab strip, one page at a time and the buttons OK, Cancel and (with PSH_HASHELP)
// Help. A page is a dialog made from its template (found by its instance and name, as CreateDialogParam
// finds it) as a child of the sheet, the first time it is shown; WM_INITDIALOG's lParam is the sheet's copy
// of its PROPSHEETPAGE. Notices go to a page as WM_NOTIFY (wParam 0, lParam a PSHNOTIFY whose hwndFrom is the
// sheet); a page answers them through DWLP_MSGRESULT:
// - PSN_SETACTIVE when it is shown; PSN_KILLACTIVE when another page is chosen or OK is pressed: TRUE keeps
//   it shown.
// - OK: PSN_KILLACTIVE to the shown page, then PSN_APPLY (lParam TRUE) to every page that was made, in page
//   order. PSNRET_INVALID stops there and shows the refusing page; PSNRET_INVALID_NOCHANGEPAGE stops and
//   keeps the shown one; the pages before it stay applied and the sheet stays open.
// - Cancel (also Esc and closing the sheet): PSN_QUERYCANCEL to the shown page (TRUE keeps the sheet), then
//   PSN_RESET to every page that was made, in page order; no page is applied.
// - Help: PSN_HELP to the shown page. The button is enabled while that page has PSP_HASHELP.
// There is no Apply button (every sheet acts as with PSH_NOAPPLYNOW). With PSH_USECALLBACK the callback, when
// one is given, gets PSCB_INITIALIZED once the sheet is made.
struct PROPSHEETPAGE;
typedef UINT (*LPFNPSPCALLBACK)(HWND window, UINT msg, PROPSHEETPAGE* page);
struct PROPSHEETPAGE {
    DWORD dwSize;  // sizeof(PROPSHEETPAGE)
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCSTR pszTemplate;  // a name or MAKEINTRESOURCE(id) of hInstance's templates
    HICON hIcon;         // not shown
    LPCSTR pszTitle;     // with PSP_USETITLE: the tab's text, or MAKEINTRESOURCE(string id) of hInstance
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACK pfnCallback;  // not called
    UINT* pcRefParent;            // not used
};
typedef int (*PFNPROPSHEETCALLBACK)(HWND sheet, UINT msg, LPARAM lparam);
struct PROPSHEETHEADER {
    DWORD dwSize;  // sizeof(PROPSHEETHEADER)
    DWORD dwFlags;
    HWND hwndParent;  // the owner, disabled while the sheet runs
    HINSTANCE hInstance;
    HICON hIcon;        // not shown
    LPCSTR pszCaption;  // text, or MAKEINTRESOURCE(string id) of hInstance
    UINT nPages;
    UINT nStartPage;  // the page shown first (0 when out of range)
    const PROPSHEETPAGE* ppsp;
    PFNPROPSHEETCALLBACK pfnCallback;
};
constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;  // ppsp is an array of nPages records (required)
constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr DWORD PSH_USECALLBACK = 0x0100;
constexpr DWORD PSH_HASHELP = 0x0200;
constexpr DWORD PSP_USETITLE = 0x0008;
constexpr DWORD PSP_HASHELP = 0x0020;
constexpr UINT PSCB_INITIALIZED = 1;
constexpr UINT PSH_MAX_PAGES = 100;
constexpr int IDHELP = 9;

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};
constexpr UINT PSN_FIRST = 0u - 200u;
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_HELP = PSN_FIRST - 5;
constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;
constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;
// To the sheet: show page wParam (TRUE, or FALSE when there is no such page, it cannot be made or the shown
// page keeps itself); the shown page's window (null before the first).
constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
// The sheet's tab strip (id PSH_ID_TABS, class WC_PROPSHEET_TABS): a click on a tab shows its page. So do
// the keys, wherever the focus is in the sheet: Ctrl+Tab and Ctrl+PageDown the next page, Ctrl+Shift+Tab and
// Ctrl+PageUp the one before (wrapping); each asks the shown page as PSM_SETCURSEL does.
constexpr int PSH_ID_TABS = 0x3020;
constexpr const char* WC_PROPSHEET_TABS = "PropSheetTabs";

// Runs the sheet until OK or Cancel. Returns 1 after OK, 0 after Cancel; -1 (logged) when the header or a
// page record is unusable (no record, a wrong size, no pages or more than PSH_MAX_PAGES, no
// PSH_PROPSHEETPAGE), a page's template is missing, the first page cannot be made, or the loop ended
// otherwise (the watchdog, WM_QUIT).
WIN_API INT_PTR PropertySheet(const PROPSHEETHEADER* header);
