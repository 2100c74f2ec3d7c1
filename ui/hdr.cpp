/*
 * Keeps the header font in one atomic handle, exchanged in a single step; the first registration
 * seeds it from the kit's default when that exists.
 */
#include "ui/hdr.h"

#include <atomic>

#include "ui/kit.h"

namespace {

std::atomic<int> hdr_registered{0};
std::atomic<UiFont> hdr_current_font{0};

}  // namespace

int hdr_register_class(UiInstance /*instance*/) {
    if (hdr_registered.load()) return 1;
    hdr_registered.store(1);
    if (kit_state.default_font) hdr_set_font(kit_state.default_font);
    return 1;
}

UiFont hdr_set_font(UiFont font) {
    return hdr_current_font.exchange(font);
}

UiFont hdr_font() {
    return hdr_current_font.load();
}
