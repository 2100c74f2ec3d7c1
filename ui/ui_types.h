// Handle types that the server layers use for the user interface without the window system's header, and
// the module's message boxes. Every hook works with null handles.
#pragma once

#include <cstdint>

// A window; null means none.
typedef struct UiWindowRec* UiWindow;
// A module instance (resources and window classes are registered with it); null means none.
typedef void* UiInstance;
// A font object, as the host's settings 4 and 7 give it; 0 means none.
typedef intptr_t UiFont;

// Buttons and icons of ui_message_box.
constexpr uint32_t UI_MB_OK = 0x0;
constexpr uint32_t UI_MB_ICONSTOP = 0x10;
constexpr uint32_t UI_MB_ICONEXCLAMATION = 0x30;

// Shows a message box owned by `owner` (null: none) through the window system and returns the button
// chosen (1 OK). Control bytes of both texts are shown as '.'; the window system writes the box to its log
// (standard error unless a sink is set).
int ui_message_box(UiWindow owner, const char* text, const char* caption, uint32_t flags);
// Tests only: the last message box's text and caption (empty before any), and how many were shown.
const char* ui_last_message_text();
const char* ui_last_message_caption();
int ui_message_box_count();
void ui_message_box_reset();
