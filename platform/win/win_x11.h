// The X11 presenter of the window system: every visible top-level window is shown as an X window on a
// display (its client area; the display's window manager draws the frame), its pixels copied out when they
// change and again on Expose. X input becomes injected input: pointer motion, buttons and the wheel, keys
// (with Shift, Control and Alt) and text; a size change made on the display moves the window to that size
// (within its WM_GETMINMAXINFO minimum), and closing the X window sends WM_CLOSE. A lost display or an X
// error is logged and never ends the process: without its display the presenter only stops showing.
//
// It lives in a library of its own (kestrox_win_x11) beside the window system, which knows nothing of it: it
// reads the windows and their pixels through the window system's public calls, from a thread of its own.
#pragma once

#include <cstddef>

// Opens the display (null: $DISPLAY) and starts presenting. Returns 1, or 0 with the reason in err (no
// DISPLAY, the display cannot be opened, a visual other than 24-bit true colour, already running).
int win_x11_start(const char* display_name, char* err, size_t err_size);
// Stops presenting: the X windows are destroyed and the display closed. Nothing when not running.
void win_x11_stop();
// 1 while the presenter runs (also after the display was lost: it then shows nothing).
int win_x11_running();
// Where the presenter says what an operator must know (a lost display, X errors): stderr unless set. The
// sink gets one line without its line end, on the presenter's thread.
void win_x11_set_log(void (*sink)(const char* line));
