// The kit's list view `LQVwin` (and its frame `Frame3QZ`): class registration and the messages that other
// threads post to a list view. Until the window system exists no list view is ever created.
#pragma once

#include <cstdint>

#include "ui/ui_types.h"

// Messages of the list view that the server posts.
constexpr uint32_t LV_MSG_CREATE_PARAMS = 0x64B;  // notice to the parent: fill LvCreateParams
constexpr uint32_t LV_MSG_REFRESH = 0x64D;        // wParam 1 re-mark focus, 0 plain
constexpr uint32_t LV_MSG_SET_LIST = 0x64E;       // lParam a new List, 0 keep the current one
constexpr uint32_t LV_MSG_SELECT_NODE = 0x652;    // wParam options, lParam a node or 0 for the last
constexpr uint32_t LV_MSG_BIND_LOCK = 0x666;      // wParam lock mode, lParam a DlcsSection or 0

// Registers the classes with `instance`. Returns 1, or 0 when a registration failed (the next call tries
// again); after a success later calls return 1 at once.
int lv_register_classes(UiInstance instance);
// Unregisters `LQVwin` (the frame class stays) so that lv_register_classes registers it afresh.
void lv_unregister_class(UiInstance instance);
// Tests only: 1 when the classes are registered.
int lv_classes_registered();
