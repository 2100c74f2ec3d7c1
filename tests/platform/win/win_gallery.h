// The gallery: tests that draw leave a PNG under the build directory (ZZ_BINARY_DIR/gallery, set by the
// test runner; ZZ_GALLERY_DIR overrides it) for a person to look at.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/win/win.h"

// The path of the gallery file `name`.png, the directory made when missing; "" when no directory is known.
inline std::string win_gallery_path(const char* name) {
    const char* dir = getenv("ZZ_GALLERY_DIR");
    std::string d;
    if (dir && *dir) {
        d = dir;
    } else {
        const char* bin = getenv("ZZ_BINARY_DIR");
        if (!bin || !*bin) return "";
        d = std::string(bin) + "/gallery";
    }
    mkdir(d.c_str(), 0755);
    return d + "/" + name + ".png";
}

// Write a window (null: the whole virtual screen) to the gallery. Returns the path, "" when not written.
inline std::string win_gallery_save(HWND hwnd, const char* name) {
    std::string p = win_gallery_path(name);
    if (p.empty()) return p;
    int ok = hwnd ? win_png_write_window(hwnd, p.c_str()) : win_png_write_screen(p.c_str());
    return ok ? p : std::string();
}
