#include "server/module/module.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "core/ama.h"
#include "core/dlcs.h"
#include "core/list.h"
#include "core/util_path.h"
#include "platform/platform.h"
#include "platform/win/win.h"
#include "resources/dialogs.h"
#include "resources/strings.h"
#include "server/cmd/session_thread.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/module/listener.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "ui/cfg_sheet.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"
#include "ui/stw_window.h"
#include "ui/ui_types.h"

const StatDescriptor mod_stat_descriptors[MOD_STAT_COUNT] = {
    {0, 1, 4},  // 3400 Total incoming connections
    {0, 0, 4},  // 3401 Current active connections
    {0, 2, 4},  // 3402 Peak connections
    {0, 1, 4},  // 3403 SSL connections successful
    {0, 1, 4},  // 3404 SSL connection errors/failures
    {0, 1, 4},  // 3405 Connections rejected
    {0, 1, 4},  // 3406 Attacks detected and defeated
    {0, 1, 4},  // 3407 Abnormal connection terminations
    {0, 1, 4},  // 3408 Connections refused short-term
    {0, 0, 4},  // 3409 Short-term blacklist - current
    {0, 2, 4},  // 3410 Short-term blacklist - peak
    {0, 1, 4},  // 3411 Successful LOGINs
    {0, 1, 4},  // 3412 Successful AUTHs
};

void* mod_instance = nullptr;

namespace {

// Caption of the load routine's message boxes and their texts.
constexpr const char* MOD_BOX_CAPTION = "ZazivovU";
constexpr const char* MOD_BOX_LV_CAPTION = "ZazivovU - ListQV Registration Failed";
constexpr const char* MOD_BOX_REGISTER_TEXT = "register_dialog failed";
constexpr size_t MOD_ERROR_TEXT_SIZE = 513;
// Size given when a counter's name is loaded.
constexpr size_t MOD_STAT_NAME_SIZE = 255;
// Pause between two looks while a shutdown waits for the threads.
constexpr uint32_t MOD_STOP_POLL_MS = 10;

// Made at load, never entered.
DlcsSection mod_spare_section;

std::atomic<int> mod_loaded{0};
std::atomic<int> mod_sessions_set_up{0};

// Site tag of the stop section.
constexpr uint32_t MOD_TAG_STOP = 0x1100;

// The shutdown runs once; later calls get its result.
DlcsSection mod_stop_section;
int mod_stop_done = 0;    // guarded by mod_stop_section
int mod_stop_result = 0;  // guarded by mod_stop_section

// The host's list font (its setting 4) for the status window's lists; none before kpmi_init.
HFONT mod_list_font() {
    HostFunctionTable* host = g_host;
    if (!host || !host->host_get_setting) return nullptr;
    return reinterpret_cast<HFONT>(host->host_get_setting(HOST_SETTING_LIST_FONT));
}

// Keeps the library mapped for good: threads that did not end still run its code.
void mod_pin_library() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&mod_pin_library), &info) && info.dli_fname) {
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

int mod_library_load(void* instance) {
    // What the window system keeps of the module is handed over by every load (unload takes it back): the
    // clipboard for the list views' copies, the dialog templates and the strings, found by (module
    // instance, name or id) from here on.
    HINSTANCE kit_instance = static_cast<HINSTANCE>(instance);
    list_set_clipboard_sink(win_clipboard_sink);
    win_add_dialog_templates(kit_instance, res_dialogs, res_dialog_count);
    win_add_string_table(kit_instance, res_load_string);
    if (mod_loaded.exchange(1)) return 1;
    mod_instance = instance;
    kit_init(KIT_INIT_FONTS, kit_instance, kit_instance);
    if (register_dialog() == 0) ui_message_box(nullptr, MOD_BOX_REGISTER_TEXT, MOD_BOX_CAPTION, UI_MB_OK);
    if (lv_register_classes(kit_instance) == 0) {
        lv_unregister_class(kit_instance);
        if (lv_register_classes(kit_instance) == 0) {
            int code = errno;
            char text[MOD_ERROR_TEXT_SIZE];
            snprintf(text, sizeof text, "%s", strerror(code));
            ui_message_box(nullptr, text, MOD_BOX_LV_CAPTION, UI_MB_OK);
        }
    }
    (void)hdr_register_class(kit_instance);
    dlcs_init(&conn_list_lock, DLCS_TIMEOUT_STATUS_MS, DLCS_LOG_STATUS, 0);
    dlcs_init(&mod_spare_section, DLCS_TIMEOUT_STATUS_MS, DLCS_LOG_SPARE, 0);
    const StwSources sources{&conn_list, &stw_history, &conn_list_lock, &mod_pause, mod_list_font};
    stw_set_sources(&sources);
    return 1;
}

int mod_library_unload() {
    list_set_clipboard_sink(nullptr);
    // The window system outlives the module: it must keep no pointer into the module's tables.
    win_add_dialog_templates(static_cast<HINSTANCE>(mod_instance), nullptr, 0);
    win_add_string_table(static_cast<HINSTANCE>(mod_instance), nullptr);
    int stopped = mod_stop_all(MOD_SHUTDOWN_WAIT_MS);
    (void)tcp_shutdown(mod_tcp_instance);
    if (!stopped) return 1;  // threads still run the module: leave everything they may touch in place
    // The blacklist's lock is one of the session locks: empty the blacklist before they go, and only while
    // they are there (a second unload finds them destroyed).
    if (mod_sessions_set_up.exchange(0)) {
        stb_reset();
        sess_term();
    }
    stw_history_reset();
    acl_clear(&acl_list);
    mod_config_reset();
    win_add_dialog_templates(static_cast<HINSTANCE>(mod_instance), nullptr, 0);
    if (g_host) {
        HostFunctionTable* table = g_host;
        g_host = nullptr;
        ama_free(table);
    }
    return 1;
}

int kpmi_init(const char* /*host_text*/, const HostFunctionTable* host_table, ModuleInfo* module_info) {
    // The runtime's time-zone offset is left alone: every UTC conversion of the module uses timegm.
    if (module_info) {
        res_load_string(MOD_TEXT_DISPLAY_NAME, module_info->display_name, sizeof module_info->display_name);
        res_load_string(MOD_TEXT_SHORT_NAME, module_info->short_name, sizeof module_info->short_name);
    }
    if (!mod_host_install(host_table)) return 0;
    mod_tcp_instance = tcp_startup_ex(0, MOD_TCP_TIMEOUT_S, MOD_TCP_NAME);
    if (mod_tcp_instance < 1) return 0;
    if (mod_load_config() == 0) return 0;
    hdr_set_font(reinterpret_cast<HFONT>(
        g_host->host_get_setting ? g_host->host_get_setting(HOST_SETTING_HEADER_FONT) : 0));
    sess_init();
    mod_sessions_set_up.store(1);
    return 1;
}

int kpmi_startup(ModuleInfo* module_info) {
    if (g_host && g_host->host_stats_group && module_info) {
        mod_stats_group.store(g_host->host_stats_group(module_info->display_name));
    }
    StatsGroup group = mod_stats_group.load();
    if (g_host && g_host->host_stats_register) {
        for (int i = 0; i < MOD_STAT_COUNT; ++i) {
            char name[MOD_STAT_NAME_SIZE];
            res_load_string(MOD_STAT_TOTAL + i, name, sizeof name);
            const StatDescriptor& d = mod_stat_descriptors[i];
            g_host->host_stats_register(group, name, MOD_STAT_TOTAL + i, d.first_word, d.third_word, d.kind);
        }
    }
    (void)mod_service_start();
    return 1;
}

uint32_t kpmi_state(int set, uint32_t bits) {
    uint32_t result = mod_run.load() ? MOD_STATE_RUNNING : MOD_STATE_STOPPED;
    result |= mod_pause.load() ? MOD_STATE_PAUSED : MOD_STATE_UNPAUSED;
    int32_t count;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
        count = conn_list.count;
    }
    if (count < 1) result |= MOD_STATE_IDLE;
    if (set == 0) return result;
    if (bits & MOD_STATE_RUNNING) mod_run.store(1);
    if (bits & MOD_STATE_STOPPED) mod_run.store(0);
    if (bits & MOD_STATE_RUN_TOGGLE) mod_run.fetch_xor(1);
    if (bits & MOD_STATE_PAUSED) mod_pause.store(1);
    if (bits & MOD_STATE_UNPAUSED) mod_pause.store(0);
    if (bits & MOD_STATE_PAUSE_TOGGLE) mod_pause.fetch_xor(1);
    if (stw_window()) stw_set_pause_box(mod_pause.load() ? 1 : 0);
    return result;
}

int kpmi_config() {
    return cfg_run_property_sheet();
}

void* kpmi_create_dialog(void* parent) {
    return stw_create_window(static_cast<HWND>(parent));
}

int kpmi_can_process() {
    return 0;
}

int kpmi_shutdown(int flag) {
    (void)mod_stop_all(MOD_SHUTDOWN_WAIT_MS);
    if (flag != 0) return 1;
    char path[1024];
    util_path_in_base_dir(path, sizeof path, MOD_REPORT_FILE);
    (void)ama_report(path, 0, MOD_REPORT_TITLE, nullptr, 1);
    return 1;
}

int mod_stop_all(uint32_t wait_ms) {
    DlcsGuard guard(&mod_stop_section, MOD_TAG_STOP);
    if (mod_stop_done) return mod_stop_result;
    mod_stop_done = 1;
    mod_stopping.store(1);
    mod_run.store(0);
    const uint32_t start = plat_ticks();
    bool ended = false;
    for (;;) {
        // The listener closes its ports and the service thread ends within one polling pass; sockets are
        // shut down again on every look, for a session that its listener made just before it stopped.
        if (!mod_service_running()) mod_abort_connections();
        if (!mod_service_running() && sess_threads_running() == 0) {
            ended = true;
            break;
        }
        if (plat_ticks() - start >= wait_ms) break;
        plat_sleep(MOD_STOP_POLL_MS);
    }
    if (!ended) mod_pin_library();
    mod_stop_result = ended ? 1 : 0;
    return mod_stop_result;
}

void mod_reset_for_tests() {
    DlcsGuard guard(&mod_stop_section, MOD_TAG_STOP);
    mod_stop_done = 0;
    mod_stop_result = 0;
    mod_stopping.store(0);
    mod_run.store(1);
    mod_pause.store(0);
    mod_stats_group.store(0);
}
