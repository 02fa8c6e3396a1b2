// The toolkit environment of a daemon that talks TLS to its server (security
// level 1 or 2): the toolkit loaded, the agent's key database set up, the
// TLS environments built, and what the communication control needs to know:
// whether the toolkit works, its version, the validity of the newest CA
// certificate and the agent's own client certificate.
//
// Set-up and close run on the thread that starts or stops the daemon; a
// reload (after a client certificate import) on the daemon thread that
// serves it. The records are written without a lock: they are read by the
// communication control's initialisation, after the set-up.
#pragma once

#include <cstddef>
#include <ctime>

#include "agent/common/utility/unix/linux/int64.h"

// Toolkit status values.
enum : int {
    HVT_STATUS_NOT_WORKING = 0,     // never set up, failed or closed
    HVT_STATUS_WORKING = 1,
    HVT_STATUS_RESTART_NEEDED = 2,  // installed, restart needed (names a message only)
    HVT_STATUS_NO_CA_CERT = 3,      // working, but no CA certificate in the key database
};

inline constexpr size_t ZOR_HVT_VERSION_SIZE = 256;
inline constexpr size_t ZOR_CERT_ORG_SIZE = 256;

struct HvtInfo {
    int status;
    char version[ZOR_HVT_VERSION_SIZE];
    time_t caStart;  // validity of the newest CA certificate, seconds since the epoch; 0 without one
    time_t caEnd;
};

struct ClientCertInfo {
    int present;  // 1 when the key database holds the agent's certificate, whatever its validity
    char organization[ZOR_CERT_ORG_SIZE];
    ZorInt64 agentId;  // the certificate's common name as a number
    time_t start;      // its validity, seconds since the epoch
    time_t end;
};

extern HvtInfo hvtInfo;
extern ClientCertInfo clientCertInfo;

// The status texts: [0] for an unknown value, then statuses 0 to 3.
extern const char* const hvtStatusMessages[5];

// Loads the toolkit from toolkitDir, sets up the key database under
// dataDirectory and builds the TLS environments (fips 1: FIPS mode).
// The new status: 1, 3, or 0 when anything failed (then everything done is
// undone).
int initBrelokEnvironment(const char* toolkitDir, const char* dataDirectory, int fips);
// Closes the TLS environments and their lock, unloads the toolkit, status 0.
// Harmless when nothing was set up.
void closeBrelokEnvironment();
// Rebuilds the TLS environments and rereads the client certificate. 0, or -1.
int reloadSslEnvironment();

// Copies from hvtInfo (the version cut to size - 1 and terminated); the status.
int getBrelokInfo(int* status, char* version, size_t size, time_t* caStart, time_t* caEnd);
int getBrelokStatus();
// Copies from clientCertInfo (the organisation cut to size - 1 and terminated).
void getClientCertInfo(int* present, ZorInt64* agentId, char* organization, size_t size, time_t* start,
                       time_t* end);
// The text of a status; the unknown text for any value but 0 to 3.
const char* getHvtStatusMessage(int status);
