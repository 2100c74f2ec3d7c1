// Command lines through the dispatcher, as a logged-in session of a real host root runs them: the input's
// lines (LF separated, at most 24) are run one after the other on a session over a real loopback
// connection, whose client end a thread reads, answering APPEND's continuation with a message of the count
// asked for. Every input starts from the same store (the user's mail directory put back from a copy made
// once: folders, a nested MIME message, flags). Checks: each line's result is 1, 0 or -1; unless a line
// ended the session, NOOP still answers OK afterwards; and the sanitizers see no fault.
#include <crypt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/config.h"
#include "host/root.h"
#include "host/store.h"
#include "host/store_slots.h"
#include "host/table.h"
#include "host/users.h"
#include "server/cmd/session_thread.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tcp/tcp.h"
#include "tests/server/session_record.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr size_t LINES_MAX = 24;
constexpr uint64_t APPEND_MAX = 65536;  // a larger literal is not sent (its line is left out)

uint32_t fuzz_clock() {
    return 1000000;
}

const char* const MESSAGES[][2] = {
    {nullptr,
     "From: Ann <ann@example.org>\nTo: bob@example.org, \"C, D\" <cd@example.org>\n"
     "Subject: =?utf-8?Q?caf=C3=A9?= plain\nDate: Mon, 1 Jan 2024 10:00:00 +0100\n"
     "Message-ID: <1@example.org>\n\nhello\nworld\n"},
    {nullptr,
     "From: b@example.org\nSubject: mixed\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"o\"\n\npre\n--o\nContent-Type: text/plain\n\none\n"
     "--o\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: multipart/alternative; "
     "boundary=i\n\n--i\nContent-Type: text/html; charset=iso-8859-1\n"
     "Content-Transfer-Encoding: quoted-printable\n\n<p>=E9</p>\n--i--\n--o--\n"},
    {nullptr, "Subject: third\n\nbody\n"},
    {"Work", "Subject: in work\n\nx\n"},
    {"Work/Sub", "Subject: deep\n\ny\n"},
};

struct Root {
    std::string dir;
    std::string mail;       // the user's mail directory
    std::string template_;  // its copy
    HostFunctionTable table{};
    TcpInstance inst = 0;
    TcpListener listener = 0;

    Root() {
        std::string name =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/zz_session_XXXXXX" : "/tmp/zz_session_XXXXXX";
        check(mkdtemp(name.data()) != nullptr);
        dir = name;
        for (const char* sub : {"/host", "/tmp", "/logs"}) check(mkdir((dir + sub).c_str(), 0700) == 0);
        host_set_root(dir);
        config_set_myname("mail.example.org");
        // Every input logs in once: a hash of the fewest rounds keeps that cheap.
        {
            crypt_data area{};
            const char* hash = crypt_r("secret", "$5$rounds=1000$zzfuzz$", &area);
            check(hash != nullptr && hash[0] == '$');
            FILE* users = std::fopen((dir + "/host/users").c_str(), "w");
            check(users != nullptr && std::fprintf(users, "alice:%s\n", hash) > 0 && std::fclose(users) == 0);
        }
        for (const auto& m : MESSAGES) {
            const std::string text = m[1];
            FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
            char err[128];
            check(in != nullptr && store_deliver("alice", m[0], in, err, sizeof err) == 1);
            std::fclose(in);
        }
        mail = dir + "/mail/alice";
        template_ = dir + "/template";
        fs::copy(mail, template_, fs::copy_options::recursive);
        table_fill(&table);
        check(mod_host_install(&table) == 1);
        mod_config_reset();
        check(sess_init() == 1);
        stb_reset();
        uidmap_set_clock(fuzz_clock);
        inst = tcp_startup_ex(0, 5, "fuzz");
        check(inst >= 1 && tcp_listen(0, 0, "127.0.0.1", &listener) == 1);
        // A read that the client never answers fails soon instead of holding the run.
        check(mod_config_apply("TIMEOUT", "2") == 1);
        // At the end: the network instance stopped before the process's own teardown, then the root gone.
        std::atexit([] {
            Root& r = Root::root();
            tcp_stop_listening(r.listener);
            tcp_shutdown(r.inst);
            std::error_code ignored;
            fs::remove_all(r.dir, ignored);
        });
    }
    static Root& root() {
        static Root* r = new Root;
        return *r;
    }
    // Tried again when a step fails: the fuzzer's timer signal can cut a file copy short.
    void restore() const {
        std::error_code error;
        for (int attempt = 0; attempt < 5; ++attempt) {
            error.clear();
            fs::remove_all(mail, error);
            if (!error) fs::copy(template_, mail, fs::copy_options::recursive, error);
            if (!error) return;
        }
        check(false);
    }
};

// The client end: reads everything the server sends and answers a continuation request for a literal.
void client_loop(int fd) {
    std::string pending;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            unsigned long count = 0;
            char tail = 0;
            if (std::sscanf(pending.c_str(), "+ Ready to receive %lu bytes%c", &count, &tail) == 2 &&
                tail == '\r' && count <= APPEND_MAX) {
                std::string message = "Subject: appended\r\n\r\n";
                message.resize(count, 'a');
                message.resize(count);
                message += "\r\n";
                if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) return;
            }
            pending.erase(0, end + 2);
        }
        if (pending.size() > 4096) pending.erase(0, pending.size() - 64);
    }
}

// A session of the tests' loopback fixture, with a thread that plays its client end.
struct Session {
    sessiontest::Session c;
    std::thread client;

    explicit Session(Root& r) {
        check(sessiontest::session_accept(r.inst, r.listener, c) == 1);
        check(sessiontest::session_log_in(c) == 1);
        client = std::thread(client_loop, c.fd);
    }
    ~Session() {
        sess_leave(&c.s, DLCS_TAG_SESSION_LEAVE_END);
        sess_release_session(&c.s);
        // The client end goes first, with a reset, so that no connection waits out its time on either end.
        shutdown(c.fd, SHUT_RDWR);
        client.join();
        linger abort{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(c.fd);
        tcp_dispose(c.conn);
    }
    int run(const std::string& text) { return sessiontest::session_run(c, text); }
};

// The command word of a line (its second token), upper case.
std::string command_word(const std::string& line) {
    const size_t a = line.find_first_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = line.find_first_not_of(" \t", a);
    if (b == std::string::npos) return "";
    std::string word = line.substr(b, line.find_first_of(" \t", b) - b);
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return word;
}

// Lines the harness leaves out: those that wait for a client this one does not play (TLS, SASL), and an
// APPEND whose literal is larger than the client sends.
bool runnable(const std::string& line) {
    const std::string word = command_word(line);
    if (word == "STARTTLS" || word == "AUTHENTICATE") return false;
    const size_t open = line.rfind('{');
    if (open != std::string::npos && line.back() == '}') {
        const std::string digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.size() <= 19 &&
            digits.find_first_not_of("0123456789") == std::string::npos && std::stoull(digits) > APPEND_MAX)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Root& r = Root::root();
    r.restore();
    stw_history_reset();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Session session(r);
    size_t pos = 0;
    bool ended = false;
    for (size_t lines = 0; pos < text.size() && lines < LINES_MAX && !ended; ++lines) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > SESS_LINE_MAX || line.find('\0') != std::string::npos || !runnable(line)) continue;
        const int result = session.run(line);
        check(result >= -1 && result <= 1);
        ended = session.c.s.state == SESS_STATE_CLOSING;
    }
    if (!ended) check(session.run("Z NOOP") == 1);
    return 0;
}
