// Clang's thread-safety attributes, checked where the build asks for -Wthread-safety (the clang fuzz build);
// empty under other compilers. A field or variable marked ZZ_GUARDED_BY(lock) is read and written only with
// `lock` held; a function marked ZZ_REQUIRES(lock) is called with it held.
#pragma once

#if defined(__clang__)
#define ZZ_THREAD_ATTR(x) __attribute__((x))
#else
#define ZZ_THREAD_ATTR(x)
#endif

#define ZZ_CAPABILITY(name) ZZ_THREAD_ATTR(capability(name))
#define ZZ_SCOPED_CAPABILITY ZZ_THREAD_ATTR(scoped_lockable)
#define ZZ_GUARDED_BY(lock) ZZ_THREAD_ATTR(guarded_by(lock))
#define ZZ_PT_GUARDED_BY(lock) ZZ_THREAD_ATTR(pt_guarded_by(lock))
#define ZZ_ACQUIRE(...) ZZ_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define ZZ_RELEASE(...) ZZ_THREAD_ATTR(release_capability(__VA_ARGS__))
#define ZZ_TRY_ACQUIRE(...) ZZ_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define ZZ_REQUIRES(...) ZZ_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ZZ_EXCLUDES(...) ZZ_THREAD_ATTR(locks_excluded(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow (a lock taken on one path only); each says
// why.
#define ZZ_NO_THREAD_SAFETY_ANALYSIS ZZ_THREAD_ATTR(no_thread_safety_analysis)
