/*
 * Brings the service up in a fixed order and runs it to its end. startServiceCMD reads the FIPS
 * setting once and hands it to both crypto initialisations, lets isBrelokRequired decide whether
 * the toolkit is checked and opened, and enters serviceMain after these steps. The prerequisite
 * script runs as a child process whose output is copied to the trace before its exit status is
 * judged. A failed step ends the start with a code that tells the caller the kind of failure.
 */
#include "agent/main/service_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/trusted_file.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/main/agent_main.h"
#include "agent/main/unix/common/daemon.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/crypto_context.h"

time_t agent_startup_time = 0;

namespace {

constexpr size_t kReadPiece = 4096;

// The FIPS setting: 1, 0, or -1 when it is missing or not Y/y/N/n.
int fipsSetting() {
    char text[256];
    if (getConfigurationValue(ZOR_CONF_FIPS_ENABLED, text, sizeof text) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Fips enabled tag not found.");
        return -1;
    }
    // The whole value must match one letter: "Yes" ends in -1, which makes startServiceCMD give up
    // instead of choosing a mode.
    if (std::strcmp(text, "Y") == 0 || std::strcmp(text, "y") == 0) return 1;
    if (std::strcmp(text, "N") == 0 || std::strcmp(text, "n") == 0) return 0;
    ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Bad fips enabled tag value: %s", text);
    return -1;
}

// Traces the script's output line by line; a line longer than the kept
// limit is cut, and text after the last line end is dropped at the end.
void traceScriptOutput(int fd) {
    // Lives outside the read loop because a line may begin in one piece and end in a later one.
    std::string line;
    char piece[kReadPiece];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any data was read, so reading again loses nothing.
            if (errno == EINTR) continue;
            ZOR_ERROR(ZOR_COMP_START_STOP, "Error: error reading from stdout (errno: %d)", errno);
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[i] == '\n') {
                ZOR_TRACE_MAX(ZOR_COMP_START_STOP, "stdout: \"%s\"", line.c_str());
                line.clear();
            } else if (line.size() < ZOR_PRECHECK_LINE_SIZE - 1) {
                // Characters past the limit are still consumed, only not stored: a line of 1500
                // characters is traced as its first 1023, and the next line starts empty.
                line.push_back(piece[i]);
            }
        }
    }
}

}  // namespace

// The result is a code and not a truth value: 0 means the toolkit is needed, so callers must
// compare it and not test it with "if".
int isBrelokRequired() {
    char text[64];
    if (getConfigurationValue(ZOR_CONF_SECURITY_LEVEL, text, sizeof text) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error getting security level");
        return 1;
    }
    switch (std::atoi(text)) {
        case 1:
        case 2:
            return 0;
        case 0:
            return 21;
        default:
            ZOR_ERROR(ZOR_COMP_START_STOP, "main - The security level is not valid");
            return 1;
    }
}

int checkBrelokPrerequisites(const char* toolkitDir) {
    char path[ZOR_PRECHECK_PATH_SIZE];
    const int n = std::snprintf(path, sizeof path, "%s/%s", toolkitDir != nullptr ? toolkitDir : "",
                                ZOR_BRELOK_PRECHECK);
    // snprintf returns the length the full path would have, so 1024 or more means it was cut, and
    // a cut path could name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error: the path of %s does not fit", ZOR_BRELOK_PRECHECK);
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Executing check install script %s ...", path);
    // It runs as the agent's user before anything else: only a script that
    // nobody but root or that user could have changed.
    if (!zor::openTrustedFile(path, 0)) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error: %s is not a trusted program (errno: %d)", path, errno);
        return 1;
    }
    const char* const argv[] = {path, nullptr};
    int out = -1;
    ChildProcess child{};
    // Here 0 is the failure result, unlike most calls in this function.
    if (zor_popen(argv, nullptr, &out, &child, ZOR_WAIT_PID) == 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error: zor_popen failed to exec command %s", path);
        return 1;
    }
    // The output is read to its end before waiting for the script; a script that fills the pipe
    // would otherwise block while its parent waits for it to exit.
    if (out >= 0) traceScriptOutput(out);
    // Starts as a failure, so the script passes only if zor_pclose really stores a 0.
    int status = -1;
    zor_pclose(-1, out, &child, &status, ZOR_WAIT_PID);
    // A script ended by a signal counts as failed even when its status reads 0.
    if (status == 0 && child.killedBySignal == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Command returned 0, brelok prerequisites are OK!!");
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_START_STOP, "Error: command %s return code is not zero (rc=%d)", path, status);
    return 1;
}

int startServiceCMD(int notify) {
    agent_startup_time = std::time(nullptr);
    // Must precede the prerequisite check, which starts a child process.
    if (zor_system_init() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed the system initialization");
        return ZOR_START_FAILED;
    }
    const int fips = fipsSetting();
    if (fips < 0) return ZOR_START_FAILED;

    switch (isBrelokRequired()) {
        case 0:
            ZOR_TRACE_MIN(ZOR_COMP_START_STOP,
                          "startServiceCMD : Brelok is required, checking the Brelok prerequisites...");
            if (checkBrelokPrerequisites(brelokDir) != 0) {
                ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed Brelok prerequisites checking");
                return ZOR_START_BRELOK;
            }
            // Only HVT_STATUS_NOT_WORKING stops the start; other results let it go on.
            if (initBrelokEnvironment(brelokDir, baseDataDir, fips) == HVT_STATUS_NOT_WORKING) {
                ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed to initialize Brelok environment");
                return ZOR_START_FAILED;
            }
            break;
        case 21:
            ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "startServiceCMD : Brelok is not required");
            break;
        default:
            return ZOR_START_FAILED;
    }
    // Signed downloads are checked at every security level.
    if (initZorRSAContext(brelokDir, fips) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed to initialize RSA context... ");
        closeBrelokEnvironment();
        return ZOR_START_FAILED;
    }
    if (initUBEinfo() == 1) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Failure initialzing UBE information");
        return ZOR_START_UBE;
    }
    const int result = serviceMain(notify);
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "startServiceCMD : service main returned with exit code: %d", result);
    // Released in the reverse order of their initialisation, once serviceMain no longer uses them.
    disposeZorRSAContext();
    closeBrelokEnvironment();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Build level is: %s", ZOR_AGENT_VERSION);
    return result;
}
