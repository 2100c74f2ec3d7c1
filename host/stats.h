// Statistics counters that the module registers and updates, kept in memory and published by serve in
// ROOT/host/stats (replaced atomically), which `kestrox stats` prints.
#pragma once

#include <cstdio>

#include "server/host_api.h"

#define STATS_FILE "host/stats"

// Writes the counters to ROOT/host/stats when they changed since the last write (or always when `force`).
// Returns 1 written or nothing to write, 0 when the write failed.
int stats_publish(bool force);
// Forgets every group and counter (tests).
void stats_reset();
// Prints ROOT/host/stats to `out` as a table. Returns 1, 0 when there is no statistics file.
int stats_print(FILE* out);

// Slot 80: the group named `name` (made on first use). A handle > 0, or 0 for a null name.
StatsGroup host_stats_group(const char* name);
// Slot 82: registers (or re-registers) counter `id` of `kind` in the group; its value starts at 0 and is kept
// on re-registration. 1 done, 0 unknown group or null name.
int host_stats_register(StatsGroup group, const char* name, int id, int16_t first_word, int16_t third_word,
                        int16_t kind);
// Slot 85: kind 0 sets the value, 1 adds it, 2 keeps the highest. 1 done, 0 unknown group or counter.
int host_stats_update(StatsGroup group, int id, int32_t value);
