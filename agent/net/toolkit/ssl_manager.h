// The SSL manager: the toolkit's TLS environments from which every secure
// connection of the agent is opened (one in FIPS mode, one outside it, and
// the choice of the current one) and the peer id of the last server, handed
// to each new connection so that the toolkit can resume a cached session.
//
// All of it sits behind one readers-writer lock: held for reading only while
// a connection handle is opened, for writing while the environments are
// built, swapped or closed and while the peer id changes. The foundation's
// lock favours readers; readers hold it for a moment only, so a rebuild
// waits at most for the handles being opened at that moment. Environments
// are closed in the toolkit's delayed mode: a replaced environment lives on
// until the connections opened from it are closed. No other lock is taken
// while this one is held.
//
// Results: 0, or -1.
#pragma once

#include "agent/net/toolkit/hvt_ssl.h"

struct Rwl;

// Entries of each environment's V2 and V3 session-id caches.
inline constexpr int ZOR_SSL_SIDCACHE_SIZE = 8;

extern hvt_env_handle env_handle_fips;      // the environment in FIPS mode, or null
extern hvt_env_handle env_handle_not_fips;  // the environment outside FIPS mode, or null
extern hvt_env_handle current_env_handle;   // the one new connections come from, or null
extern char* peerId;                        // the cached peer id (owned, terminated), or null
extern int peerIdLen;                       // its length in bytes
extern Rwl* ssl_handles_lock;

int initSslHandlesLock();
void closeSslHandlesLock();

// Opens, configures and initialises one environment into *environment: the
// key database and stash files, the client certificate label when
// useClientCert is set, FIPS mode or the V3 cipher list, the I/O callbacks
// of the secure socket stream, session caches of 8. -1 with nothing left open.
int initSslHandle(hvt_env_handle* environment, const char* keyDbFile, const char* stashFile, int fips,
                  int useClientCert, const char* label);
// Builds the environments for the mode (the FIPS one always) and chooses the
// current one; an existing non-FIPS environment is kept.
int setupSsl(const char* keyDbFile, const char* stashFile, int fips, int useClientCert, const char* label);
// Builds new environments and swaps them in (after a certificate import);
// on a failure the old ones stay current.
int reloadSsl(const char* keyDbFile, const char* stashFile, int useClientCert, const char* label);
// Closes both environments and drops the peer id.
int closeSsl();
// A connection handle on the current environment (null, with 0, when there
// is none) and, when a peer id is cached, a copy for the caller to free and
// its length (else null and 0).
int getNewSslConnectionHandle(hvt_soc_handle* connection, char** peerIdCopy, int* peerIdLength);
// Caches a new peer id (a cached one of the same bytes is kept as it is).
int updatePeerId(const char* newPeerId, int length);

// Outside FIPS mode: the environment's V3 cipher list without the null
// suite "00" (the other codes in their order). 0 when nothing needs setting
// or the list was set; -1 when it cannot be read, has an odd length or
// cannot be set.
int setV3CipherSpecs(hvt_env_handle environment);
// Traces the V2, V3 and TLS V1 cipher settings of the environment.
void displayCipherSpecs(hvt_env_handle environment);
