// What the server communication knows of the SSL toolkit: whether it works,
// its version, the validity of the newest CA certificate in the agent's key
// database, and the agent's own client certificate. The daemon's start fills
// the records when its security level needs the toolkit; communication
// control reads them when it starts.
#pragma once

#include <cstdint>

// The toolkit's status values.
enum BrelokStatus : int {
    BRELOK_NOT_WORKING = 0,   // never set up, failed or closed
    BRELOK_WORKING = 1,
    BRELOK_REBOOT_NEEDED = 2, // only names a message
    BRELOK_NO_CA_CERT = 3,    // working without a CA certificate in the key database
};

struct HvtInfo {
    int status;          // BrelokStatus
    char version[256];
    int caStart;         // validity of the newest CA certificate, seconds since the epoch; 0 without one
    int caEnd;
};

struct ClientCertInfo {
    int present;            // 1 when the key database holds the agent's certificate, whatever its validity
    char organization[256];
    int64_t agentId;        // the certificate's common name as a number
    int start;              // validity, seconds since the epoch
    int end;
};

extern HvtInfo hvtInfo;
extern ClientCertInfo clientCertInfo;

// Copies hvtInfo (the version cut to size - 1 characters); returns the status.
int getBrelokInfo(int* status, char* version, int size, int* caStart, int* caEnd);
// The status.
int getBrelokStatus();
// Copies clientCertInfo (the organisation cut to size - 1 characters).
void getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start, int* end);
