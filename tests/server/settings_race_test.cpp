// Live settings: the whole module on a real root serves many sessions (CAPABILITY, STARTTLS, LOGIN through an
// alias, log lines to the general log) while another thread replaces the five text settings that those
// paths read, as the property sheet does. Run under the sanitizers, a reader that used a freed copy or a
// torn value shows here; every session must still succeed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ama.h"
#include "host/config.h"
#include "host/root.h"
#include "host/table.h"
#include "host/users.h"
#include "platform/platform.h"
#include "server/cmd/session_thread.h"
#include "server/module/listener.h"
#include "server/module/module.h"
#include "server/ops/config.h"

namespace {

constexpr int CLIENTS = 8;
constexpr int SESSIONS_PER_CLIENT = 4;
constexpr int REPLACEMENTS = 1000;

// One IMAP client over a plain socket, moved to TLS with OpenSSL after STARTTLS.
class Client {
public:
    explicit Client(SSL_CTX* ctx) : ctx_(ctx) {}
    ~Client() { close_all(); }

    bool connect_to(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool start_tls() {
        ssl_ = SSL_new(ctx_);
        return ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
    }
    bool send(const std::string& line) {
        const std::string text = line + "\r\n";
        if (ssl_)
            return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next line without its CR LF; "" when the connection ends or nothing comes for a minute.
    std::string line() {
        std::string out;
        for (;;) {
            char c;
            int n;
            if (ssl_) {
                n = SSL_read(ssl_, &c, 1);
            } else {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 60000) <= 0) return "";
                n = static_cast<int>(recv(fd_, &c, 1, 0));
            }
            if (n <= 0) return "";
            if (c == '\n') break;
            out.push_back(c);
        }
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
    }
    // Reads up to the tagged reply of `tag`; returns it, or "" when the connection ended first.
    std::string tagged(const std::string& tag, std::string* untagged = nullptr) {
        for (;;) {
            std::string l = line();
            if (l.empty()) return "";
            if (l.rfind(tag + " ", 0) == 0) return l;
            if (untagged) *untagged += l + "\n";
        }
    }
    void close_all() {
        if (ssl_) SSL_free(ssl_);
        ssl_ = nullptr;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

// One session: CAPABILITY (STARTTLS offered), STARTTLS, CAPABILITY again, LOGIN through the alias, LOGOUT.
// Returns "" when every step answered as it should, else what went wrong.
std::string one_session(SSL_CTX* ctx, int port) {
    Client c(ctx);
    if (!c.connect_to(port)) return "connect failed";
    if (c.line().rfind("* OK", 0) != 0) return "no greeting";
    std::string caps;
    if (c.send("a CAPABILITY"), c.tagged("a", &caps).rfind("a OK", 0) != 0) return "CAPABILITY failed";
    if (caps.find(" STARTTLS") == std::string::npos) return "STARTTLS not offered: " + caps;
    if (c.send("b STARTTLS"), c.tagged("b").rfind("b OK", 0) != 0) return "STARTTLS refused";
    if (!c.start_tls()) return "TLS handshake failed";
    if (c.send("c CAPABILITY"), c.tagged("c").rfind("c OK", 0) != 0) return "CAPABILITY over TLS failed";
    const std::string login = (c.send("d LOGIN al secret"), c.tagged("d"));
    if (login.rfind("d OK", 0) != 0) return "LOGIN through the alias failed: " + login;
    if (c.send("e LOGOUT"), c.tagged("e").rfind("e OK", 0) != 0) return "LOGOUT failed";
    return "";
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(SettingsRace, SessionsReadTextSettingsWhileTheyAreReplaced) {
    char tmpl[] = "/tmp/zz_settings_race_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(config_init_root(root.c_str(), "race.test"), 1);
    ASSERT_EQ(chdir(root.c_str()), 0);
    host_set_root(root);
    ASSERT_EQ(config_load(), 1);
    ASSERT_EQ(users_add("alice", "secret"), USERS_OK);
    // Two of each file, so that every replacement names another copy that works the same.
    const std::string cert = read_text(root + "/host/certificate.pem");
    ASSERT_FALSE(cert.empty());
    for (const char* name : {"cert_a.pem", "cert_b.pem"}) std::ofstream(name) << cert;
    for (const char* name : {"aliases_a.txt", "aliases_b.txt"}) std::ofstream(name) << "al = alice\n";

    mod_library_load(nullptr);
    mod_reset_for_tests();
    HostFunctionTable table;
    table_fill(&table);
    ModuleInfo info{};
    ASSERT_EQ(kpmi_init("Kestrox", &table, &info), 1);
    SERVER_PORT = 0;  // an ephemeral loopback port; no direct-SSL port
    SSL_MODE = CONFIG_SSL_STARTTLS;
    LOGIN_FAILURE_DELAY = 0;
    ASSERT_EQ(mod_config_set_text(&INTERFACE, "127.0.0.1", AMA_ID_CFG_INTERFACE), 1);
    ASSERT_EQ(mod_config_set_text(&SSL_CERTFILE, "cert_a.pem", AMA_ID_CFG_CERTFILE), 1);
    ASSERT_EQ(mod_config_set_text(&IMAPALIAS_FILE, "aliases_a.txt", AMA_ID_CFG_ALIAS_FILE), 1);
    ASSERT_EQ(mod_config_set_text(&LOGFILE, "race_a.log", AMA_ID_CFG_LOGFILE), 1);
    mod_config_check_certificate();
    ASSERT_EQ(CONFIG_CERTFILE_UNUSABLE, 0);
    ASSERT_EQ(kpmi_startup(&info), 1);
    for (int i = 0; i < 60000 && mod_listener_port(0) == 0; i += 10) plat_sleep(10);
    const int port = mod_listener_port(0);
    ASSERT_NE(port, 0);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

    std::atomic<int> clients_done{0};
    std::atomic<int> rounds{0};
    std::thread replacer([&] {
        // At least REPLACEMENTS rounds, and on until every client is done, so the two overlap however the
        // machine schedules them.
        for (int i = 0; i < REPLACEMENTS || clients_done.load() < CLIENTS; i++) {
            const bool b = i % 2 == 1;
            mod_config_set_text(&INTERFACE, "127.0.0.1", AMA_ID_CFG_INTERFACE);
            mod_config_set_text(&SSL_INTERFACE, b ? "127.0.0.2" : "127.0.0.1", AMA_ID_CFG_INTERFACE);
            mod_config_set_text(&SSL_CERTFILE, b ? "cert_b.pem" : "cert_a.pem", AMA_ID_CFG_CERTFILE);
            mod_config_set_text(&IMAPALIAS_FILE, b ? "aliases_b.txt" : "aliases_a.txt",
                                AMA_ID_CFG_ALIAS_FILE);
            mod_config_set_text(&LOGFILE, b ? "race_b.log" : "race_a.log", AMA_ID_CFG_LOGFILE);
            rounds.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::vector<std::string> failures(CLIENTS);
    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; k++) {
        clients.emplace_back([&, k] {
            for (int n = 0; n < SESSIONS_PER_CLIENT && failures[k].empty(); n++)
                failures[k] = one_session(ctx, port);
            clients_done.fetch_add(1);
        });
    }
    for (std::thread& t : clients) t.join();
    replacer.join();
    for (int k = 0; k < CLIENTS; k++) EXPECT_EQ(failures[k], "") << "client " << k;
    EXPECT_GE(rounds.load(), REPLACEMENTS);

    EXPECT_EQ(kpmi_shutdown(1), 1);
    EXPECT_EQ(sess_threads_running(), 0);
    // Every session's lines reached one general log or the other, each line whole.
    const std::string logs = read_text(root + "/logs/race_a.log") + read_text(root + "/logs/race_b.log");
    EXPECT_EQ(count_of(logs, "Connection from 127.0.0.1"),
              static_cast<size_t>(CLIENTS * SESSIONS_PER_CLIENT));
    EXPECT_EQ(count_of(logs, "\nalice at 127.0.0.1"), static_cast<size_t>(CLIENTS * SESSIONS_PER_CLIENT))
        << logs;
    SSL_CTX_free(ctx);
    EXPECT_EQ(mod_library_unload(), 1);
    EXPECT_EQ(chdir(old_cwd), 0);
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
