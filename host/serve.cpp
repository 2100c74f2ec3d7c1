#include "host/serve.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/fileio.h"
#include "host/leftovers.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/stats.h"
#include "host/table.h"
#include "platform/win/win.h"
#include "server/host_api.h"
#include "tcp/tcp.h"

namespace {

// How long serve waits for the module's threads to end after shutdown, unless KESTROX_STOP_WAIT_MS says.
constexpr long SERVE_STOP_WAIT_MS = 10000;
constexpr long SERVE_POLL_MS = 50;
// How often the serve loop wakes to echo the module's log and look at the ports; the counters are
// published every SERVE_STATS_TICKS wakes.
constexpr long SERVE_TICK_MS = 200;
constexpr int SERVE_STATS_TICKS = 5;
// Longest piece of the module's log echoed at one wake.
constexpr size_t SERVE_ECHO_MAX = 1 << 16;
// The lock that keeps one serve per root; it holds the serving process's id.
const char* const SERVE_LOCK_FILE = "host/serve.pid";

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

// The module's settings that serve reports on, read from KESTROX.INI with the module's own rules.
struct ServeSettings {
    int32_t server_port = 143;
    int32_t alt_port = 0;
    int32_t ssl_port = 993;
    int32_t ssl_mode = 0;
    std::string certfile;
    std::string logfile;
};

ServeSettings read_settings(const std::string& ini) {
    ServeSettings st;
    const char* section = CONFIG_MODULE_SECTION;
    config_ini_number(ini, section, "SERVER_PORT", &st.server_port);
    config_ini_number(ini, section, "ALT_PORT", &st.alt_port);
    config_ini_number(ini, section, "SSL_PORT", &st.ssl_port);
    if (config_ini_number(ini, section, "SSL_MODE", &st.ssl_mode, true) == 1) st.ssl_mode &= 0xFF;
    config_ini_value(ini, section, "SSL_CERTFILE", &st.certfile);
    config_ini_value(ini, section, "LOGFILE", &st.logfile);
    return st;
}

// The ports one listener run opens, in the module's order: main, alternate, direct TLS.
struct PortPlan {
    const char* name;
    int port;
};
std::vector<PortPlan> g_ports;
std::atomic<size_t> g_port_next{0};
std::atomic<bool> g_main_failed{false};

void on_listen(int port, const char* local_address, int sys_errno) {
    size_t n = g_ports.size();
    size_t i = n > 0 ? g_port_next.load() % n : 0;
    const char* name = "port";
    if (n > 0 && g_ports[i].port == port) {
        name = g_ports[i].name;
    } else {
        for (size_t k = 0; k < n; ++k) {
            if (g_ports[k].port == port) {
                i = k;
                name = g_ports[k].name;
                break;
            }
        }
    }
    bool main = n > 0 && i == 0 && g_ports[0].port == port;
    // A run that cannot open its main port opens nothing else; the next run starts with the main port again.
    g_port_next.store(main && sys_errno != 0 ? 0 : (i + 1) % (n > 0 ? n : 1));
    const char* where = local_address != nullptr ? local_address : "every address";
    if (sys_errno == 0) {
        logs_printf("listening on %s %d (%s)", name, port, where);
    } else {
        logs_printf("%s %d: %s (%s)", name, port, std::strerror(sys_errno), where);
        if (main) g_main_failed.store(true);
    }
}

// Checks that the certificate file that TLS needs can be used: 1 usable, 0 not (reason in *why).
int certificate_usable(const std::string& path, std::string* why) {
    if (::access(path.c_str(), R_OK) != 0) {
        *why = std::strerror(errno);
        return 0;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        *why = "TLS cannot be initialised";
        return 0;
    }
    int ok = 0;
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx, path.c_str()) != 1) {
        *why = "no usable certificate in it";
    } else if (SSL_CTX_use_PrivateKey_file(ctx, path.c_str(), SSL_FILETYPE_PEM) != 1) {
        *why = "no usable private key in it";
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        *why = "its key does not match its certificate";
    } else {
        ok = 1;
    }
    unsigned long e = ERR_peek_last_error();
    if (!ok && e != 0) {
        char buf[160];
        ERR_error_string_n(e, buf, sizeof buf);
        *why += " (";
        *why += buf;
        *why += ")";
    }
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return ok;
}

// Reports at start what a client would otherwise only meet as a failed handshake.
void check_certificate(const std::string& root, const ServeSettings& st) {
    if ((st.ssl_mode & 9) == 0) return;
    if (st.certfile.empty()) {
        logs_printf("SSL_MODE %d asks for TLS, but SSL_CERTFILE is not set in %s/" CONFIG_INI_NAME
                    ": STARTTLS is not offered%s",
                    static_cast<int>(st.ssl_mode), root.c_str(),
                    (st.ssl_mode & 8) != 0 ? " and the TLS port fails every handshake" : "");
        return;
    }
    std::string path = st.certfile[0] == '/' ? st.certfile : root + "/" + st.certfile;
    std::string why;
    if (certificate_usable(path, &why) == 1) return;
    logs_printf("the certificate file %s (SSL_CERTFILE) cannot be used: %s; STARTTLS is not offered%s",
                path.c_str(), why.c_str(),
                (st.ssl_mode & 8) != 0 ? " and the TLS port fails every handshake" : "");
}

// Follows the module's general log file and echoes its new whole lines to stderr.
struct LogEcho {
    std::string path;
    off_t offset = 0;

    void start(const std::string& root, const std::string& name) {
        if (name.empty()) return;
        if (name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos) {
            logs_printf("LOGFILE '%s' in %s/" CONFIG_INI_NAME
                        " is refused: give a bare file name (the general log "
                        "is kept in %s/" LOGS_DIR "); no general log is written",
                        name.c_str(), root.c_str(), root.c_str());
            return;
        }
        path = root + "/" LOGS_DIR "/" + name;
        // Made here, mode 0600, so the module's appends never make it readable to others.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            logs_printf("the general log %s cannot be opened: %s", path.c_str(), std::strerror(errno));
            path.clear();
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0) offset = st.st_size;
        ::close(fd);
        logs_printf("the module's general log is %s", path.c_str());
    }

    void echo() {
        if (path.empty()) return;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size < offset) offset = 0;  // truncated: start over
        std::string text(SERVE_ECHO_MAX, '\0');
        ssize_t n = ::pread(fd, text.data(), text.size(), offset);
        ::close(fd);
        if (n <= 0) return;
        text.resize(static_cast<size_t>(n));
        size_t end = text.rfind('\n');
        if (end == std::string::npos) {
            if (text.size() < SERVE_ECHO_MAX) return;  // wait for the line's end
            end = text.size() - 1;
        }
        text.resize(end + 1);
        offset += static_cast<off_t>(text.size());
        for (char& c : text) {
            unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\n') || u == 0x7F) c = '.';
        }
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
};

LogEcho g_echo;

// Holds ROOT/host/serve.pid locked for as long as this serve runs. Returns the descriptor, or -1 with a
// message when another serve holds it (its process id named) or it cannot be made.
int lock_root(const std::string& root) {
    std::string path = root + "/" + SERVE_LOCK_FILE;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "kestrox: cannot open the lock %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        char pid[32] = "";
        ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        pid[n > 0 ? n : 0] = '\0';
        pid[std::strcspn(pid, "\r\n")] = '\0';
        ::close(fd);
        if (e == EWOULDBLOCK)
            std::fprintf(stderr, "kestrox: %s is served already by process %s (%s); stop that one first\n",
                         root.c_str(), *pid != '\0' ? pid : "(unknown)", path.c_str());
        else
            std::fprintf(stderr, "kestrox: cannot lock %s: %s\n", path.c_str(), std::strerror(e));
        return -1;
    }
    char pid[32];
    int len = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || !fileio_write_fd(fd, pid, static_cast<size_t>(len)))
        std::fprintf(stderr, "kestrox: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return fd;
}

struct RootLock {
    int fd = -1;
    RootLock() = default;
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    ~RootLock() {
        if (fd >= 0) ::close(fd);
    }
};

// Threads the process had before the module was loaded (1, or more where a sanitizer runs threads of its
// own).
int g_base_threads = 1;

void* note_thread_id(void* out) {
    *static_cast<pid_t*>(out) = ::gettid();
    return nullptr;
}

// Threads of the process once a thread has been made and has ended: a runtime that starts a helper thread
// with the process's first thread (the thread sanitizer does) has it by then, so the module's first thread
// does not add one that outlives the module and keeps the count above this one for ever. The joined thread
// may linger in the task list for a moment after the join: it is waited for (up to a second). -1 when the
// count cannot be read.
int base_thread_count() {
    pthread_t thread;
    pid_t tid = 0;
    if (pthread_create(&thread, nullptr, note_thread_id, &tid) == 0) {
        pthread_join(thread, nullptr);
        std::string task = "/proc/self/task/" + std::to_string(tid);
        struct stat st;
        for (int i = 0; tid > 0 && i < 1000 && ::stat(task.c_str(), &st) == 0; ++i) ::usleep(1000);
    }
    return thread_count();
}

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
    // The user interface runs the module's window code: it ends before the module may be unloaded.
    ui_stop(stop_wait_ms());
    tcp_set_listen_observer(nullptr);
    if (wait_for_threads(set)) {
        ::dlclose(m->handle);
        m->handle = nullptr;
        logs_printf("module unloaded");
        stats_publish(true);
        g_echo.echo();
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

int serve_run(const std::string& root, const std::string& module_path, const UiOptions& ui) {
    const int64_t started = static_cast<int64_t>(::time(nullptr));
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
    // One serve per root: a second one would share the users' reservations and overwrite the counters.
    RootLock root_lock;
    root_lock.fd = lock_root(root);
    if (root_lock.fd < 0) return 1;
    logs_echo_set(true);
    logs_printf("serving %s (pid %ld) with the module %s", root.c_str(), static_cast<long>(::getpid()),
                module_path.c_str());
    stats_publish(true);
    // Spool and temporary files that a crash left behind; those of running processes (an import) stay.
    int swept = leftovers_sweep_tmp(started);
    if (swept > 0) logs_printf("removed %d leftover temporary file%s", swept, swept == 1 ? "" : "s");

    std::string ini;
    fileio_read_all(CONFIG_INI_NAME, 4 << 20, &ini);
    ServeSettings settings = read_settings(ini);
    check_certificate(root, settings);
    g_echo = LogEcho();
    g_echo.start(root, settings.logfile);
    g_ports.clear();
    g_ports.push_back({"main port", settings.server_port});
    if (settings.alt_port != 0) g_ports.push_back({"alternate port", settings.alt_port});
    if ((settings.ssl_mode & 8) != 0 && settings.ssl_port != 0)
        g_ports.push_back({"TLS port", settings.ssl_port});
    g_port_next.store(0);
    g_main_failed.store(false);
    tcp_set_listen_observer(on_listen);

    g_base_threads = base_thread_count();
    // After the count: the presenter's thread ends in ui_stop, before the wait for the module's threads.
    std::string ui_err;
    // The operator keeps the module's dialogs open as long as they like: serve's modal loops are not timed.
    win_set_modal_watchdog(0);
    if (ui_prepare(ui, root, &ui_err) != 1) {
        logs_printf("no user interface: %s", ui_err.c_str());
        ui_stop(stop_wait_ms());
        return 1;
    }
    Module m;
    m.handle = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char* err = ::dlerror();
        logs_printf("cannot load the module: %s", err != nullptr ? err : "unknown error");
        ui_stop(stop_wait_ms());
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
    host_guarded_call("kpmi_init", [&] { ok = m.init(SERVE_HOST_TEXT, &table, &info); });
    if (ok == 0) {
        logs_printf("the module did not initialise");
        return finish(&m, &set, 1);
    }
    host_guarded_call("kpmi_startup", [&] { m.startup(&info); });
    char display[MODULE_DISPLAY_NAME_SIZE + 1];
    std::memcpy(display, info.display_name, MODULE_DISPLAY_NAME_SIZE);
    display[MODULE_DISPLAY_NAME_SIZE] = '\0';
    int jobs = 0;
    if (m.can_process != nullptr) host_guarded_call("kpmi_can_process", [&] { jobs = m.can_process(); });
    logs_printf("module %s started%s", display, jobs != 0 ? "" : "; it takes no queued jobs");
    if (ui.mode != UI_NONE) {
        UiModule um;
        um.create_dialog = m.create_dialog;
        um.config = m.config;
        um.state = m.state;
        if (ui_start(um, &ui_err) != 1)
            logs_printf("no user interface: %s; serving without it", ui_err.c_str());
    }

    int code = 0;
    int ticks = 0;
    for (;;) {
        int sig = wait_signal(&set, SERVE_TICK_MS);
        g_echo.echo();
        if (g_main_failed.load()) {
            logs_printf("the main port cannot be opened, so no client can connect: stopping the module");
            code = 1;
            break;
        }
        if (sig == 0) {
            if (++ticks >= SERVE_STATS_TICKS) {
                ticks = 0;
                stats_publish(false);
            }
            continue;
        }
        if (sig == SIGINT || sig == SIGTERM) {
            logs_printf("%s: stopping the module", sig == SIGINT ? "SIGINT" : "SIGTERM");
            break;
        }
        uint32_t before = 0;
        uint32_t bits = sig == SIGUSR1 ? MOD_STATE_PAUSE_TOGGLE : MOD_STATE_RUN_TOGGLE;
        if (!host_guarded_call("kpmi_state", [&] { before = m.state(1, bits); })) continue;
        if (sig == SIGUSR1)
            logs_printf("SIGUSR1: the module is %s",
                        (before & MOD_STATE_PAUSED) != 0 ? "no longer paused" : "paused");
        else
            logs_printf("SIGUSR2: the module is %s",
                        (before & MOD_STATE_RUNNING) != 0 ? "stopped" : "running");
    }

    host_guarded_call("kpmi_state", [&] { m.state(1, MOD_STATE_STOPPED); });
    ui_stop(stop_wait_ms());
    host_guarded_call("kpmi_shutdown", [&] { m.shutdown(0); });
    return finish(&m, &set, code);
}
