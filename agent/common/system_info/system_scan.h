// The machine's name for the agent's identity data: the host name, or, when
// none is set, the first IPv4 address of an interface outside 127/8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// 0 with the name (or address) in buffer, -1 when gethostname failed or the
// name does not fit, and no address was found.
int zor_get_hostname(char* buffer, size_t size);
// Copies the dotted IPv4 text into dest: 0, or -1 (dest zeroed) for a
// loopback address (127/8) or a text that does not fit.
int is_ip_ok(char* dest, size_t size, const char* dotted);

namespace zor {

// Where the host name and the interface addresses come from; tests put in
// their own. hostName behaves as gethostname; interfaceAddresses fills the
// dotted IPv4 addresses in interface order and returns 0, or -1.
struct HostNameSource {
    int (*hostName)(char* buffer, size_t size);
    int (*interfaceAddresses)(std::vector<std::string>& dotted);
};
// nullptr puts the system's back.
void setHostNameSource(const HostNameSource* source);

}  // namespace zor

// ---- Scan tasks ----
//
// A scan task is one scanner run (scan_util.h) followed by the hand-off of
// its result to the upload directory, from which the upload sends it. A
// hardware result is handed over only when it changed (its MD5 against the
// agent cache's hwScanChecksum) or when the sub-capacity configuration file
// changed; that file travels with every hardware result handed over.
//
// A result appears in uploadDir only whole: it is copied under a temporary
// name that neither the upload's renaming pass nor the upload picks, synced,
// and renamed to its result name, which never replaces a pending result (a
// clash takes the next free agent time, for the result and its sub-capacity
// copy alike).

// Results of runUBEtask.
inline constexpr int ZOR_SCAN_TASK_FAILED = 0;
inline constexpr int ZOR_SCAN_TASK_DONE = 1;         // handed over (types 4, 5: nothing to hand over)
inline constexpr int ZOR_SCAN_TASK_NOTHING_HANDED = 4;  // no configuration yet, or an unchanged hardware result

// The sub-capacity configuration file in confDir, and the name base of its
// copies in uploadDir.
inline constexpr const char* ZOR_SUBCAPACITY_FILE = "qamsubcapacity.cfg";
inline constexpr const char* ZOR_SUBCAPACITY_BASE = "qam_subcapacity_";

namespace zor {
class OwnerLock;
}
// Held by the upload for its whole run and by every hand-off into uploadDir,
// so that a hardware result and its sub-capacity copy reach the upload's
// renaming pass together, under one agent time.
extern zor::OwnerLock uploadDirLock;

// The temporary name of a result on its way into uploadDir: no type base and
// no "-.", so neither the renaming pass nor the upload ever picks it.
inline constexpr const char* ZOR_HANDOFF_TEMP_PREFIX = ".handoff.";

// One scan task of the type; force 1 hands an unchanged hardware result over
// as well. 1, 4 or 0.
int runUBEtask(int type, int force);
// The 2n uppercase hexadecimal digits of n bytes and a NUL into out (2n + 1
// bytes); n.
int hexdump(const unsigned char* bytes, char* out, int n);
