/*
 * Gives the rest of the program its clocks, sleeping, threads, descriptor count and process exit
 * on top of Linux and pthreads. Ticks, wall-clock time, the descriptor count and exit each look
 * first at an atomic function pointer and use the system only while it is null, so a replacement
 * can be set or removed while other threads are calling. Both ways of starting a thread share one
 * helper, which hands the function and its argument to the new thread in a heap block.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<uint32_t (*)()> g_tick_source{nullptr};
std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<void (*)(int)> g_exit_hook{nullptr};
std::atomic<int32_t (*)()> g_descriptor_source{nullptr};

// The thread sanitizer keeps several hundred kilobytes of state per thread in static thread-local storage,
// which the C library carves out of the thread's stack mapping: its threads get that much more, so the
// stack they are promised is what remains for their frames.
#if defined(__SANITIZE_THREAD__)
constexpr size_t PLAT_SANITIZER_STACK = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr size_t PLAT_SANITIZER_STACK = 1024 * 1024;
#else
constexpr size_t PLAT_SANITIZER_STACK = 0;
#endif
#else
constexpr size_t PLAT_SANITIZER_STACK = 0;
#endif

struct ThreadStart {
    void (*fn)(void*);
    void* arg;
};

// Copies the block and frees it before calling the function, so nothing leaks even if that
// function never returns.
void* thread_trampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.fn(start.arg);
    return nullptr;
}

int start_thread(void (*fn)(void*), void* arg, size_t stack_size, bool detached, pthread_t* out) {
    if (fn == nullptr) return 0;
    if (stack_size < PLAT_THREAD_STACK) stack_size = PLAT_THREAD_STACK;
    // Added after the minimum is applied, so a caller asking for a larger stack gets the extra as
    // well.
    stack_size += PLAT_SANITIZER_STACK;
    auto* start = new (std::nothrow) ThreadStart{fn, arg};
    if (start == nullptr) return 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return 0;
    }
    pthread_attr_setstacksize(&attr, stack_size);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_trampoline, start);
    pthread_attr_destroy(&attr);
    // No thread took over the block, so it is still owned here; after a successful create only the
    // trampoline may free it.
    if (rc != 0) {
        delete start;
        return 0;
    }
    if (out != nullptr) *out = thread;
    return 1;
}

}  // namespace

uint32_t plat_ticks() {
    if (auto source = g_tick_source.load()) return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and then cut to 32, so the count wraps about every 49.7 days;
    // compare ticks by unsigned subtraction, not by size.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec / 1000000));
}

void plat_set_tick_source(uint32_t (*source)()) {
    g_tick_source.store(source);
}

int64_t plat_unix_ms() {
    if (auto clock = g_clock.load()) return clock();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t plat_unix_time() {
    int64_t ms = plat_unix_ms();
    // Rounds down before 1970 too: -1 ms gives -1 and -1001 ms gives -2, where plain division
    // would give 0 and -1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void plat_set_clock(int64_t (*clock_ms)()) {
    g_clock.store(clock_ms);
}

int32_t plat_descriptors_free() {
    if (auto source = g_descriptor_source.load()) return source();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT32_MAX;
    // Reading the directory takes a descriptor of its own; none left means none free.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return errno == EMFILE || errno == ENFILE ? 0 : INT32_MAX;
    int64_t open_now = -1;  // the directory's own descriptor is not counted
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++open_now;
    }
    closedir(dir);
    const int64_t left = static_cast<int64_t>(limit.rlim_cur) - open_now;
    // The soft limit can be lowered beneath the number already open, which would make the
    // difference negative.
    return left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

void plat_set_descriptor_source(int32_t (*source)()) {
    g_descriptor_source.store(source);
}

void plat_sleep(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left back into ts, so a signal neither shortens the
    // sleep nor restarts it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void plat_yield() {
    sched_yield();
}

int plat_thread_start(void (*fn)(void*), void* arg, size_t stack_size) {
    return start_thread(fn, arg, stack_size, true, nullptr);
}

int plat_thread_start_joinable(void (*fn)(void*), void* arg, size_t stack_size, uint64_t* handle_out) {
    pthread_t thread;
    if (!start_thread(fn, arg, stack_size, false, &thread)) return 0;
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t));
    if (handle_out != nullptr) *handle_out = static_cast<uint64_t>(thread);
    return 1;
}

int plat_thread_join(uint64_t handle) {
    return pthread_join(static_cast<pthread_t>(handle), nullptr) == 0 ? 1 : 0;
}

void plat_thread_set_name(const char* name) {
    if (name == nullptr) return;
    // Linux allows 15 characters and the terminating null, and refuses a longer name outright, so
    // it is cut first.
    char cut[16];
    std::snprintf(cut, sizeof cut, "%s", name);
    pthread_setname_np(pthread_self(), cut);
}

// This is the kernel's thread number, not the pthread handle that plat_thread_join takes.
uint64_t plat_thread_id() {
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

// Returns to the caller when a hook is set. Otherwise stdio is flushed by hand, because _exit
// skips that along with atexit handlers and static destructors.
void plat_exit(int code) {
    if (auto hook = g_exit_hook.load()) {
        hook(code);
        return;
    }
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

void plat_set_exit(void (*hook)(int code)) {
    g_exit_hook.store(hook);
}
