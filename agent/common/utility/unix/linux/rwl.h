// A readers-writer lock that favours readers: any number of readers or one
// writer; readers wait only for an active writer (not for waiting ones), a
// writer's release wakes one waiting writer before any reader, readers are
// woken all together.
//
// Results: 0 done, 1 for a null or invalid lock or a mutex error.
#pragma once

#include <pthread.h>

#include "agent/common/utility/thread_annotations.h"

struct ZOR_CAPABILITY("rwlock") Rwl {
    pthread_mutex_t mutex;
    pthread_cond_t readersCond;
    pthread_cond_t writersCond;
    int valid;           // 1 once initialised
    int activeReaders;
    int writerActive;    // 0 or 1
    int waitingReaders;
    int waitingWriters;
};

// Creates a lock into *lock: 0, or 1 when memory or initialisation fails
// (nothing is created).
int initRwl(Rwl** lock);
// Destroys the lock and frees it (nobody may hold or wait for it): 0, or 1
// for a null or invalid lock.
int freeRwl(Rwl* lock);
// Waits while a writer holds the lock, then holds it for reading.
int readLock(Rwl* lock) ZOR_TRY_ACQUIRE_SHARED(0, lock);
// Waits while a writer or any reader holds the lock, then holds it for writing.
int writeLock(Rwl* lock) ZOR_TRY_ACQUIRE(0, lock);
// Gives up the caller's read or write hold.
int releaseLock(Rwl* lock) ZOR_RELEASE_GENERIC(lock);
