#include "ui/lv.h"

#include <atomic>

namespace {

// The classes are registered (with the window system to come; recorded only until then).
std::atomic<int> lv_registered{0};
std::atomic<UiInstance> lv_instance{nullptr};

}  // namespace

int lv_register_classes(UiInstance instance) {
    if (lv_registered.load()) return 1;
    lv_instance.store(instance);
    lv_registered.store(1);
    return 1;
}

void lv_unregister_class(UiInstance /*instance*/) {
    lv_registered.store(0);
}

int lv_classes_registered() {
    return lv_registered.load();
}
