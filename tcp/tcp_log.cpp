// Per-session transcripts: one file per connection in the transcript directory, mode 0600, with what was
// read and sent. Secrets never reach the file: the rest of a LOGIN line after tag and command, the literals
// and lines that belong to that LOGIN, the initial response of AUTHENTICATE and every line read during its
// exchange are written as "***".
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tcp/tcp_internal.h"

namespace {

constexpr const char* TCPI_MASK = "***";
constexpr size_t TCPI_MAX_PREFIX = 16;

std::atomic<unsigned> g_transcript_seq{0};

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}
bool is_eol(char ch) {
    return ch == '\r' || ch == '\n';
}

// Open the connection's transcript when transcripts are on. Returns true when lines can be written.
bool transcript_ready(TcpConn* c) {
    // Transcripts off (the usual case): no lock and no copies on the write path.
    if (c->inst->log_mode.load(std::memory_order_relaxed) == 0) return false;
    TcpTranscript& t = c->tr;
    std::string dir, prefix;
    {
        std::lock_guard<std::mutex> lock(c->inst->mu);
        if (c->inst->log_mode == 0) return false;
        if (t.fd >= 0) return true;
        if (t.failed || c->inst->log_dir.empty()) return false;
        dir = c->inst->log_dir;
        prefix = c->inst->log_prefix;
    }
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tmv);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[128];
        snprintf(name, sizeof(name), "%s%s-%ld-%u.log", prefix.c_str(), stamp, static_cast<long>(getpid()),
                 g_transcript_seq.fetch_add(1) + 1);
        std::string path = dir;
        if (path.back() != '/') path += '/';
        path += name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
        if (fd >= 0) {
            t.fd = fd;
            return true;
        }
        if (errno != EEXIST) break;
    }
    t.failed = true;
    return false;
}

void write_all(int fd, const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Append data as transcript lines, each after `lead`, CR LF dropped, other control bytes shown as '.'.
void add_lines(std::string& out, const char* lead, const char* data, size_t len) {
    size_t i = 0;
    while (i < len) {
        size_t j = i;
        while (j < len && data[j] != '\n') ++j;
        size_t end = j;
        if (end > i && data[end - 1] == '\r') --end;
        out += lead;
        for (size_t k = i; k < end; ++k) {
            unsigned char ch = static_cast<unsigned char>(data[k]);
            out += ((ch < 0x20 && ch != '\t') || ch == 0x7F) ? '.' : static_cast<char>(ch);
        }
        out += '\n';
        i = j + 1;
    }
}

// The end of the next word from i (a word ends at a blank or a line end).
size_t word_end(const char* data, size_t len, size_t i) {
    while (i < len && !is_blank(data[i]) && !is_eol(data[i])) ++i;
    return i;
}

size_t skip_blanks(const char* data, size_t len, size_t i) {
    while (i < len && is_blank(data[i])) ++i;
    return i;
}

bool word_is(const char* data, size_t from, size_t to, const char* word) {
    size_t n = strlen(word);
    return to - from == n && strncasecmp(data + from, word, n) == 0;
}

// Decide the kind of a new command line. Sets *visible to the length shown before the mask.
TcpLineKind classify(TcpTranscript& t, const char* data, size_t len, size_t* visible) {
    size_t tag_from = skip_blanks(data, len, 0);
    size_t tag_to = word_end(data, len, tag_from);
    size_t cmd_from = skip_blanks(data, len, tag_to);
    size_t cmd_to = word_end(data, len, cmd_from);
    // A line without a tag is masked as well: its first word may be the command.
    bool untagged_login = word_is(data, tag_from, tag_to, "LOGIN");
    bool untagged_auth = word_is(data, tag_from, tag_to, "AUTHENTICATE");
    bool login = untagged_login || word_is(data, cmd_from, cmd_to, "LOGIN");
    bool auth = !login && (untagged_auth || word_is(data, cmd_from, cmd_to, "AUTHENTICATE"));
    if (!login && !auth) return TCPI_LINE_PLAIN;
    size_t shown = (untagged_login || untagged_auth) ? tag_to : cmd_to;
    if (auth) {
        shown = word_end(data, len, skip_blanks(data, len, shown));  // the mechanism stays visible
        t.auth_open = true;
    }
    *visible = shown;
    return auth ? TCPI_LINE_AUTH : TCPI_LINE_LOGIN;
}

bool has_text_after(const char* data, size_t len, size_t from) {
    for (size_t i = from; i < len; ++i)
        if (!is_blank(data[i]) && !is_eol(data[i])) return true;
    return false;
}

}  // namespace

bool tcpi_prefix_ok(const char* prefix) {
    size_t n = strnlen(prefix, TCPI_MAX_PREFIX + 1);
    if (n > TCPI_MAX_PREFIX) return false;
    for (size_t i = 0; i < n; ++i) {
        char ch = prefix[i];
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                  ch == '_' || ch == '-';
        if (!ok) return false;
    }
    return true;
}

void tcpi_tr_client_line(TcpConn* c, const char* data, size_t len) {
    TcpTranscript& t = c->tr;
    std::string shown;
    size_t visible = 0;
    bool first_piece = !t.mid_line;
    if (first_piece) {
        t.line_last = 0;
        t.kind = (t.login_open || t.auth_open) ? TCPI_LINE_SECRET : classify(t, data, len, &visible);
    }
    if (t.kind == TCPI_LINE_PLAIN) {
        shown.assign(data, len);
    } else if (first_piece && t.kind != TCPI_LINE_SECRET) {
        shown.assign(data, visible);
        if (has_text_after(data, len, visible)) shown.append(" ").append(TCPI_MASK);
    } else {
        shown = TCPI_MASK;
    }
    for (size_t i = 0; i < len; ++i)
        if (!is_eol(data[i])) t.line_last = data[i];
    bool ends_line = len > 0 && data[len - 1] == '\n';
    if (ends_line) {
        // A LOGIN line that ends in a literal's count keeps the command open for its literal and the rest.
        if (t.kind == TCPI_LINE_LOGIN || (t.kind == TCPI_LINE_SECRET && t.login_open))
            t.login_open = t.line_last == '}';
        t.mid_line = false;
    } else {
        t.mid_line = true;
    }
    if (!transcript_ready(c)) return;
    std::string out;
    add_lines(out, "C: ", shown.data(), shown.size());
    if (shown.empty()) out = "C: \n";
    write_all(t.fd, out);
}

void tcpi_tr_client_data(TcpConn* c, const char* data, size_t len) {
    TcpTranscript& t = c->tr;
    bool secret = t.login_open || t.auth_open || (t.mid_line && t.kind != TCPI_LINE_PLAIN);
    if (!transcript_ready(c)) return;
    std::string out;
    if (secret) {
        char line[64];
        snprintf(line, sizeof(line), "C: [%zu bytes] %s\n", len, TCPI_MASK);
        out = line;
    } else {
        add_lines(out, "C: ", data, len);
    }
    write_all(t.fd, out);
}

void tcpi_tr_server(TcpConn* c, const char* data, size_t len) {
    TcpTranscript& t = c->tr;
    if (t.login_open || t.auth_open) {
        // A tagged reply (a line that is neither untagged nor a continuation request) ends the open LOGIN or
        // AUTHENTICATE: commands run one after the other, so whichever command it answers, that one is over.
        bool at_start = t.out_line_start;
        for (size_t i = 0; i < len; ++i) {
            if (at_start && data[i] != '*' && data[i] != '+') {
                t.login_open = t.auth_open = false;
                break;
            }
            at_start = data[i] == '\n';
        }
    }
    if (len > 0) t.out_line_start = data[len - 1] == '\n';
    if (!transcript_ready(c)) return;
    std::string out;
    add_lines(out, "S: ", data, len);
    write_all(t.fd, out);
}

void tcpi_tr_note(TcpConn* c, const char* text) {
    if (!transcript_ready(c)) return;
    std::string out;
    add_lines(out, "-- ", text, strlen(text));
    write_all(c->tr.fd, out);
}

int tcpi_tr_text(TcpConn* c, const char* text, size_t len) {
    if (!transcript_ready(c)) return 0;
    std::string out;
    add_lines(out, "", text, len);
    write_all(c->tr.fd, out);
    return 1;
}

void tcpi_tr_close(TcpConn* c) {
    if (c->tr.fd >= 0) close(c->tr.fd);
    c->tr.fd = -1;
}
