// The control socket of `kestrox serve --ui=...` and its client, `kestrox ui`. One request a connection: a
// line of at most UI_REQUEST_MAX bytes; the answer is "ok" or "error: REASON" on the first line, then the
// text that the client prints. Only the user that runs serve may connect: the socket is mode 0600 and the
// peer's user is checked.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/logs.h"
#include "host/ui.h"
#include "host/ui_internal.h"

namespace {

// How long the server waits for a client's request line, and for the user interface to carry it out.
constexpr int UI_READ_WAIT_MS = 5000;
constexpr long UI_RUN_WAIT_MS = 30000;
// How long the client waits for the answer.
constexpr int UI_CLIENT_WAIT_MS = 60000;
// Longest answer the client takes (a clipboard of text, a message).
constexpr size_t UI_REPLY_MAX = (size_t)64 << 20;

int g_listen = -1;
int g_wake[2] = {-1, -1};
pthread_t g_thread;
bool g_running = false;

// Writes all of s; false when the peer is gone (no SIGPIPE: tests run without serve's SIG_IGN).
bool write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads one line from the client, up to the line end, within the wait. Returns 1 with the line (its line end
// and a CR before it dropped), 0 when the line is too long, -1 when the client sent none in time or left.
int read_request(int fd, std::string* line) {
    line->clear();
    char buf[512];
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        int n = ::poll(&p, 1, UI_READ_WAIT_MS);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line->empty() ? -1 : 1;  // a last line without its line end is taken
        line->append(buf, static_cast<size_t>(got));
        size_t nl = line->find('\n');
        if (nl != std::string::npos) {
            if (nl + 1 > UI_REQUEST_MAX) return 0;
            line->resize(nl);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return 1;
        }
        if (line->size() >= UI_REQUEST_MAX) return 0;
    }
}

// Longest rest of a request that is read and dropped after the answer (see answer()).
constexpr size_t UI_DRAIN_MAX = (size_t)1 << 20;

// Sends the answer, then reads what the client still sends (up to UI_DRAIN_MAX, within the read wait) before
// the socket is closed: closing with unread bytes would reset the connection and could lose the answer.
void answer(int fd, bool ok, const std::string& text) {
    std::string out = ok ? "ok\n" + text : "error: " + text + "\n";
    if (!write_all(fd, out)) return;
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    size_t drained = 0;
    while (drained < UI_DRAIN_MAX) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        int n = ::poll(&p, 1, UI_READ_WAIT_MS);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        drained += static_cast<size_t>(got);
    }
}

void serve_client(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        logs_printf("control: refused a client of user %ld", static_cast<long>(cred.uid));
        answer(fd, false, "refused: only the user that runs serve may control it");
        return;
    }
    std::string line;
    int r = read_request(fd, &line);
    if (r < 0) return;
    if (r == 0) {
        answer(fd, false,
               "the request is too long (at most " + std::to_string(UI_REQUEST_MAX - 1) +
                   " bytes and a line end)");
        return;
    }
    auto req = std::make_shared<UiRequest>();
    std::string err;
    if (ui_request_parse(line, req.get(), &err) != 1) {
        answer(fd, false, err);
        return;
    }
    std::string reply;
    int ok = ui_request_run(req, UI_RUN_WAIT_MS, &reply);
    answer(fd, ok == 1, reply);
}

void* control_thread(void*) {
    for (;;) {
        struct pollfd p[2] = {{g_listen, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & (POLLIN | POLLHUP)) != 0) break;
        if ((p[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_client(fd);
        ::close(fd);
    }
    return nullptr;
}

// Checks what lies at the socket's path: nothing, or a socket of this user (left by a serve that ended; the
// root's lock says none runs now). Returns 1 when the path is free to bind, 0 with the reason.
int path_free(const char* path, std::string* err) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) return 1;
        *err = std::string(path) + ": " + std::strerror(errno);
        return 0;
    }
    if (st.st_uid != ::geteuid()) {
        *err = std::string(path) + " belongs to user " + std::to_string(st.st_uid) + ", not to this one";
        return 0;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *err = std::string(path) + " exists and is no socket";
        return 0;
    }
    if (::unlink(path) != 0) {
        *err = std::string("the old ") + path + " cannot be removed: " + std::strerror(errno);
        return 0;
    }
    return 1;
}

}  // namespace

int ui_control_start(std::string* err) {
    // serve runs inside the root, so the relative name fits sun_path however long the root's path is.
    const char* path = UI_SOCKET_NAME;
    if (path_free(path, err) != 1) return 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + std::strerror(errno);
        return 0;
    }
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || ::chmod(path, 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        *err = std::string(path) + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path);
        return 0;
    }
    if (::pipe2(g_wake, O_CLOEXEC) != 0) {
        *err = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(path);
        return 0;
    }
    g_listen = fd;
    if (pthread_create(&g_thread, nullptr, control_thread, nullptr) != 0) {
        *err = std::string("the control thread cannot be started: ") + std::strerror(errno);
        ui_control_stop();
        return 0;
    }
    g_running = true;
    logs_printf("control socket %s (kestrox ui)", path);
    return 1;
}

void ui_control_stop() {
    if (g_running) {
        char c = 'q';
        ssize_t w = ::write(g_wake[1], &c, 1);
        (void)w;
        pthread_join(g_thread, nullptr);
        g_running = false;
    }
    if (g_listen >= 0) {
        ::close(g_listen);
        g_listen = -1;
        ::unlink(UI_SOCKET_NAME);
    }
    for (int& fd : g_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int ui_client(const std::string& root, const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(
            stderr,
            "kestrox: ui takes a command: pause [on|off], click X Y, key NAME, type TEXT, resize W H, "
            "config, copy, snap FILE\n");
        return 2;
    }
    std::vector<std::string> words = args;
    if (words[0] == "snap" && words.size() == 2 && !words[1].empty() && words[1][0] != '/') {
        // The file is named relative to where the command runs; serve writes it, so it gets the whole path.
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            std::fprintf(stderr, "kestrox: the current directory cannot be read: %s\n", std::strerror(errno));
            return 1;
        }
        words[1] = std::string(cwd) + "/" + words[1];
    }
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    if (line.size() + 1 > UI_REQUEST_MAX) {
        std::fprintf(stderr, "kestrox: the command is too long (at most %zu bytes)\n", UI_REQUEST_MAX - 1);
        return 2;
    }
    std::string shown = root + "/" UI_SOCKET_NAME;
    if (::chdir(root.c_str()) != 0) {
        std::fprintf(stderr, "kestrox: cannot change into %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    if (::lstat(UI_SOCKET_NAME, &st) != 0) {
        std::fprintf(
            stderr,
            "kestrox: no user interface runs on %s (%s: %s); start kestrox serve --ui=png or --ui=x11\n",
            root.c_str(), shown.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "kestrox: %s is no socket; refused\n", shown.c_str());
        return 1;
    }
    if (st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "kestrox: %s belongs to user %ld, not to you; refused\n", shown.c_str(),
                     static_cast<long>(st.st_uid));
        return 1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "kestrox: socket: %s\n", std::strerror(errno));
        return 1;
    }
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", UI_SOCKET_NAME);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        ::close(fd);
        std::fprintf(stderr, "kestrox: cannot reach the serve of %s through %s: %s%s\n", root.c_str(),
                     shown.c_str(), std::strerror(e),
                     e == ECONNREFUSED ? " (no serve with --ui runs there)" : "");
        return 1;
    }
    line += "\n";
    if (!write_all(fd, line)) {
        std::fprintf(stderr, "kestrox: cannot send the command: %s\n", std::strerror(errno));
        ::close(fd);
        return 1;
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        int n = ::poll(&p, 1, UI_CLIENT_WAIT_MS);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            std::fprintf(stderr, "kestrox: no answer from serve within %d s\n", UI_CLIENT_WAIT_MS / 1000);
            ::close(fd);
            return 1;
        }
        ssize_t got = n > 0 ? ::read(fd, buf, sizeof buf) : -1;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(buf, static_cast<size_t>(got));
        if (reply.size() > UI_REPLY_MAX) {
            std::fprintf(stderr, "kestrox: the answer is longer than %zu bytes\n", UI_REPLY_MAX);
            ::close(fd);
            return 1;
        }
    }
    ::close(fd);
    if (reply.rfind("ok\n", 0) == 0) {
        std::fwrite(reply.data() + 3, 1, reply.size() - 3, stdout);
        return 0;
    }
    if (reply.rfind("error: ", 0) == 0) {
        std::fprintf(stderr, "kestrox: %s", reply.c_str() + 7);
        if (reply.back() != '\n') std::fputc('\n', stderr);
        return 1;
    }
    std::fprintf(stderr, "kestrox: serve gave no answer (it may have stopped)\n");
    return 1;
}
