/*
 * Finds and deletes temporary files whose makers are gone, in the root's tmp directory and in
 * store folders. File names carry the maker's process id; the template function writes it and the
 * sweeps parse it back. A file is judged by whether that process still exists and, since ids are
 * reused, whether it started too late to have made the file. When that cannot be settled, the file
 * is kept. Names without a process id are judged by name, and in tmp also by age.
 */
#include "host/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/logs.h"
#include "host/root.h"
#include "host/store_internal.h"

namespace {

// A process that started this many seconds after a file's last change cannot have made it (the boot time that
// process start times count from is known to the second only).
constexpr int64_t START_MARGIN_S = 2;

// The start of process `pid` in seconds since 1970; -1 when unknown.
int64_t process_start(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Fields after the command name (which may hold blanks and parentheses): the start time is the 20th.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return -1;
    ++p;
    for (int field = 0; field < 20 && *p != '\0'; ++field) {
        while (*p == ' ') ++p;
        // Stops with p at the start of the 20th field, before the skip below would pass over it.
        if (field == 19) break;
        while (*p != ' ' && *p != '\0') ++p;
    }
    char* end = nullptr;
    unsigned long long ticks = std::strtoull(p, &end, 10);
    if (end == p) return -1;
    static const long hz = ::sysconf(_SC_CLK_TCK);
    FILE* s = std::fopen("/proc/stat", "r");
    if (s == nullptr || hz <= 0) {
        if (s != nullptr) std::fclose(s);
        return -1;
    }
    long long btime = -1;
    char line[256];
    while (std::fgets(line, sizeof line, s) != nullptr)
        if (std::sscanf(line, "btime %lld", &btime) == 1) break;
    std::fclose(s);
    if (btime < 0) return -1;
    // Boot time plus ticks since boot: with btime 1700000000, 250000 ticks and 100 ticks a second,
    // the start is 1700002500.
    return static_cast<int64_t>(btime) + static_cast<int64_t>(ticks / static_cast<unsigned long long>(hz));
}

// The process id in a temporary name "<kind>.<pid>.<unique>"; 0 when the name carries none.
pid_t pid_of_temp(const char* name) {
    // "spool.1234.ab12cd" gives 1234. A dot must follow the digits, so a name like "copy.12ab.x"
    // gives 0.
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return 0;
    char* end = nullptr;
    long pid = std::strtol(dot + 1, &end, 10);
    if (end == dot + 1 || *end != '.' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

// The process id in a temporary name of the module's file replacement, "<file>.tmp<pid>.<n>"; 0 for others.
pid_t pid_of_module_temp(const char* name) {
    const char* tmp = std::strstr(name, ".tmp");
    if (tmp == nullptr) return 0;
    const char* p = tmp + 4;
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '.' || pid <= 0) return 0;
    const char* q = end + 1;
    // The part after the dot must be digits only and not empty: "a.tmp77.3" gives 77, while
    // "a.tmp77." and "a.tmp77.x" give 0.
    if (*q == '\0') return 0;
    for (; *q != '\0'; ++q)
        if (*q < '0' || *q > '9') return 0;
    return static_cast<pid_t>(pid);
}

bool host_temp_kind(const char* name) {
    return std::strncmp(name, "spool.", 6) == 0 || std::strncmp(name, "copy.", 5) == 0 ||
           std::strncmp(name, "kx", 2) == 0;
}

// A temporary name of the index's atomic replacement: "FOLDER.IDX." and six characters.
bool index_temp(const char* name) {
    const size_t base = std::strlen(STORE_INDEX_NAME);
    // The base name, one dot and six characters make base + 7. Reading name[base] stays in bounds
    // because the first base characters have already matched.
    return std::strncmp(name, STORE_INDEX_NAME, base) == 0 && name[base] == '.' &&
           std::strlen(name) == base + 7;
}

bool remove_logged(const std::string& path, const char* what) {
    if (::unlink(path.c_str()) == 0) {
        logs_printf("%s: removed %s", what, path.c_str());
        return true;
    }
    // A file that has vanished meanwhile is not worth a log line, but it is not counted as removed
    // either.
    if (errno != ENOENT) logs_printf("%s: cannot remove %s: %s", what, path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

// kind must hold no dot, because pid_of_temp reads the id after the first one, and must be a kind
// host_temp_kind knows, or the sweep passes the file by. The result is empty without a root.
std::string leftovers_temp_template(const char* kind) {
    if (host_root().empty()) return std::string();
    return host_root_path("tmp") + "/" + kind + "." + std::to_string(static_cast<long>(::getpid())) +
           ".XXXXXX";
}

bool leftovers_owner_gone(pid_t pid, const struct timespec& made) {
    if (pid == ::getpid()) return false;
    // Signal 0 only probes. An error other than ESRCH, such as EPERM, means the process exists, so
    // its start time decides.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    int64_t start = process_start(pid);
    // For a file changed at second 1000, a process started at 1003 cannot be the maker, but one
    // started at 1002 still might be. An unknown start (-1) counts as not gone.
    return start >= 0 && start > static_cast<int64_t>(made.tv_sec) + START_MARGIN_S;
}

int leftovers_sweep_tmp(int64_t before) {
    if (host_root().empty()) return 0;
    const std::string dir = host_root_path("tmp");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        if (errno != ENOENT) logs_printf("tmp: cannot read %s: %s", dir.c_str(), std::strerror(errno));
        return 0;
    }
    int removed = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (!host_temp_kind(e->d_name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        // Files changed at or after `before` stay, whoever made them.
        if (static_cast<int64_t>(st.st_mtim.tv_sec) >= before) continue;
        pid_t pid = pid_of_temp(e->d_name);
        // Without an id in the name, the age test above is the only protection a file has.
        if (pid != 0 && !leftovers_owner_gone(pid, st.st_mtim)) continue;
        if (remove_logged(dir + "/" + e->d_name, "tmp")) ++removed;
    }
    ::closedir(d);
    return removed;
}

// Returns 1 when the entry was removed. *kept_out is set to true for a leftover that stays and is
// never reset, so a caller can gather several entries in one flag but must start it at false.
int leftovers_folder_entry(const std::string& dir, int dfd, const char* name, bool* kept_out) {
    bool gone = false;
    struct stat st;
    if (index_temp(name)) {
        // An index temporary names no process, so it goes without an owner or age test.
        gone = true;
    } else if (pid_t pid = pid_of_module_temp(name)) {
        gone = ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
               leftovers_owner_gone(pid, st.st_mtim);
        if (!gone && kept_out != nullptr) *kept_out = true;
    } else {
        return 0;
    }
    if (gone && remove_logged(dir + "/" + name, "store")) return 1;
    if (kept_out != nullptr) *kept_out = true;
    return 0;
}

int leftovers_sweep_folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened counts as nothing removed, and nothing is logged.
    if (d == nullptr) return 0;
    int removed = 0;
    while (struct dirent* e = ::readdir(d))
        removed += leftovers_folder_entry(dir, ::dirfd(d), e->d_name, nullptr);
    ::closedir(d);
    return removed;
}
