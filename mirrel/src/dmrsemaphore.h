// System V semaphore of the utility layer: the one-semaphore set that
// serialises the processes sharing a multi-process log file.
//
// The set is private to its owner (mode 0600). Every wait is bounded, so a
// holder that is stopped or hung costs each other process a bounded delay
// per take instead of freezing its logging, and a set that its creator left
// uninitialised (it died between creating and setting up the set) is removed
// and made anew instead of blocking every later open.
#pragma once

#include <cstdint>

#include "cxplatform.h"

// Key shared by every multi-process handler that sets no other key.
constexpr int CX_SEM_DEFAULT_KEY = 31821;  // 0x7C4D

// Upper bounds of the waits, in milliseconds.
struct CxSemWaits {
    int64_t takeMs;         // taking the semaphore
    int64_t stalledTakeMs;  // the same, once a take of that set timed out and
                            // until one succeeds again (the holder is stuck)
    int64_t initMs;         // for a new set's creator to initialise it
};

// Defaults: 10 s to take, 0.2 s while the holder is stuck, 2 s to initialise.
CxSemWaits CxSemGetWaits();
// Process-wide; meant to be set once, before logging starts (tests use short waits).
void CxSemSetWaits(const CxSemWaits& waits);

// Opens the one-semaphore set of key, creating and initialising it (value 1)
// when there is none. An existing set must belong to this user and hold one
// semaphore (else 'p'/EACCES or 'p'/EINVAL); a mode wider than 0600 is
// narrowed. NULL id: 'p'/EINVAL; *id is set only on success.
CxResult CxSemOpen(int* id, int key);
// Takes the semaphore (undone by the system if this process dies holding it).
// 'p'/ETIME when it could not be taken within the wait bound; 'p'/EIDRM or
// 'p'/EINVAL when the set is gone (open it again).
CxResult CxSemLock(int* id);
// Gives the semaphore back.
CxResult CxSemUnlock(int* id);
// Forgets the identifier (-1); the set itself stays in the system.
CxResult CxSemClose(int* id);
