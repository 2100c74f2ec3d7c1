#include "host/serve.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/config.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/stats.h"
#include "host/table.h"
#include "server/host_api.h"

namespace {

// State bits of the module's state entry point.
constexpr uint32_t STATE_RUNNING = 0x1;
constexpr uint32_t STATE_STOP = 0x2;
constexpr uint32_t STATE_TOGGLE_RUN = 0x4;
constexpr uint32_t STATE_PAUSED = 0x40;
constexpr uint32_t STATE_TOGGLE_PAUSE = 0x100;

// How long serve waits for the module's threads to end after shutdown, unless KESTROX_STOP_WAIT_MS says.
constexpr long SERVE_STOP_WAIT_MS = 10000;
constexpr long SERVE_POLL_MS = 50;

const char* const SERVE_HOST_TEXT = "Kestrox";

struct Module {
    void* handle = nullptr;
    KpmiInitFn init = nullptr;
    KpmiStartupFn startup = nullptr;
    KpmiStateFn state = nullptr;
    KpmiConfigFn config = nullptr;
    KpmiCanProcessFn can_process = nullptr;
    KpmiShutdownFn shutdown = nullptr;
    KpmiCreateDialogFn create_dialog = nullptr;
};

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::string();
    return buf;
}

// Threads of this process, the main thread included.
int thread_count() {
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int n = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

long stop_wait_ms() {
    const char* env = std::getenv("KESTROX_STOP_WAIT_MS");
    if (env == nullptr || *env == '\0') return SERVE_STOP_WAIT_MS;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    return (end != env && v >= 0) ? v : SERVE_STOP_WAIT_MS;
}

template <typename Fn>
Fn lookup(void* handle, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Waits for one of the signals in `set` for up to `ms` milliseconds: the signal, or 0 on time-out.
int wait_signal(const sigset_t* set, long ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    for (;;) {
        int sig = ::sigtimedwait(set, nullptr, &ts);
        if (sig > 0) return sig;
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return 0;
    }
}

// Calls an entry point; a slot fault that escapes the module is logged and counts as a failed call.
template <typename Call>
bool guarded(const char* what, Call call) {
    try {
        call();
        return true;
    } catch (const HostFault& f) {
        logs_printf("slot %d faulted during %s", f.slot, what);
        return false;
    }
}

// Threads the process had before the module was loaded (1, or more where a sanitizer runs threads of its
// own).
int g_base_threads = 1;

// Waits until the module's threads have ended (no more threads than before the load), or the wait ends.
bool wait_for_threads(const sigset_t* set) {
    long waited = 0;
    long limit = stop_wait_ms();
    for (;;) {
        int n = thread_count();
        if (n >= 1 && n <= g_base_threads) return true;
        if (n < 0 || waited >= limit) return false;
        int sig = wait_signal(set, SERVE_POLL_MS);
        if (sig == SIGINT || sig == SIGTERM) return false;  // asked again: do not wait any longer
        waited += SERVE_POLL_MS;
    }
}

// Unloads the module when its threads have ended; otherwise ends the process without unloading.
int finish(Module* m, const sigset_t* set, int code) {
    if (wait_for_threads(set)) {
        ::dlclose(m->handle);
        m->handle = nullptr;
        logs_printf("module unloaded");
        stats_publish(true);
        return code;
    }
    logs_printf("the module's threads are still running; exiting without unloading it");
    stats_publish(true);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace

std::string serve_resolve_module(const char* given) {
    if (given != nullptr && *given != '\0') {
        if (!is_file(given)) return std::string();
        return real_path(given);
    }
    std::string exe = real_path("/proc/self/exe");
    if (exe.empty()) return std::string();
    std::string dir = exe.substr(0, exe.rfind('/'));
    const std::string candidates[] = {dir + "/" SERVE_MODULE_NAME, dir + "/../server/" SERVE_MODULE_NAME,
                                      dir + "/../lib/" SERVE_MODULE_NAME};
    for (const std::string& c : candidates) {
        if (is_file(c)) return real_path(c);
    }
    return std::string();
}

int serve_run(const std::string& root, const std::string& module_path) {
    // Signals first: every thread made from here on (the module's included) inherits the blocked set, so
    // only the sigwait below ever receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    host_set_root(root);
    if (::chdir(root.c_str()) != 0) {
        std::fprintf(stderr, "kestrox: cannot change into %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    if (config_load() != 1) {
        std::fprintf(stderr,
                     "kestrox: %s/" CONFIG_INI_NAME " cannot be read; make the root with kestrox init\n",
                     root.c_str());
        return 1;
    }
    logs_echo_set(true);
    logs_printf("serving %s (pid %ld) with the module %s", root.c_str(), static_cast<long>(::getpid()),
                module_path.c_str());
    stats_publish(true);

    g_base_threads = thread_count();
    Module m;
    m.handle = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char* err = ::dlerror();
        logs_printf("cannot load the module: %s", err != nullptr ? err : "unknown error");
        return 1;
    }
    m.init = lookup<KpmiInitFn>(m.handle, "_kpmi_init");
    m.startup = lookup<KpmiStartupFn>(m.handle, "_kpmi_startup");
    m.state = lookup<KpmiStateFn>(m.handle, "_kpmi_state");
    m.config = lookup<KpmiConfigFn>(m.handle, "_kpmi_config");
    m.can_process = lookup<KpmiCanProcessFn>(m.handle, "_kpmi_can_process");
    m.shutdown = lookup<KpmiShutdownFn>(m.handle, "_kpmi_shutdown");
    m.create_dialog = lookup<KpmiCreateDialogFn>(m.handle, "_kpmi_create_dialog");
    struct Entry {
        const char* name;
        bool found;
        bool needed;
    };
    const Entry entries[] = {
        {"_kpmi_init", m.init != nullptr, true},
        {"_kpmi_startup", m.startup != nullptr, true},
        {"_kpmi_state", m.state != nullptr, true},
        {"_kpmi_config", m.config != nullptr, false},
        {"_kpmi_can_process", m.can_process != nullptr, false},
        {"_kpmi_shutdown", m.shutdown != nullptr, true},
        {"_kpmi_create_dialog", m.create_dialog != nullptr, false},
    };
    bool complete = true;
    for (const Entry& e : entries) {
        if (e.found) continue;
        logs_printf("the module has no entry point %s%s", e.name, e.needed ? "" : " (not needed here)");
        if (e.needed) complete = false;
    }
    if (!complete) return finish(&m, &set, 1);

    static HostFunctionTable table;
    table_fill(&table);
    static ModuleInfo info;
    std::memset(&info, 0, sizeof info);

    int ok = 0;
    guarded("kpmi_init", [&] { ok = m.init(SERVE_HOST_TEXT, &table, &info); });
    if (ok == 0) {
        logs_printf("the module did not initialise");
        return finish(&m, &set, 1);
    }
    guarded("kpmi_startup", [&] { m.startup(&info); });
    char display[MODULE_DISPLAY_NAME_SIZE + 1];
    std::memcpy(display, info.display_name, MODULE_DISPLAY_NAME_SIZE);
    display[MODULE_DISPLAY_NAME_SIZE] = '\0';
    int jobs = 0;
    if (m.can_process != nullptr) guarded("kpmi_can_process", [&] { jobs = m.can_process(); });
    logs_printf("module %s started%s", display, jobs != 0 ? "" : "; it takes no queued jobs");

    for (;;) {
        int sig = wait_signal(&set, 1000);
        if (sig == 0) {
            stats_publish(false);
            continue;
        }
        if (sig == SIGINT || sig == SIGTERM) {
            logs_printf("%s: stopping the module", sig == SIGINT ? "SIGINT" : "SIGTERM");
            break;
        }
        uint32_t before = 0;
        uint32_t bits = sig == SIGUSR1 ? STATE_TOGGLE_PAUSE : STATE_TOGGLE_RUN;
        if (!guarded("kpmi_state", [&] { before = m.state(1, bits); })) continue;
        if (sig == SIGUSR1)
            logs_printf("SIGUSR1: the module is %s",
                        (before & STATE_PAUSED) != 0 ? "no longer paused" : "paused");
        else
            logs_printf("SIGUSR2: the module is %s", (before & STATE_RUNNING) != 0 ? "stopped" : "running");
    }

    guarded("kpmi_state", [&] { m.state(1, STATE_STOP); });
    guarded("kpmi_shutdown", [&] { m.shutdown(0); });
    return finish(&m, &set, 0);
}
