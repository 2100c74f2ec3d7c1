// The module's exported names, and its load and unload routine. Only the seven _kpmi_* names leave the
// library (exports.map); everything else is hidden.
#include <dlfcn.h>

#include "server/module/module.h"

#define KPMI_EXPORT extern "C" __attribute__((visibility("default")))

KPMI_EXPORT int _kpmi_init(const char* host_text, HostFunctionTable* host_table, ModuleInfo* module_info) {
    return kpmi_init(host_text, host_table, module_info);
}

KPMI_EXPORT int _kpmi_startup(ModuleInfo* module_info) {
    return kpmi_startup(module_info);
}

KPMI_EXPORT uint32_t _kpmi_state(int set, uint32_t bits) {
    return kpmi_state(set, bits);
}

KPMI_EXPORT int _kpmi_config() {
    return kpmi_config();
}

KPMI_EXPORT int _kpmi_can_process() {
    return kpmi_can_process();
}

KPMI_EXPORT int _kpmi_shutdown(int flag) {
    return kpmi_shutdown(flag);
}

KPMI_EXPORT void* _kpmi_create_dialog(void* parent) {
    return kpmi_create_dialog(parent);
}

namespace {

// Library load: the instance is the library's base address.
__attribute__((constructor)) void zazivovu_attach() {
    Dl_info info{};
    void* instance = nullptr;
    if (dladdr(reinterpret_cast<void*>(&zazivovu_attach), &info)) instance = info.dli_fbase;
    mod_library_load(instance);
}

__attribute__((destructor)) void zazivovu_detach() {
    mod_library_unload();
}

}  // namespace
