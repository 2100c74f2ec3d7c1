// Short-term blacklist: a host that has just tried a buffer-overflow attack is shut out for
// STB_LIFETIME_S seconds. Attack handlers add the peer (unless its acl_flags has ACL_FLAG_NO_BLACKLIST);
// the session thread runs stb_is_listed before the greeting. Every access to the list is made under
// sess_blacklist_lock (server/mail/sess.h); the next-expiry time is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/list.h"
#include "tcp/tcp.h"

// An entry: when it was added (stb_now seconds) and the peer's address (tcp_string_to_ipv4 of its text).
struct BlacklistEntry {
    int64_t added;
    uint32_t address;
};

// Lifetime of an entry and the least time between two expiry runs, in seconds.
constexpr int64_t STB_LIFETIME_S = 1800;
constexpr int64_t STB_SCHEDULE_S = 30;

// The blacklist (BlacklistEntry copies, id 9500), set up on the first addition. Under sess_blacklist_lock.
extern List stb_list;
// Time after which the next stb_is_listed runs stb_expire; 0 at load.
extern std::atomic<int64_t> stb_next_check;

// The clock: calendar seconds since 1970 (plat_unix_time unless replaced), also stored through `out`
// when it is not null.
int64_t stb_now(int64_t* out);
// Replaces the clock of stb_now (tests); null restores the default.
void stb_set_clock(int64_t (*clock)());

// Adds the peer of `connection` (its ConnEntry found through the client data; nothing happens without
// one), reports the size to counters 3409 and 3410 and logs "Host %s added to short-term blacklist" to the
// connection. The caller has checked the exemption flag.
void stb_add_host(TcpConnection connection);

// Removes the entries older than STB_LIFETIME_S. The counters are not touched.
void stb_expire();

// The session thread's test for a new connection: runs stb_expire when stb_now is past stb_next_check
// (which becomes now + STB_SCHEDULE_S), then looks the dotted `peer` up. Returns 1 when listed, else 0.
// Refusing the peer (counter, history line, reply, close) is the caller's.
int stb_is_listed(const char* peer);

// Empties the list and sets stb_next_check to 0 (tests, module unload).
void stb_reset();
