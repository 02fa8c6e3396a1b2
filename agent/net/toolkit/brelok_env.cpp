/*
 * Brings the toolkit up and down as one unit and records the outcome in two globals, one for
 * status, version and CA dates, the other for the client certificate. Set-up loads the library,
 * makes the handles lock, sets up the key database, reads both certificates and builds the SSL
 * handles last, because they depend on all of that. A failed step unwinds what was made and leaves
 * status 0. A reload rebuilds the handles and can refresh the client certificate record, but
 * leaves hvtInfo alone. The getters copy from the records and never open the key database.
 */
#include "agent/net/toolkit/brelok_env.h"

#include <cstring>
#include <ctime>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/zor_time.h"
#include "agent/net/net_text.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/keystore_manager.h"
#include "agent/net/toolkit/ssl_manager.h"

// Zeroed at start, so a caller that asks before any set-up gets status 0, which is
// HVT_STATUS_NOT_WORKING.
HvtInfo hvtInfo{};
ClientCertInfo clientCertInfo{};

const char* const hvtStatusMessages[5] = {
    "The BRELOK status is unknown.",
    "The BRELOK is not installed or is not correctly working.",
    "The BRELOK is installed and is working correclty.",
    "The BRELOK is installed,but a reboot is needed to be working.",
    "The BRELOK is installed and is roking correctly, but the QAM CA certificate is not present.",
};

namespace {

constexpr const char* kExtractFailed = "Error during extracting of info from keystore...";

// A time as UTC text with "%c".
struct UtcText {
    // The text lives inside the object. A temporary in a trace argument lasts until the whole call
    // has finished, so its text pointer is good there but must not be kept afterwards.
    explicit UtcText(time_t t) { zorFormatUtcTime(text, sizeof text, "%c", t); }
    char text[64];
};

// Undoes a failed set-up in reverse order.
int failSetUp(const char* message, bool lockMade) {
    ZOR_ERROR(ZOR_COMP_NETWORK, "%s", message);
    // lockMade is false in one case, when making the lock was itself the step that failed. The
    // lock goes before the library, the reverse of how they were made.
    if (lockMade) closeSslHandlesLock();
    unloadBrelok();
    hvtInfo.status = HVT_STATUS_NOT_WORKING;
    return HVT_STATUS_NOT_WORKING;
}

void storeClientCert(ZorInt64 agentId, const char* organization, time_t start, time_t end) {
    // Set-up and reload both record through here. The dates are not judged, so an expired
    // certificate is stored as present too.
    clientCertInfo.present = 1;
    zornet::copyCut(clientCertInfo.organization, sizeof clientCertInfo.organization, organization);
    clientCertInfo.agentId = agentId;
    clientCertInfo.start = start;
    clientCertInfo.end = end;
}

}  // namespace

int initBrelokEnvironment(const char* toolkitDir, const char* dataDirectory, int fips) {
    hvtInfo = HvtInfo{};
    // Stays "-1" when the library cannot be loaded, since no real version is known then.
    zornet::copyCut(hvtInfo.version, sizeof hvtInfo.version, "-1");
    clientCertInfo = ClientCertInfo{};

    char version[ZOR_HVT_VERSION_SIZE];
    // Returns directly instead of through failSetUp: there is no lock to close yet, and the reset
    // above has already put the status at 0.
    if (loadBrelok(toolkitDir, version, sizeof version) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during loading of brelok libraries...");
        return HVT_STATUS_NOT_WORKING;
    }
    zornet::copyCut(hvtInfo.version, sizeof hvtInfo.version, version);
    if (initSslHandlesLock() != 0) return failSetUp("Cannot initialize SSL handles lock...", false);
    if (setupKeystore(dataDirectory) != 0) return failSetUp("Error during the setup of kesytore", true);

    // Nobody changes the key database while the environments are built from it.
    zor::KeystoreLock keystoreLock;
    if (!keystoreLock) return failSetUp("Error during the setup of kesytore", true);
    int caPresent = 0;
    time_t caStart = 0, caEnd = 0;
    if (extractServerCertificateInfo(&caPresent, &caStart, &caEnd) != 0) return failSetUp(kExtractFailed, true);
    // A missing CA certificate does not stop the set-up; it only turns the final status into 3
    // instead of 1.
    if (caPresent != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "VARQ CA certificate validity: start date=%s, expiration date=%s",
                      UtcText(caStart).text, UtcText(caEnd).text);
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "No VARQ CA certificate file in the keyring db");
    }
    hvtInfo.caStart = caStart;
    hvtInfo.caEnd = caEnd;

    int present = 0;
    ZorInt64 agentId = 0;
    char organization[ZOR_CERT_ORG_SIZE] = "";
    time_t start = 0, end = 0;
    // Only -2 ends the set-up. After any other result present decides, and as it starts at 0, an
    // untouched value counts as no certificate.
    if (extractClientCertificateInfo(&present, &agentId, organization, sizeof organization, &start, &end) == -2)
        return failSetUp(kExtractFailed, true);
    int useClientCert = 0;
    if (present == 1) {
        const time_t now = time(nullptr);
        if (now == static_cast<time_t>(-1)) return failSetUp("Cannot get current time (very strange)", true);
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "Current date is=%s, client certificate start date=%s, expiration date=%s",
                      UtcText(now).text, UtcText(start).text, UtcText(end).text);
        storeClientCert(agentId, organization, start, end);
        // Both ends of the range count as valid. With start 1000 and end 2000, 999 is too early,
        // 2000 still passes and 2001 is expired. Outside the range the set-up goes on with
        // useClientCert 0.
        if (now < start) {
            ZOR_ERROR(ZOR_COMP_CORE, "ERROR: the client certificate starts its validity in the future ...");
        } else if (now > end) {
            ZOR_ERROR(ZOR_COMP_CORE, "ERROR: the client certificate is expired !");
        } else {
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "The client certificate validity range is ok !");
            useClientCert = 1;
        }
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "No VARQ private certificate file in the keyring db");
    }
    if (setupSsl(getKeyRingFileName(), getStashFileName(), fips, useClientCert, ZOR_AGENT_CERT_LABEL) != 0)
        return failSetUp("Error during setup of SSL handles...", true);
    // The status leaves 0 only here, after the last step that can fail.
    hvtInfo.status = caPresent != 0 ? HVT_STATUS_WORKING : HVT_STATUS_NO_CA_CERT;
    return hvtInfo.status;
}

void closeBrelokEnvironment() {
    // The lock is made before the SSL handles, so a null lock means there are no handles to close.
    if (ssl_handles_lock != nullptr) {
        closeSsl();
        closeSslHandlesLock();
    }
    unloadBrelok();
    hvtInfo.status = HVT_STATUS_NOT_WORKING;
}

int reloadSslEnvironment() {
    // Held until the function returns, so the rebuild and the reread below work under one hold of
    // the lock.
    zor::KeystoreLock keystoreLock;
    if (!keystoreLock) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during reload of SSL handles...");
        return -1;
    }
    if (reloadSsl(getKeyRingFileName(), getStashFileName(), 1, ZOR_AGENT_CERT_LABEL) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during reload of SSL handles...");
        return -1;
    }
    int present = 0;
    ZorInt64 agentId = 0;
    char organization[ZOR_CERT_ORG_SIZE] = "";
    time_t start = 0, end = 0;
    // A -1 from here comes after the handles were rebuilt; the client certificate record then
    // keeps its earlier content.
    if (extractClientCertificateInfo(&present, &agentId, organization, sizeof organization, &start, &end) == -2) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "%s", kExtractFailed);
        return -1;
    }
    if (present == 1)
        storeClientCert(agentId, organization, start, end);
    else
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "No VARQ private certificate file in the keyring db -strange!");
    return 0;
}

int getBrelokInfo(int* status, char* version, size_t size, time_t* caStart, time_t* caEnd) {
    if (status != nullptr) *status = hvtInfo.status;
    zornet::copyCut(version, size, hvtInfo.version);
    if (caStart != nullptr) *caStart = hvtInfo.caStart;
    if (caEnd != nullptr) *caEnd = hvtInfo.caEnd;
    return hvtInfo.status;
}

int getBrelokStatus() { return hvtInfo.status; }

void getClientCertInfo(int* present, ZorInt64* agentId, char* organization, size_t size, time_t* start,
                       time_t* end) {
    if (present != nullptr) *present = clientCertInfo.present;
    if (agentId != nullptr) *agentId = clientCertInfo.agentId;
    zornet::copyCut(organization, size, clientCertInfo.organization);
    if (start != nullptr) *start = clientCertInfo.start;
    if (end != nullptr) *end = clientCertInfo.end;
}

const char* getHvtStatusMessage(int status) {
    // The table is shifted by one to make room for the unknown text: status 0 reads entry 1,
    // status 3 reads entry 4, and -1 or 4 falls back to entry 0.
    return status >= 0 && status <= 3 ? hvtStatusMessages[status + 1] : hvtStatusMessages[0];
}
