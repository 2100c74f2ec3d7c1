// The host program's hooks into the network library: the listen observer that reports every port as it opens
// or fails with the system's reason, and the certificate check made before any client arrives.
#include <errno.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tests/tcp/tcp_test_util.h"

namespace {

struct Seen {
    int port;
    std::string address;
    int sys_errno;
};
std::vector<Seen> g_seen;

void record(int port, const char* local_address, int sys_errno) {
    g_seen.push_back({port, local_address ? local_address : "(all)", sys_errno});
}

TEST(TcpHostHooks, ListenObserverSeesEachPortAndItsReason) {
    g_seen.clear();
    tcp_set_listen_observer(record);
    TcpListener a = 0, b = 0, c = 0;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &a), 1);
    int port = tcp_listener_port(a);
    EXPECT_EQ(tcp_listen(port, 0, "127.0.0.1", &b), -1);  // taken
    EXPECT_EQ(tcp_listen(1, 0, "not an address", &c), -1);
    tcp_set_listen_observer(nullptr);
    TcpListener d = 0;
    ASSERT_EQ(tcp_listen(0, 0, nullptr, &d), 1);  // no observer: nothing seen
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].port, 0);
    EXPECT_EQ(g_seen[0].address, "127.0.0.1");
    EXPECT_EQ(g_seen[0].sys_errno, 0);
    EXPECT_EQ(g_seen[1].port, port);
    EXPECT_EQ(g_seen[1].sys_errno, EADDRINUSE);
    EXPECT_EQ(g_seen[2].sys_errno, EINVAL);
    EXPECT_EQ(b, 0);
    tcp_stop_listening(a);
    tcp_stop_listening(d);
}

TEST(TcpHostHooks, CertificateCheck) {
    tcptest::TestCert cert;
    ASSERT_TRUE(cert.make());
    EXPECT_EQ(tcp_check_certfile(cert.pem.c_str()), 1);
    const std::string missing = cert.dir + "/missing.pem";
    for (const std::string& path : {cert.cert_only, missing, cert.dir}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tcp_check_certfile(path.c_str()), 0);
        EXPECT_EQ(tcp_get_last_error(nullptr), TCP_ERR_NO_CERT);
    }
    EXPECT_EQ(tcp_check_certfile(nullptr), 0);
    EXPECT_EQ(tcp_check_certfile(""), 0);
}

}  // namespace
