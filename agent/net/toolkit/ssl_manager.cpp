/*
 * Builds, swaps and closes the toolkit environments that connection handles are opened from, and
 * keeps the peer id handed out with those handles. Setup and reload both go through
 * buildEnvironment, which opens an environment, has configure set its attributes and initialise
 * it, and closes it again on failure. The globals are shared by all threads: setupSsl, reloadSsl,
 * closeSsl and updatePeerId change them under the write lock, and getNewSslConnectionHandle reads
 * them under the read lock. initSslHandlesLock has to run before these functions, and the toolkit
 * must be bound before an environment can be built.
 */
#include "agent/net/toolkit/ssl_manager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/linux/rwl.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/secure_socket.h"

hvt_env_handle env_handle_fips = nullptr;
hvt_env_handle env_handle_not_fips = nullptr;
// An alias of one of the two handles above and never closed through this name. Whoever closes the
// environment it points to must also repoint or clear it under the same write lock.
hvt_env_handle current_env_handle = nullptr;
char* peerId = nullptr;
int peerIdLen = 0;
Rwl* ssl_handles_lock = nullptr;

namespace {

// The suite code a list never keeps: TLS_NULL_WITH_NULL_NULL.
constexpr const char* kNullSuite = "00";

// The code of the toolkit call that failed last on this thread, for the
// texts of the environment builds.
thread_local int lastFailure = HVT_OK;

// The text function is itself a bound toolkit pointer, so it is null while no toolkit is loaded,
// and errors can be traced in that state too.
const char* errorText(int rc) { return brelok::hvt_strerror != nullptr ? brelok::hvt_strerror(rc) : "no toolkit"; }

// True when the toolkit call succeeded; else the failure is traced.
bool succeeded(int rc, const char* what) {
    // Success leaves lastFailure alone, so it keeps the code of an earlier failure;
    // buildEnvironment resets it at its start for that reason.
    if (rc == HVT_OK) return true;
    lastFailure = rc;
    ZOR_ERROR(ZOR_COMP_NETWORK, "%s failed: %s", what, errorText(rc));
    return false;
}

// Takes the address of the handle so that it ends up null even when the toolkit reports an error;
// no caller can then use or close the handle a second time. A null handle is a no-op, which lets
// closeSsl call this for environments that were never built.
void closeEnvironment(hvt_env_handle* env) {
    if (*env == nullptr) return;
    const int rc = brelok::hvt_environment_close(env);
    if (rc != HVT_OK) ZOR_ERROR(ZOR_COMP_NETWORK, "hvt_environment_close failed: %s", errorText(rc));
    *env = nullptr;
}

// Pointer and length change together, because getNewSslConnectionHandle copies peerIdLen + 1 bytes
// from peerId. The caller holds the write lock.
void dropPeerId() {
    std::free(peerId);
    peerId = nullptr;
    peerIdLen = 0;
}

// The attributes of steps 2 to 9 on an opened environment.
bool configure(hvt_env_handle env, const char* keyDbFile, const char* stashFile, int fips, int useClientCert,
               const char* label) {
    // Delayed close is what lets reloadSsl close an environment while connections opened from it
    // are still in use.
    if (!succeeded(brelok::hvt_attribute_set_enum(env, HVT_ENVIRONMENT_CLOSE_OPTIONS, HVT_DELAYED_ENVIRONMENT_CLOSE),
                   "Setting the delayed close") ||
        !succeeded(brelok::hvt_attribute_set_buffer(env, HVT_KEYRING_FILE, keyDbFile, 0), "Setting the key database"))
        return false;
    // Without a client certificate the label is never passed on, so it may be null then;
    // buildEnvironment has already refused a null label for the other case.
    if (useClientCert != 0 &&
        !succeeded(brelok::hvt_attribute_set_buffer(env, HVT_KEYRING_LABEL, label, 0), "Setting the certificate label"))
        return false;
    if (!succeeded(brelok::hvt_attribute_set_buffer(env, HVT_KEYRING_STASH_FILE, stashFile, 0),
                   "Setting the stash file"))
        return false;
    // Only the exact value 1 selects FIPS mode; any other value takes the branch that edits the V3
    // cipher list.
    if (fips == 1) {
        if (!succeeded(brelok::hvt_attribute_set_enum(env, HVT_CRYPTO_LIBRARY, HVT_CRYPTO_YRM),
                       "Setting the crypto library") ||
            !succeeded(brelok::hvt_attribute_set_enum(env, HVT_FIPS_MODE_PROCESSING, HVT_FIPS_MODE_ON),
                       "Setting the FIPS mode") ||
            !succeeded(brelok::hvt_attribute_set_enum(env, HVT_DES_ALGORITHMS, HVT_ALGORITHMS_OFF),
                       "Setting the DES algorithms off"))
            return false;
    } else if (setV3CipherSpecs(env) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Setting of the V3 cipher specs failed...");
        return false;
    }
    // The toolkit does its socket reads and writes through these two functions, so its traffic
    // runs over the agent's own stream; the two null members are left unused.
    const hvt_iocallback callbacks{receive_callback, send_callback, {nullptr, nullptr}};
    // The chain stops at the first failure, and initialisation comes last, after every attribute
    // has been set.
    return succeeded(brelok::hvt_attribute_set_callback(env, HVT_IO_CALLBACK, &callbacks), "Setting the I/O callbacks") &&
           succeeded(brelok::hvt_attribute_set_numeric_value(env, HVT_V2_SIDCACHE_SIZE, ZOR_SSL_SIDCACHE_SIZE),
                     "Setting the V2 session cache size") &&
           succeeded(brelok::hvt_attribute_set_numeric_value(env, HVT_V3_SIDCACHE_SIZE, ZOR_SSL_SIDCACHE_SIZE),
                     "Setting the V3 session cache size") &&
           succeeded(brelok::hvt_environment_init(env), "hvt_environment_init");
}

// Only traces: a missing certificate or a failed read does not make buildEnvironment fail, since
// the environment is already initialised at this point.
void traceLocalCertificate(hvt_env_handle env) {
    const hvt_cert_data_elem* elements = nullptr;
    int count = 0;
    const int rc = brelok::hvt_attribute_get_cert_info(env, HVT_LOCAL_CERT_INFO, &elements, &count);
    if (rc == HVT_ERR_NO_CERTIFICATE) {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "There is no client certificate");
        return;
    }
    if (!succeeded(rc, "Reading the client certificate")) return;
    const struct {
        hvt_cert_data_id id;
        const char* name;
    } names[] = {{HVT_CERT_COMMON_NAME, "Common name"},   {HVT_CERT_COUNTRY, "Country"},
                 {HVT_CERT_ORGANIZATION, "Organization"}, {HVT_CERT_ORG_UNIT, "Organizational unit"},
                 {HVT_CERT_NOT_BEFORE, "Start date"},     {HVT_CERT_NOT_AFTER, "End date"}};
    // The outer loop runs over the names, so the trace has a fixed order whatever order the
    // toolkit lists the elements in. Each value is copied by its length into a string, so the
    // element's data need not be terminated.
    for (const auto& n : names)
        for (int i = 0; i < count; ++i)
            if (elements[i].id == n.id && elements[i].data != nullptr && elements[i].length >= 0)
                ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Client certificate %s: %s", n.name,
                              std::string(elements[i].data, static_cast<size_t>(elements[i].length)).c_str());
}

// Opens and builds one environment into *environment (null on a failure,
// whose toolkit code is lastFailure).
int buildEnvironment(hvt_env_handle* environment, const char* keyDbFile, const char* stashFile, int fips,
                     int useClientCert, const char* label) {
    *environment = nullptr;
    // Preset for the argument checks below, which fail without any toolkit call; otherwise the
    // caller would trace the code of some older failure.
    lastFailure = HVT_ERR_NULL_PARAMETER;
    // A null entry point means the toolkit is not loaded.
    if (brelok::hvt_environment_open == nullptr || keyDbFile == nullptr || stashFile == nullptr ||
        (useClientCert != 0 && label == nullptr))
        return -1;
    hvt_env_handle env = nullptr;
    if (!succeeded(brelok::hvt_environment_open(&env), "hvt_environment_open")) return -1;
    // closeEnvironment does not touch lastFailure, so the code recorded by the failed step is
    // still there for the caller's message.
    if (!configure(env, keyDbFile, stashFile, fips, useClientCert, label)) {
        closeEnvironment(&env);
        return -1;
    }
    displayCipherSpecs(env);
    traceLocalCertificate(env);
    *environment = env;
    return 0;
}

}  // namespace

// Must succeed before any function here that takes the lock, as none of them checks the pointer
// for null.
int initSslHandlesLock() { return initRwl(&ssl_handles_lock) == 0 ? 0 : -1; }

// To be called once no other thread can use the lock any more. The pointer is cleared, so a second
// call does nothing.
void closeSslHandlesLock() {
    if (ssl_handles_lock != nullptr) freeRwl(ssl_handles_lock);
    ssl_handles_lock = nullptr;
}

// Takes no lock: the result goes to the caller's variable, and the caller then owns the
// environment. Passing the address of one of the globals would need the write lock.
int initSslHandle(hvt_env_handle* environment, const char* keyDbFile, const char* stashFile, int fips,
                  int useClientCert, const char* label) {
    if (environment == nullptr) return -1;
    return buildEnvironment(environment, keyDbFile, stashFile, fips, useClientCert, label);
}

// Reads the list the toolkit reports for the environment, copies it code by code and writes the
// result back. A suite code is two characters: "350005" is 35, 00, 05 and becomes "3505".
int setV3CipherSpecs(hvt_env_handle environment) {
    hvt_enum_value v3 = HVT_ENUM_INVALID;
    const char* specs = nullptr;
    int length = 0;
    if (!succeeded(brelok::hvt_attribute_get_enum(environment, HVT_CIPHER_V3, &v3), "Reading HVT_CIPHER_V3") ||
        !succeeded(brelok::hvt_attribute_get_buffer(environment, HVT_V3_CIPHER_SPECS, &specs, &length),
                   "Reading HVT_V3_CIPHER_SPECS"))
        return -1;
    // With V3 off or an empty list there is nothing to filter, which counts as success, so
    // configure goes on.
    if (v3 != HVT_PROTOCOL_ENABLE || specs == nullptr || length == 0) {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "No V3 cipher specs will be used.");
        return 0;
    }
    // Two characters per code means an even length; with 5 characters the last step of the loop
    // would read one past the end.
    if (length % 2 != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Strange case - wrong ciphersuites encoding! String size=%d", length);
        return -1;
    }
    std::string kept;
    // Stepping by whole codes matters: "300A" contains "00" in its middle, but its codes are 30
    // and 0A, and both are kept. A plain text search would damage them.
    for (int i = 0; i < length; i += 2)
        if (std::strncmp(specs + i, kNullSuite, 2) != 0) kept.append(specs + i, 2);
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "V3 cipher specs: %s", kept.c_str());
    const int rc = kept.empty() ? brelok::hvt_attribute_set_buffer(environment, HVT_V3_CIPHER_SPECS, "", 0)
                                : brelok::hvt_attribute_set_buffer(environment, HVT_V3_CIPHER_SPECS, kept.c_str(),
                                                                   static_cast<int>(kept.size()));
    if (rc != HVT_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Setting of HVT_V3_CIPHER_SPECS to %s failed", kept.c_str());
        return -1;
    }
    return 0;
}

// Failures are traced and otherwise ignored, so this never affects the building of an environment.
// The variables are set afresh for each protocol, so a failed read does not show the previous
// protocol's values.
void displayCipherSpecs(hvt_env_handle environment) {
    const struct {
        const char* name;
        hvt_enum_id enabled;
        hvt_buf_id specs;
        hvt_num_id timeout;  // 0: none
    } protocols[] = {{"V2", HVT_CIPHER_V2, HVT_V2_CIPHER_SPECS, HVT_V2_SESSION_TIMEOUT},
                     {"V3", HVT_CIPHER_V3, HVT_V3_CIPHER_SPECS, HVT_V3_SESSION_TIMEOUT},
                     {"TLSV1", HVT_PROTOCOL_TLSV1, HVT_TLS_CIPHER_SPECS, static_cast<hvt_num_id>(0)}};
    for (const auto& p : protocols) {
        // The starting value is not HVT_PROTOCOL_ENABLE, so it prints as "off".
        hvt_enum_value on = HVT_ENUM_INVALID;
        const char* specs = nullptr;
        int length = 0;
        int timeout = 0;
        int rc = brelok::hvt_attribute_get_enum(environment, p.enabled, &on);
        if (rc != HVT_OK) ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%s: cannot read the protocol state: %s", p.name, errorText(rc));
        rc = brelok::hvt_attribute_get_buffer(environment, p.specs, &specs, &length);
        if (rc != HVT_OK) ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%s: cannot read the cipher specs: %s", p.name, errorText(rc));
        // The TLSV1 row has no time-out attribute; its line shows the initial 0.
        if (p.timeout != 0) {
            rc = brelok::hvt_attribute_get_numeric_value(environment, p.timeout, &timeout);
            if (rc != HVT_OK)
                ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%s: cannot read the session time-out: %s", p.name, errorText(rc));
        }
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%s protocol %s, cipher specs (%s), session time-out %d", p.name,
                      on == HVT_PROTOCOL_ENABLE ? "on" : "off", specs != nullptr ? specs : "", timeout);
    }
}

int setupSsl(const char* keyDbFile, const char* stashFile, int fips, int useClientCert, const char* label) {
    if (writeLock(ssl_handles_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    int result = 0;
    // The FIPS environment is built outside FIPS mode too: it starts the
    // crypto library inside the toolkit.
    if (env_handle_fips == nullptr && buildEnvironment(&env_handle_fips, keyDbFile, stashFile, 1, useClientCert, label) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error initializing FIPS ssl handle, rc=%s", errorText(lastFailure));
        result = -1;
    } else if (fips == 1) {
        current_env_handle = env_handle_fips;
    } else if (env_handle_not_fips == nullptr) {
        if (buildEnvironment(&env_handle_not_fips, keyDbFile, stashFile, 0, useClientCert, label) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Error initializing NOT FIPS ssl handle, rc=%s", errorText(lastFailure));
            // This comparison has to come before the close, which nulls env_handle_fips. Done
            // afterwards it would miss the match and leave current_env_handle pointing at a closed
            // environment.
            if (current_env_handle == env_handle_fips) current_env_handle = nullptr;
            // The FIPS environment goes too, so a failed setup outside FIPS mode leaves neither
            // environment and the next setupSsl builds both again.
            closeEnvironment(&env_handle_fips);
            result = -1;
        } else {
            current_env_handle = env_handle_not_fips;
        }
    }
    releaseLock(ssl_handles_lock);
    return result;
}

int reloadSsl(const char* keyDbFile, const char* stashFile, int useClientCert, const char* label) {
    if (writeLock(ssl_handles_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    int result = 0;
    // The new environments are built into locals and the globals are touched only when all builds
    // have succeeded; that is how a failure keeps the old ones current.
    hvt_env_handle newFips = nullptr;
    hvt_env_handle newNotFips = nullptr;
    if (buildEnvironment(&newFips, keyDbFile, stashFile, 1, useClientCert, label) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error initializing FIPS ssl handle, rc=%s", errorText(lastFailure));
        result = -1;
    } else if (env_handle_not_fips != nullptr &&
               buildEnvironment(&newNotFips, keyDbFile, stashFile, 0, useClientCert, label) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error initializing NOT FIPS ssl handle, rc=%s", errorText(lastFailure));
        // The first build succeeded but will not be used; without this close its handle would be
        // lost.
        closeEnvironment(&newFips);
        result = -1;
    } else {
        // Connections opened from the old environments keep them until they close.
        closeEnvironment(&env_handle_fips);
        env_handle_fips = newFips;
        if (env_handle_not_fips != nullptr) {
            closeEnvironment(&env_handle_not_fips);
            env_handle_not_fips = newNotFips;
            current_env_handle = env_handle_not_fips;
        } else {
            current_env_handle = env_handle_fips;
        }
        // The peer id serves to resume sessions cached in an environment, and the new environments
        // start with caches of their own.
        dropPeerId();
    }
    releaseLock(ssl_handles_lock);
    return result;
}

int closeSsl() {
    if (writeLock(ssl_handles_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    closeEnvironment(&env_handle_not_fips);
    closeEnvironment(&env_handle_fips);
    // Cleared with the environments, so getNewSslConnectionHandle finds no environment instead of
    // a closed one. The lock stays usable, and setupSsl may follow.
    current_env_handle = nullptr;
    dropPeerId();
    releaseLock(ssl_handles_lock);
    return 0;
}

// The outputs are reset first, so they hold null and 0 on every later path that does not fill
// them. Since 0 is also returned without an environment, the caller has to test *connection as
// well as the result.
int getNewSslConnectionHandle(hvt_soc_handle* connection, char** peerIdCopy, int* peerIdLength) {
    if (connection == nullptr || peerIdCopy == nullptr || peerIdLength == nullptr) return -1;
    *connection = nullptr;
    *peerIdCopy = nullptr;
    *peerIdLength = 0;
    // Held across the open and the copy: a writer could otherwise close the environment or free
    // peerId between the check and the use.
    if (readLock(ssl_handles_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error getting read lock on the SSL handles...");
        return -1;
    }
    int result = 0;
    if (current_env_handle == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error: handles not initialized...");
    } else if (const int rc = brelok::hvt_secure_soc_open(current_env_handle, connection); rc != HVT_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvt_secure_soc_open failed: %s", errorText(rc));
        *connection = nullptr;
        result = -1;
    } else if (peerId != nullptr) {
        *peerIdCopy = static_cast<char*>(std::malloc(static_cast<size_t>(peerIdLen) + 1));
        // When memory runs out the connection is still returned with 0, only without a peer id.
        // The copy includes the terminator that updatePeerId puts after the bytes.
        if (*peerIdCopy != nullptr) {
            std::memcpy(*peerIdCopy, peerId, static_cast<size_t>(peerIdLen) + 1);
            *peerIdLength = peerIdLen;
        }
    }
    releaseLock(ssl_handles_lock);
    return result;
}

// The id is handled as bytes with a length, so it may contain zeros; a length of 0 is accepted and
// caches an empty id.
int updatePeerId(const char* newPeerId, int length) {
    if (newPeerId == nullptr || length < 0) return -1;
    if (writeLock(ssl_handles_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    int result = 0;
    // The lengths are compared first, so memcmp never reads beyond the cached id.
    if (peerId != nullptr && peerIdLen == length && std::memcmp(peerId, newPeerId, static_cast<size_t>(length)) == 0) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Cached peer id alreay updated - Releasing write lock on the SSL handles ...");
    } else if (char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)); copy == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot do malloc (strange)...");
        result = -1;
    } else {
        // The new copy is complete before the old id is freed, so a failed allocation leaves the
        // cached id and its length as they were.
        std::memcpy(copy, newPeerId, static_cast<size_t>(length));
        copy[length] = '\0';
        std::free(peerId);
        peerId = copy;
        peerIdLen = length;
    }
    releaseLock(ssl_handles_lock);
    return result;
}
