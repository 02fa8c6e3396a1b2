// Clang's thread-safety attributes, so that -Wthread-safety can check that
// what a lock guards is touched only with the lock held. They expand to
// nothing for other compilers.
//
// The agent's lock calls return 0 when the lock was taken, so they are
// "try" acquisitions whose success value is 0: a caller that tests the
// result is checked on both paths.
//
//   struct Queue { Mutex* lock; int size ZOR_GUARDED_BY(lock); };
//   if (lockMutex(q->lock) != 0) return 1;
//   q->size++;
//   unlockMutex(q->lock);
#pragma once

#if defined(__clang__)
#define ZOR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZOR_THREAD_ATTRIBUTE(x)
#endif

#define ZOR_CAPABILITY(name) ZOR_THREAD_ATTRIBUTE(capability(name))
#define ZOR_SCOPED_CAPABILITY ZOR_THREAD_ATTRIBUTE(scoped_lockable)
#define ZOR_GUARDED_BY(lock) ZOR_THREAD_ATTRIBUTE(guarded_by(lock))
#define ZOR_PT_GUARDED_BY(lock) ZOR_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define ZOR_REQUIRES(...) ZOR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ZOR_REQUIRES_SHARED(...) ZOR_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ZOR_EXCLUDES(...) ZOR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ZOR_ACQUIRE(...) ZOR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ZOR_TRY_ACQUIRE(...) ZOR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ZOR_TRY_ACQUIRE_SHARED(...) ZOR_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define ZOR_RELEASE(...) ZOR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ZOR_RELEASE_GENERIC(...) ZOR_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define ZOR_NO_THREAD_SAFETY_ANALYSIS ZOR_THREAD_ATTRIBUTE(no_thread_safety_analysis)
