// Lock rules the compiler checks: clang's thread-safety attributes behind
// macros. Clang (built with -Wthread-safety) proves that guarded data is only
// touched and lock-held functions only called while the named lock is held;
// for every other compiler (GCC, MinGW) the macros are empty.
//
// A lock is a capability; a function that needs it held says VEXA_REQUIRES,
// one that takes or leaves it VEXA_ACQUIRE / VEXA_RELEASE, a scoped guard is a
// VEXA_SCOPED_CAPABILITY. Where the analysis cannot follow (the same lock
// reached through two pointers, a worker callback), code states what holds
// with an assertion (VEXA_ASSERT_CAPABILITY) rather than switching the check
// off, and says why it holds.
#pragma once

#if defined(__clang__)
#define VEXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEXA_THREAD_ANNOTATION(x)
#endif

#define VEXA_CAPABILITY(name) VEXA_THREAD_ANNOTATION(capability(name))
#define VEXA_SCOPED_CAPABILITY VEXA_THREAD_ANNOTATION(scoped_lockable)
#define VEXA_GUARDED_BY(lock) VEXA_THREAD_ANNOTATION(guarded_by(lock))
#define VEXA_PT_GUARDED_BY(lock) VEXA_THREAD_ANNOTATION(pt_guarded_by(lock))
#define VEXA_REQUIRES(...) VEXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VEXA_ACQUIRE(...) VEXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VEXA_RELEASE(...) VEXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VEXA_TRY_ACQUIRE(...) VEXA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VEXA_EXCLUDES(...) VEXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VEXA_ASSERT_CAPABILITY(lock) VEXA_THREAD_ANNOTATION(assert_capability(lock))
#define VEXA_RETURN_CAPABILITY(lock) VEXA_THREAD_ANNOTATION(lock_returned(lock))
// Only on the few functions that implement a lock itself, each with its reason.
#define VEXA_NO_THREAD_SAFETY_ANALYSIS VEXA_THREAD_ANNOTATION(no_thread_safety_analysis)
