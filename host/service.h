// Host services for the module: temporary files and help.
#pragma once

#include <cstdint>

#include "server/host_api.h"

// Slot 49. Selector 7: creates a new empty file ROOT/tmp/kx<random>.tmp (O_EXCL, mode 0600) and writes its
// path into the buffer `a` of size `b`; 1 made, 0 failed (buffer too small, or the file cannot be made).
// Selector 512: help topic `a`; there is no help viewer here, so the request is logged; 1.
// Other selectors: 0.
int host_service(int selector, intptr_t a, intptr_t b);
