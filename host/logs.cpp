/*
 * Turns the module's texts and the host's own messages into cleaned, UTC-stamped lines and appends
 * them to one log file. Callers build complete lines first and hand them over in one piece; the
 * file is opened and closed for each write under a shared mutex, so lines of different threads do
 * not mix. The echo switch affects the host's own messages, not the module's texts. Nothing is
 * written before the root is set.
 */
#include "host/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "host/fileio.h"
#include "host/root.h"

namespace {

std::mutex g_log_mutex;
std::atomic<bool> g_echo{false};

// Control bytes (and DEL) become '.'.
void append_clean(std::string* out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out->push_back(c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c));
    }
}

std::string stamp() {
    time_t now = std::time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

// Appends prepared lines to host.log in one write.
bool write_log(const std::string& lines) {
    if (host_root().empty()) return false;
    std::string dir = host_root_path(LOGS_DIR);
    std::lock_guard<std::mutex> guard(g_log_mutex);
    int fd = ::open((dir + "/" LOGS_HOST_LOG).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The directory is made on demand, when the first open fails with ENOENT; other open errors
    // are not retried.
    if (fd < 0 && errno == ENOENT && ::mkdir(dir.c_str(), 0700) == 0)
        fd = ::open((dir + "/" LOGS_HOST_LOG).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fileio_write_fd(fd, lines.data(), lines.size());
    ::close(fd);
    return ok;
}

}  // namespace

void logs_echo_set(bool on) {
    g_echo = on;
}

void logs_printf(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Text past 1023 bytes is cut. A line end inside the message becomes '.' below, so one call
    // gives one line.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::string body = "kestrox: ";
    append_clean(&body, text, std::strlen(text));
    body += '\n';
    write_log(stamp() + " " + body);
    if (g_echo) std::fputs(body.c_str(), stderr);
}

int host_log_text(int source, int level, const char* text) {
    host_fault_check(HOST_SLOT_LOG_TEXT);
    if (text == nullptr) return 0;
    std::string prefix = stamp() + " [" + std::to_string(source) + "/" + std::to_string(level) + "] ";
    std::string lines;
    const char* p = text;
    // One log line per line of the text; an empty text or a trailing line end adds no empty line.
    while (*p != '\0') {
        const char* nl = std::strchr(p, '\n');
        size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : std::strlen(p);
        size_t m = n;
        // Drops the CR of a CRLF end, which append_clean would show as '.': for "a\r\nb" the first
        // pass has n = 2 and m = 1 and logs "a".
        if (m > 0 && p[m - 1] == '\r') --m;
        lines += prefix;
        append_clean(&lines, p, m);
        lines += '\n';
        p += n;
        if (*p == '\n') ++p;
    }
    // An empty text counts as written without opening the file.
    if (lines.empty()) return 1;
    return write_log(lines) ? 1 : 0;
}

int host_log_path(char* out, size_t out_size, const char* name) {
    host_fault_check(HOST_SLOT_LOG_PATH);
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return 0;
    }
    if (host_root().empty()) return 0;
    std::string path = host_root_path(LOGS_DIR) + "/" + name;
    // The terminator needs a byte too: a path of 20 bytes needs out_size 21. On refusal out keeps
    // the empty string set above.
    if (path.size() >= out_size) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}
