// A host function table for the module's frame tests: it records the statistics calls and answers the
// settings, and loopback client helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/host_api.h"
#include "server/proto/module_state.h"

namespace frame_test {

constexpr StatsGroup FAKE_GROUP = 77;

struct Registration {
    std::string name;
    int id;
    int16_t first_word;
    int16_t third_word;
    int16_t kind;
};

struct FakeHost {
    std::mutex mu;
    std::string group_name;                   // guarded by mu
    std::vector<Registration> registrations;  // guarded by mu
    std::map<int, int32_t> sums;              // kind-1 style totals of the updates, guarded by mu
    std::map<int, int32_t> last;              // last value given, guarded by mu
    std::map<int, int> calls;                 // number of updates, guarded by mu
};

inline FakeHost& fake() {
    static FakeHost host;
    return host;
}

inline intptr_t fake_get_setting(int selector) {
    static const char name[] = "fake.example.org";
    return selector == 8 ? reinterpret_cast<intptr_t>(name) : 0;
}

inline StatsGroup fake_stats_group(const char* name) {
    std::lock_guard<std::mutex> g(fake().mu);
    fake().group_name = name ? name : "";
    return FAKE_GROUP;
}

inline int fake_stats_register(StatsGroup, const char* name, int id, int16_t first, int16_t third,
                               int16_t kind) {
    std::lock_guard<std::mutex> g(fake().mu);
    fake().registrations.push_back({name ? name : "", id, first, third, kind});
    return 1;
}

inline int fake_stats_update(StatsGroup group, int id, int32_t value) {
    if (group != FAKE_GROUP) return 0;
    std::lock_guard<std::mutex> g(fake().mu);
    fake().sums[id] += value;
    fake().last[id] = value;
    fake().calls[id] += 1;
    return 1;
}

// Forgets every registration and update, so that each test case counts from nothing.
inline void fake_reset() {
    std::lock_guard<std::mutex> g(fake().mu);
    fake().group_name.clear();
    fake().registrations.clear();
    fake().sums.clear();
    fake().last.clear();
    fake().calls.clear();
}

inline int32_t stat_sum(int id) {
    std::lock_guard<std::mutex> g(fake().mu);
    return fake().sums.count(id) ? fake().sums[id] : 0;
}
inline int32_t stat_last(int id) {
    std::lock_guard<std::mutex> g(fake().mu);
    return fake().last.count(id) ? fake().last[id] : -1;
}
inline int stat_calls(int id) {
    std::lock_guard<std::mutex> g(fake().mu);
    return fake().calls.count(id) ? fake().calls[id] : 0;
}

// The fake table: settings and statistics; every other slot null.
inline HostFunctionTable fake_table() {
    HostFunctionTable t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.version = HOST_TABLE_VERSION;
    t.host_get_setting = fake_get_setting;
    t.host_stats_group = fake_stats_group;
    t.host_stats_register = fake_stats_register;
    t.host_stats_update = fake_stats_update;
    return t;
}

// Polls `done` every 10 ms for up to `ms` milliseconds. True when it became true.
template <typename Pred>
bool wait_for(Pred done, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        plat_sleep(10);
    }
    return done();
}

// A loopback client socket connected to `port`, or -1.
inline int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes or `ms` milliseconds pass without data; `closed` tells which.
inline std::string read_until_close(int fd, bool* closed, int ms = 5000) {
    std::string got;
    *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return got;
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            *closed = true;
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

// One line (up to LF) from the peer, or what came before it closed or went quiet.
inline std::string read_line(int fd, int ms = 5000) {
    std::string got;
    while (got.empty() || got.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char c;
        if (recv(fd, &c, 1, 0) != 1) break;
        got.push_back(c);
    }
    return got;
}

// A port that was free a moment ago.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace frame_test
