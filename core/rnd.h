// The process-wide pseudo-random generator (file names, template escapes) and a trace routine that appends
// time-stamped lines to a file. Each has a lock of its own, created statically, so every call is safe from
// any thread at any time.
#pragma once

#include <cstdint>

// Sets the generator's seed; the sequence of rnd_next follows from it.
void rnd_seed(uint32_t seed);

// rnd_seed with the tick count (plat_ticks).
void rnd_seed_from_ticks();

// Next value, 0 to 32767 (seed := seed * 22695477 + 1; bits 16-30). When neither rnd_seed nor rnd_next has
// run before, the generator first seeds itself from the tick count.
int rnd_next();

// 0 to n - 1 for n from 1 to 65536: (rnd_next() * n) / 32768. n below 1 gives 0.
int rnd_below(int n);

// A new text holding the first n characters of `chars` in random order (a non-zero `seed` is applied
// first). The caller releases it with free(). Null when `chars` is null, n is below 0 or above the length
// of `chars`, or memory runs out.
char* rnd_pick_chars(const char* chars, int n, uint32_t seed);

// Appends "hh:mm:ss.mmm: <message>\n" (local time, message cut to 1099 characters) to `file`.
// Returns 1 when the line was written, 0 when the file could not be opened or written.
int dbg_trace(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests only: puts the generator back into its initial state (seed 1, never used).
void rnd_reset_for_tests();
