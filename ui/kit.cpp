#include "ui/kit.h"

#include <unistd.h>

#include "core/icv.h"

KitState kit_state;

int kit_init(uint32_t flags, UiInstance class_instance, UiInstance resource_instance) {
    kit_state.class_instance = class_instance;
    kit_state.resource_instance = resource_instance;
    kit_state.process_id = static_cast<uint32_t>(getpid());
    // The default GUI font and its bold twin come with the window system; until then both stay 0, which
    // every reader treats as "keep the template's font".
    if (flags & KIT_INIT_CONVERTER) (void)icv_load();
    return 1;
}
