/*
 * Wraps file opening and closing so that two atomic counters follow what is open, and builds file
 * replacement, line reading and logging on top. A replacement passes through begin, prepare,
 * rename and directory sync in that order, with ModReplace carrying the stream and both names from
 * step to step. Of the log writers, one hands its text to the host, while the other asks the host
 * for a path and appends the line itself under a lock.
 */
#include "server/ops/glue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "core/dlcs.h"
#include "core/dt.h"
#include "core/rnd.h"
#include "platform/platform.h"
#include "server/proto/module_state.h"

namespace {

// Balances, not totals: an open adds one and a close takes one away. Closing something that was
// not opened through these wrappers would throw them off.
std::atomic<int> glue_streams{0};
std::atomic<int> glue_handles{0};
std::once_flag glue_seeded;
// mod_log_printf's own lock: a plain section (no deadlock watch).
DlcsSection glue_log_section;

// Holds the section for a scope, so every early return leaves it. Copying is deleted because a
// second guard would leave the same section twice.
class PlainGuard {
public:
    explicit PlainGuard(DlcsSection* section) : section_(section) { dlcs_enter_plain(section_); }
    ~PlainGuard() { dlcs_leave_plain(section_); }
    PlainGuard(const PlainGuard&) = delete;
    PlainGuard& operator=(const PlainGuard&) = delete;

private:
    DlcsSection* section_;
};

}  // namespace

int mod_open_stream_count() {
    return glue_streams.load();
}
int mod_open_handle_count() {
    return glue_handles.load();
}

void mod_glue_reset_counts() {
    glue_streams.store(0);
    glue_handles.store(0);
}

FILE* mod_fopen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    FILE* stream = fopen(path, mode);
    if (stream) ++glue_streams;
    return stream;
}

void mod_fclose(FILE* stream) {
    if (!stream) return;
    --glue_streams;
    fclose(stream);
}

// On success the stream owns the handle, so only mod_fclose may follow. On failure the handle is
// still open and counted, and the caller must pass it to mod_close.
FILE* mod_fdopen(int handle, const char* mode) {
    if (handle < 0 || !mode) return nullptr;
    FILE* stream = fdopen(handle, mode);
    if (stream) {
        --glue_handles;
        ++glue_streams;
    }
    return stream;
}

int mod_open(const char* path, int flags, int permission) {
    if (!path) return -1;
    // O_CLOEXEC keeps the handle from leaking into a program started by exec.
    int handle = open(path, flags | O_CLOEXEC, permission);
    if (handle != -1) ++glue_handles;
    return handle;
}

int mod_sopen(const char* path, int flags, int /*sharing*/, int permission) {
    return mod_open(path, flags, permission);
}

FILE* mod_replace_begin(ModReplace* replace, const char* path) {
    static std::atomic<unsigned> counter{0};
    replace->file = nullptr;
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    replace->path = path;
    // A name left by an earlier process with the same id (it ended before its rename) is passed over.
    int fd = -1;
    for (int i = 0; i < MOD_REPLACE_TRIES && fd < 0; ++i) {
        // For path "a/b.txt", process 812 and counter 5 this gives "a/b.txt.tmp812.5". Staying in
        // the target's directory matters because rename cannot cross file systems.
        replace->temp = replace->path + ".tmp" + std::to_string(static_cast<long>(getpid())) + "." +
                        std::to_string(counter.fetch_add(1));
        fd = mod_open(replace->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // Only a taken name is worth another try; an error such as a missing directory would meet
        // the next name too. errno is left for the caller.
        if (fd < 0 && errno != EEXIST) return nullptr;
    }
    if (fd < 0) return nullptr;
    replace->file = mod_fdopen(fd, "w");
    if (!replace->file) {
        // Saved first, since the close and the unlink may overwrite errno.
        int error = errno;
        mod_close(fd);
        ::unlink(replace->temp.c_str());
        errno = error;
    }
    return replace->file;
}

int mod_replace_prepare(ModReplace* replace, int ok) {
    if (!replace->file) return 0;
    // The order matters: fflush hands the stdio buffer to the kernel, and fsync can only sync what
    // the kernel already has. ferror catches a write that failed earlier.
    bool done = ok != 0 && std::fflush(replace->file) == 0 && std::ferror(replace->file) == 0 &&
                ::fsync(fileno(replace->file)) == 0;
    int error = done ? 0 : (errno != 0 ? errno : EIO);
    mod_fclose(replace->file);  // flushed and synced: closing has nothing left to fail
    replace->file = nullptr;
    if (!done) {
        ::unlink(replace->temp.c_str());
        errno = error;
        return 0;
    }
    return 1;
}

// Needs a successful prepare first: the contents must be on disk before the name points to them,
// or a crash could leave `path` incomplete. Anyone opening `path` meanwhile gets either the old
// file or the new one.
int mod_replace_rename(ModReplace* replace) {
    if (std::rename(replace->temp.c_str(), replace->path.c_str()) == 0) return 1;
    const int error = errno;
    ::unlink(replace->temp.c_str());
    errno = error;
    return 0;
}

int mod_replace_sync_dir(const ModReplace* replace) {
    size_t slash = replace->path.find_last_of('/');
    // "logs/x" gives "logs" and a bare "x" gives "."; for "/x" the slash is at 0, so one character
    // is kept to give "/" rather than an empty name.
    std::string dir =
        slash == std::string::npos ? std::string(".") : replace->path.substr(0, slash ? slash : 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    const bool synced = ::fsync(dfd) == 0;
    const int error = errno;
    ::close(dfd);
    errno = error;
    return synced ? 1 : 0;
}

int mod_replace_end(ModReplace* replace, int ok) {
    if (mod_replace_prepare(replace, ok) != 1 || mod_replace_rename(replace) != 1) return 0;
    // The result is ignored because `path` already holds the new file by now.
    mod_replace_sync_dir(replace);  // makes the rename itself durable
    return 1;
}

int mod_replace_file(const char* path, const void* data, size_t size) {
    ModReplace replace;
    FILE* file = mod_replace_begin(&replace, path);
    if (!file) return 0;
    // With size 0 `data` is not touched and an empty file is put in place. A short write passes ok
    // = 0, which drops the temporary file.
    return mod_replace_end(&replace, size == 0 || std::fwrite(data, 1, size, file) == size);
}

int mod_close(int handle) {
    if (handle != -1) --glue_handles;
    return close(handle);
}

int mod_read_line(char* buffer, int size, int handle) {
    if (!buffer || size < 4) return -1;
    // A size of 80 keeps at most 77 characters; the smallest accepted size, 4, keeps one.
    const int keep_max = size - 3;
    int kept = 0;
    buffer[0] = '\0';
    char chunk[MOD_READ_LINE_CHUNK];
    for (;;) {
        ssize_t got = read(handle, chunk, sizeof chunk);
        if (got < 0) return -1;
        if (got == 0) break;  // end of file: what was kept is the (last) line
        const char* lf = static_cast<const char*>(memchr(chunk, '\n', static_cast<size_t>(got)));
        ssize_t used = lf ? (lf - chunk) + 1 : got;
        for (ssize_t i = 0; i < used && kept < keep_max; ++i) buffer[kept++] = chunk[i];
        if (lf) {
            // Give back what was read beyond the line's end.
            if (used < got && lseek(handle, used - got, SEEK_CUR) < 0) return -1;
            break;
        }
    }
    buffer[kept] = '\0';
    return kept;
}

char* mod_random_name(char* out, size_t size, const char* prefix, const char* extension) {
    if (!out || size == 0) return out;
    std::call_once(glue_seeded, [] { rnd_seed_from_ticks(); });
    // Room for the 8 characters, a dot, and 256 bytes shared by the extension and the terminator;
    // a longer extension is cut.
    char name[MOD_RANDOM_NAME_LEN + 1 + 256];
    size_t length = 0;
    if (prefix) {
        while (prefix[length] && length < static_cast<size_t>(MOD_RANDOM_NAME_LEN)) {
            name[length] = prefix[length];
            ++length;
        }
    }
    const int choices = static_cast<int>(strlen(MOD_RANDOM_CHARS));
    while (length < static_cast<size_t>(MOD_RANDOM_NAME_LEN))
        name[length++] = MOD_RANDOM_CHARS[rnd_below(choices)];
    if (extension && *extension) {
        if (*extension != '.') name[length++] = '.';
        for (size_t i = 0; extension[i] && length < sizeof name - 1; ++i) name[length++] = extension[i];
    }
    name[length] = '\0';
    size_t copy = length < size - 1 ? length : size - 1;
    memcpy(out, name, copy);
    out[copy] = '\0';
    return out;
}

int64_t mod_date6_to_time(const HostDate* date) {
    if (!date) return -1;
    // The host date is its own clock reading: converted as UTC, without touching the process's zone.
    DateFields fields;
    dt_hostdate_fields(date, DT_YEAR_WINDOWED, &fields);
    TimeValue value = 0;
    if (dt_from_datefields(&fields, &value, DT_MODE_UTC) != 1) return -1;
    int64_t seconds = 0;
    dt_to_unix(value, &seconds, DT_MODE_UTC);
    return seconds;
}

int64_t mod_mktime(struct tm* fields) {
    if (!fields) return -1;
    // mktime also normalises `fields` in place, so the caller's struct may change.
    return static_cast<int64_t>(mktime(fields));
}

int mod_host_log_printf(int a, int b, const char* format, ...) {
    if (!g_host || !g_host->host_log_text || !format) return 0;
    char text[MOD_HOST_LOG_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return g_host->host_log_text(a, b, text);
}

int mod_log_printf(const char* name, int64_t thread_id, char kind, const char* format, ...) {
    if (!name || !format) return 0;
    // Held until the function returns, so the file is closed before another thread can write its
    // line.
    PlainGuard guard(&glue_log_section);
    char text[MOD_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char path[MOD_LOG_PATH_SIZE] = "";
    if (!g_host || !g_host->host_log_path || g_host->host_log_path(path, sizeof path, name) < 1 || !path[0]) {
        return 0;
    }
    FILE* file = mod_fopen(path, "a+");
    if (!file) return 0;
    fseek(file, 0, SEEK_END);
    // Trailing line ends go because the format below adds its own: "done\r\n" is written as "done"
    // and one LF. Those inside the text stay.
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) text[--length] = '\0';
    time_t now = static_cast<time_t>(plat_unix_time());
    struct tm local {};
    localtime_r(&now, &local);
    uint64_t tid = thread_id == -1 ? plat_thread_id() : static_cast<uint64_t>(thread_id);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 202403. The thread id is
    // in hexadecimal.
    fprintf(file, "%c %02d%02d%02d %02d%02d%02d %lx %s\n", kind, local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned long>(tid), text);
    mod_fclose(file);
    return 1;
}

int mod_play_sound(const char* file) {
    if (!file || !*file) return -1;
    struct stat st {};
    // Only existence is tested, so a directory also gives 1.
    if (stat(file, &st) != 0) return -1;
    return 1;
}
