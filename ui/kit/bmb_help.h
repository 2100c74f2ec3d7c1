// Fly-over help of the bitmap push-button: one tip window of class "FBYH" for the whole process, shown
// beside a button once the pointer has rested on it and removed by BMB_HIDEHELP. The button's code starts
// the help timer with bmb_help_delay and calls bmb_show_help when it expires. User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/win/win.h"
#include "ui/kit/bmb.h"

constexpr const char* BMB_HELP_CLASS = "FBYH";
constexpr UINT BMB_HIDEHELP = 0x4F9;       // to any button: destroys the tip, if any
constexpr UINT BMBN_GETHELP = 0x4F8;       // to the parent: button, char[BMB_HELP_TEXT_SIZE] (empty)
constexpr UINT_PTR BMB_HELP_TIMER = 1002;  // on the hot button's window
constexpr int BMB_HELP_TEXT_SIZE = 128;    // the gathered text, terminator included
constexpr int BMB_HELP_PAINT_MAX = 79;     // characters of the tip's text that are painted
constexpr uint16_t BMB_HELP_OFF = 1;       // bmb_help_flags bit: no help timer is started

// The tip window, or null.
extern HWND bmb_help_window;

// Registers "FBYH" with `instance` (redraw on resize, COLOR_WINDOW + 1 background). Returns 1, or 0.
int bmb_help_register_class(HINSTANCE instance);
// Sets the help flags (BMB_HELP_OFF); returns the previous ones.
uint16_t bmb_set_help_flags(uint16_t flags);
// The help flags.
uint16_t bmb_help_flags();
// The help timer's period for a button that becomes hot at tick `now`: 200 ms when the pointer left a hot
// button less than 1000 ms before (unsigned difference), else 1000 ms; 0 when BMB_HELP_OFF is set.
UINT bmb_help_delay(uint32_t now);
// Hides any tip (BMB_HIDEHELP to `button`), then shows `text` in a new tip at the button's left edge, 21
// pixels above its top when that lies below the desktop's top third, else 6 below its bottom, sized to the
// text. Returns the tip (also kept in bmb_help_window), or null when it cannot be made.
HWND bmb_show_help(HWND button, const char* text);
// Destroys the tip, if any, and forgets it. What BMB_HIDEHELP does.
void bmb_hide_help();
// The tip's window procedure.
LRESULT bmb_help_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Tests only: no tip, flags 0, no font, hover end 0.
void bmb_help_reset_for_tests();
