// The server's lists, lock, pause switch and list font that the status window shows and uses.
#include "ui/stw_internal.h"

namespace {

// Written at module load (and by tests) before any status window exists; read on the user-interface thread.
StwSources stw_installed{};

}  // namespace

void stw_set_sources(const StwSources* sources) {
    stw_installed = sources ? *sources : StwSources{};
}

StwSources stw_sources() {
    return stw_installed;
}
