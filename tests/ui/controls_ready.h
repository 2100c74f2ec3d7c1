// Whether the window system has the standard control classes that a test's templates name (it registers
// them itself); tests of dialogs made from templates are skipped, saying why, until it has.
#pragma once

#include <initializer_list>

#include "platform/win/win.h"

inline bool controls_ready(std::initializer_list<const char*> classes) {
    for (const char* name : classes) {
        WNDCLASS wc{};
        if (!GetClassInfo(nullptr, name, &wc)) return false;
    }
    return true;
}
