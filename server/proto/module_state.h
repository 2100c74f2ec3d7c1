// What every layer of the module shares of its frame: the host table copy that every host call goes through,
// the network instance, the 13 statistics counters and the run, pause and stop switches. The life cycle that
// sets them up is server/module/module.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/host_api.h"
#include "tcp/tcp.h"

// Statistics counter ids (each also the string-table id of its name).
constexpr int MOD_STAT_TOTAL = 3400;              // kind 1: every accepted connection
constexpr int MOD_STAT_CURRENT = 3401;            // kind 0: entries in the connection list
constexpr int MOD_STAT_PEAK = 3402;               // kind 2: entries in the connection list
constexpr int MOD_STAT_SSL_OK = 3403;             // kind 1: TLS negotiation succeeded
constexpr int MOD_STAT_SSL_FAILED = 3404;         // kind 1: TLS negotiation failed
constexpr int MOD_STAT_REJECTED = 3405;           // kind 1: refused by connection control
constexpr int MOD_STAT_ATTACKS = 3406;            // kind 1: over-long argument treated as an attack
constexpr int MOD_STAT_ABNORMAL = 3407;           // kind 1: a line or literal could not be read
constexpr int MOD_STAT_REFUSED_SHORT = 3408;      // kind 1: peer on the short-term blacklist
constexpr int MOD_STAT_BLACKLIST_CURRENT = 3409;  // kind 0: blacklist entries
constexpr int MOD_STAT_BLACKLIST_PEAK = 3410;     // kind 2: blacklist entries
constexpr int MOD_STAT_LOGINS = 3411;             // kind 1: LOGIN succeeded
constexpr int MOD_STAT_AUTHS = 3412;              // kind 1: AUTHENTICATE succeeded
constexpr int MOD_STAT_COUNT = 13;

// The host table copy made by kpmi_init (allocator id 7314); null before. Every host call goes through it.
extern HostFunctionTable* g_host;
// The network instance from tcp_startup_ex; 0 (or a failed start's result) when not started.
extern TcpInstance mod_tcp_instance;
// The statistics group made by kpmi_startup; 0 before.
extern std::atomic<StatsGroup> mod_stats_group;
// Run switch (starts 1): while set the service thread listens. Pause switch (starts 0): while set new
// sessions are closed before the greeting. Read by any thread without a lock.
extern std::atomic<uint8_t> mod_run;
extern std::atomic<uint8_t> mod_pause;
// Set once by a shutdown: the service thread and the listener end, session threads end at their next read.
extern std::atomic<uint8_t> mod_stopping;

// host_stats_update(group, id, value) through the host table; nothing while there is no group.
void mod_stats_update(int id, int32_t value);

// Installs a copy of `table` as g_host without the rest of kpmi_init (tests that call module parts
// directly). Returns 1, or 0 for a null table.
int mod_host_install(const HostFunctionTable* table);
