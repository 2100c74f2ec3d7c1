// Kernel services: ticks, wall clock, sleeping, threads, process exit.
// The tick source, the wall clock and the exit are injectable so tests can drive time and observe exits.
#pragma once

#include <cstddef>
#include <cstdint>

// Stack size for every thread the system starts. 64-bit code with 8 KB buffers needs more than the
// historical 32768 bytes.
constexpr size_t PLAT_THREAD_STACK = 256 * 1024;

// Milliseconds from the monotonic clock, wrapping at 2^32 (compare differences unsigned).
uint32_t plat_ticks();
// Replace the tick source; null restores the monotonic clock.
void plat_set_tick_source(uint32_t (*source)());

// Wall-clock time in milliseconds since 1970-01-01 UTC.
int64_t plat_unix_ms();
// Wall-clock time in seconds since 1970-01-01 UTC.
int64_t plat_unix_time();
// Replace the wall clock (milliseconds since 1970); null restores the system clock.
void plat_set_clock(int64_t (*clock_ms)());

// File descriptors the process may still open: the soft RLIMIT_NOFILE less those open now (0 when even the
// count cannot be taken for want of one; INT32_MAX without a limit).
int32_t plat_descriptors_free();
// Replace the count of free descriptors (tests); null restores the process's own.
void plat_set_descriptor_source(int32_t (*source)());

// Sleep at least `ms` milliseconds; 0 yields.
void plat_sleep(uint32_t ms);
// Give up the processor.
void plat_yield();

// Start a detached thread running fn(arg) with a stack of at least `stack_size` bytes (0: PLAT_THREAD_STACK).
// Returns 1 when started, 0 when the thread could not be created.
int plat_thread_start(void (*fn)(void*), void* arg, size_t stack_size);
// Start a joinable thread; *handle_out receives a handle for plat_thread_join. Returns 1 or 0.
int plat_thread_start_joinable(void (*fn)(void*), void* arg, size_t stack_size, uint64_t* handle_out);
// Wait for a joinable thread. Returns 1 when it ended, 0 on error.
int plat_thread_join(uint64_t handle);
// Name the calling thread (cut to 15 characters, the kernel's limit).
void plat_thread_set_name(const char* name);
// The calling thread's kernel id.
uint64_t plat_thread_id();

// End the process with `code` (the kernel keeps its low 8 bits: 0xF00BA is seen as 0xBA).
// With an exit hook installed, the hook is called instead and plat_exit returns when the hook does:
// callers must carry on safely after it returns.
void plat_exit(int code);
// Install an exit hook; null restores the real exit.
void plat_set_exit(void (*hook)(int code));
