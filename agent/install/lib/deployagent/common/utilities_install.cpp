/*
 * Builds agent identifiers, expands and decodes text values, copies files and runs the installed
 * agent program. createID takes node bytes from the host's address, or folds them from clock and
 * host name when there is none, then mixes in the time and a host name hash; decodeAgentID calls
 * it for each placeholder. Host name and clock are read through one shared source pointer, which
 * setIdSource swaps. Both copyFile forms meet in copyWithMode, which tries a busy target again.
 * startService and stopService find the program, run it and translate its exit code, which counts
 * only if the program ended by itself.
 */
#include "agent/install/lib/deployagent/common/utilities_install.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/install/lib/agent_dirs.h"

namespace {

constexpr int kNoIdMode = 2;  // SSL with client authentication: the server gives the id
constexpr size_t kNodeHostNameSize = 128;
// Has to match the 256 name bytes counted in ZOR_RANDOM_BLOCK_SIZE: fillRandomData copies a buffer
// of this size to offset 8 of the block, so raising it alone would write past the block's end.
constexpr size_t kHashHostNameSize = 256;
constexpr size_t kCopyBlock = 2048;
// The copy waits after each busy attempt except the last, so 40 attempts give up after about 39
// seconds.
constexpr int kCopyAttempts = 40;
constexpr size_t kProgramPathMax = 1023;
constexpr const char* kAgentProgram = "qamagent";
// Kept without its marks, because decodeAgentID looks for it both after '%' and between angle
// brackets.
constexpr const char* kPlaceholder = "AGENT_ID";

// Agent exit codes of "-g" and "-e" that the start and stop read.
constexpr int kStarted = 0;
constexpr int kAlreadyRunning = 12;
constexpr int kBrelokPrereq = 58;
constexpr int kCapacityInconsistent = 60;
constexpr int kStopped = 5;
constexpr int kNotRunning = 6;

int systemHostName(char* buffer, size_t size) { return ::gethostname(buffer, size); }
void systemTimeOfDay(struct timeval* now) { ::gettimeofday(now, nullptr); }

const zor::IdSource kSystemSource{systemHostName, systemTimeOfDay};
// Holds a borrowed pointer, so a source put in here must outlive its use. It is loaded anew for
// each reading: a swap while createID runs could mix the host of one source with the clock of
// another.
std::atomic<const zor::IdSource*> idSource{&kSystemSource};

// The host name into a zero-filled buffer of size bytes; false when it
// cannot be read.
bool hostName(char* buffer, size_t size) {
    std::memset(buffer, 0, size);
    // One byte less than the buffer, so a name cut off without a terminator still ends at the zero
    // in the last byte.
    if (idSource.load()->hostName(buffer, size - 1) != 0) {
        // A failed call may have written part of a name. fillRandomData ignores the result and
        // counts on zeros here.
        std::memset(buffer, 0, size);
        return false;
    }
    return true;
}

struct timeval timeOfDay() {
    struct timeval now {};
    idSource.load()->timeOfDay(&now);
    return now;
}

// Copies the source's bytes into the replacement file.
bool copyBytes(int from, int to) {
    char block[kCopyBlock];
    for (;;) {
        const ssize_t n = zor::readFull(from, block, sizeof block);
        if (n < 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Problem reading file");
            return false;
        }
        if (n == 0) return true;
        if (zor::writeFull(to, block, static_cast<size_t>(n)) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Write failed");
            return false;
        }
        // A short count is taken as the end of the file, which relies on readFull filling the
        // block whenever more bytes follow. 5000 bytes arrive as 2048, 2048 and 904; a file of
        // exactly 4096 needs a third read that gives 0.
        if (static_cast<size_t>(n) < sizeof block) return true;
    }
}

// A null mode means that the permission bits come from the source. Null paths return before the
// fail helper exists, because its message prints both of them.
int copyWithMode(const char* source, const char* target, const mode_t* mode) {
    if (source == nullptr || target == nullptr) return -1;
    auto fail = [&] {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error copying files: %s --> %s.", source, target);
        return -1;
    };
    zor::UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
    struct stat st;
    // fstat on the open descriptor describes the very file that is read, even if the path is
    // renamed meanwhile.
    if (!in || ::fstat(in.get(), &st) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "open failed on input file: %s (errno = %d)", source, errno);
        return fail();
    }
    zor::AtomicFileOptions options;
    // The copy never becomes writable by everyone, whatever the source was.
    options.mode = mode != nullptr ? *mode : (st.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH));
    options.keepExisting = false;
    // The copy goes into a new file that replaces the target only once it is
    // whole: a failed copy leaves the old target as it was. A target that is
    // busy is tried again a second later.
    for (int attempt = 1;; ++attempt) {
        zor::AtomicFile out;
        if (out.open(target, options) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "open failed on output file: %s", target);
            return fail();
        }
        // An earlier attempt has read the input to its end, so each one rewinds first; without
        // this a second attempt would commit an empty file.
        if (::lseek(in.get(), 0, SEEK_SET) != 0 || !copyBytes(in.get(), out.fd())) return fail();
        const int err = out.commit();
        if (err == 0) break;
        // Only a busy target is worth waiting for. Other errors, and a busy result on the last
        // attempt, end the copy at once.
        if ((err != EBUSY && err != ETXTBSY) || attempt == kCopyAttempts) return fail();
        oneSecondWait();
    }
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Copy %s in %s\n", source, target);
    return 0;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that isUpperHex accepted: '7' gives 7 and 'F' gives 15.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The installed agent program of installDir, when it is there (else traced
// with missingText).
bool agentProgram(const char* installDir, const char* missingText, std::string& program) {
    // The directory and the program name are joined as they are, so installDir must end with a
    // slash: "/opt/qam/" gives "/opt/qam/qamagent".
    program = std::string(installDir != nullptr ? installDir : "") + kAgentProgram;
    // A path over the length limit is treated like a missing program. missingText is a format
    // string and needs exactly one %s for the path.
    if (installDir == nullptr || program.size() > kProgramPathMax || checkPath(program.c_str()) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, missingText, program.c_str());
        return false;
    }
    return true;
}

// Runs the program with option and waits: true when it ended by itself,
// its exit value in *code. The directory comes from outside, so the program
// runs from an argument vector, never through a shell.
bool runAgent(const std::string& program, const char* option, int* code) {
    *code = -1;
    // Callers must look at the result before the code, as the code means something only when the
    // program ended by itself.
    return zor_system_args({program, option}, nullptr, ZOR_WAIT_PID, code) == 1;
}

}  // namespace

namespace zor {

void setIdSource(const IdSource* source) { idSource.store(source != nullptr ? source : &kSystemSource); }

}  // namespace zor

void fillRandomData(unsigned char block[ZOR_RANDOM_BLOCK_SIZE]) {
    std::memset(block, 0, ZOR_RANDOM_BLOCK_SIZE);
    const struct timeval now = timeOfDay();
    const uint32_t seconds = static_cast<uint32_t>(now.tv_sec);
    const uint32_t micros = static_cast<uint32_t>(now.tv_usec);
    std::memcpy(block, &seconds, 4);
    std::memcpy(block + 4, &micros, 4);
    char name[kHashHostNameSize];
    // The result can be ignored: on failure the buffer is all zeros and only the time fills the
    // block.
    hostName(name, sizeof name);
    std::memcpy(block + 8, name, sizeof name);
}

void createRandomID(unsigned char buf[4]) {
    unsigned char block[ZOR_RANDOM_BLOCK_SIZE];
    fillRandomData(block);
    std::memset(buf, 0, 4);
    // Byte i goes into buf[i % 4], so the 264 bytes fold in 66 rounds. Nothing here is drawn at
    // random: the same microsecond and host name give the same four bytes.
    for (size_t i = 0; i < ZOR_RANDOM_BLOCK_SIZE; ++i) buf[i % 4] ^= block[i];
}

void getNodeID(unsigned char node[4]) {
    ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "getNodeID: entry");
    bool found = false;
    char name[kNodeHostNameSize];
    if (!hostName(name, sizeof name)) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Unable to getting hostname - go on");
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
        if (rc != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Unable to getting address info: %s (%d) - errno %d  - go on",
                          ::gai_strerror(rc), rc, errno);
        } else {
            // Only the first address counts, so the node bytes depend on the order in which the
            // resolver lists them. The numeric text made from it serves the trace alone, and a
            // failed conversion just leaves it empty.
            const addrinfo* first = list;
            char host[NI_MAXHOST] = "";
            char service[NI_MAXSERV] = "";
            ::getnameinfo(first->ai_addr, first->ai_addrlen, host, sizeof host, service, sizeof service,
                          NI_NUMERICHOST | NI_NUMERICSERV);
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "The address is [%s]:%s with %s protocol ...",
                          static_cast<const char*>(host), static_cast<const char*>(service),
                          first->ai_family == AF_INET6 ? "IPv6" : "IPv4");
            if (first->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
                std::memcpy(node, &in->sin_addr.s_addr, 4);  // network order: a.b.c.d gives a, b, c, d
                found = true;
            } else if (first->ai_family == AF_INET6) {
                // Sixteen bytes shrink to four by adding every fourth one, modulo 256. For
                // fe80::1:2 the second node byte is 0x80 + 0x01 = 0x81.
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(first->ai_addr);
                const unsigned char* bytes = in6->sin6_addr.s6_addr;
                for (int k = 0; k < 4; ++k)
                    node[k] = static_cast<unsigned char>(bytes[k] + bytes[k + 4] + bytes[k + 8] + bytes[k + 12]);
                found = true;
            }
            ::freeaddrinfo(list);
        }
    }
    // Reached without a host name, without an address, or when the first address is neither IPv4
    // nor IPv6.
    if (!found) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "For some reason we couldn't get the host id. Get a random id now");
        createRandomID(node);
    }
    ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "getNodeID: exit");
}

int64_t createID(int mode) {
    if (mode == kNoIdMode) return 0;
    unsigned char node[4] = {};
    getNodeID(node);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Node id retrieved=%d.%d.%d.%d", int{node[0]}, int{node[1]}, int{node[2]},
                  int{node[3]});
    const struct timeval now = timeOfDay();
    // Milliseconds cut to 32 bits, of which the identifier takes the low 30.
    const uint32_t t = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                             static_cast<uint64_t>(now.tv_usec) / 1000);
    unsigned char hash[4] = {};
    char name[kHashHostNameSize];
    if (hostName(name, sizeof name)) {
        // Byte j sums the characters j, j + 4, j + 8 and so on, modulo 256. Characters beyond the
        // last full group of four are left out, and a name shorter than four gives a zero hash.
        const size_t q = std::strlen(name) / 4;
        for (size_t j = 0; j < 4; ++j) {
            unsigned sum = 0;
            for (size_t k = 0; k < q; ++k) sum += static_cast<unsigned char>(name[j + 4 * k]);
            hash[j] = static_cast<unsigned char>(sum);
        }
    } else {
        // The seed comes from the clock alone, so the same reading draws the same four bytes. Up
        // to 255 draws are skipped first.
        std::mt19937 draw(static_cast<uint32_t>(now.tv_sec) | static_cast<uint32_t>(now.tv_usec));
        draw.discard(draw() & 0xff);
        for (unsigned char& h : hash) h = static_cast<unsigned char>(draw() & 0xff);
    }
    // Low to high: two plain node bytes, two node bytes mixed with the hash, two time bytes mixed
    // with the hash, then 14 time bits. Bit 62 is set and bit 63 stays clear, so the number is
    // positive and always has nineteen digits.
    uint64_t id = uint64_t{node[0]} | uint64_t{node[1]} << 8 | uint64_t(node[2] ^ hash[0]) << 16 |
                  uint64_t(node[3] ^ hash[1]) << 24 | uint64_t((t & 0xff) ^ hash[2]) << 32 |
                  uint64_t(((t >> 8) & 0xff) ^ hash[3]) << 40 | uint64_t((t >> 16) & 0x3fff) << 48 | uint64_t{1} << 62;
    return static_cast<int64_t>(id);
}

int decodeAgentID(const char* text, char* buf, size_t size, int mode) {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "decodeAgentID()");
    if (text == nullptr || buf == nullptr) return 0;
    // Clearing first keeps the result terminated on every later return, even a failure: "ab%"
    // returns 0 and leaves "ab".
    if (size > 0) std::memset(buf, 0, size);
    if (text[0] == '\0') return 1;
    if (size == 0) return 0;
    const size_t room = size - 1;  // the terminating zero stays
    size_t used = 0;
    const size_t placeholder = std::strlen(kPlaceholder);
    for (const char* p = text; *p != '\0';) {
        if (*p == '<') {
            // Refused only when the bracketed name ends the text. Any other '<' is dropped while
            // '>' is copied, so "<12>" becomes "12>".
            if (std::strncmp(p + 1, kPlaceholder, placeholder) == 0 && std::strcmp(p + 1 + placeholder, ">") == 0) {
                ZOR_ERROR(ZOR_COMP_CORE, "invalid agentid value error: %s", p + 1);
                return 0;
            }
            ++p;  // dropped
            continue;
        }
        // Every sequence below writes at least one byte, so a full buffer ends the work here; the
        // digits of an identifier are measured separately.
        if (used == room) return 0;
        if (*p != '%') {
            buf[used++] = *p++;
            continue;
        }
        if (p[1] == '%') {
            buf[used++] = '%';
            p += 2;
        } else if (std::strncmp(p + 1, kPlaceholder, placeholder) == 0) {
            const int64_t id = createID(mode);
            if (id < 0) {
                ZOR_ERROR(ZOR_COMP_CORE, "error generating the agentid.");
                return 0;
            }
            char digits[ZOR_INT64_TEXT_SIZE];
            zorInt64toA(digits, id);
            const size_t n = std::strlen(digits);
            if (n > room - used) return 0;
            std::memcpy(buf + used, digits, n);
            used += n;
            // Steps over the mark and the name only; text that follows directly is copied, so
            // "%AGENT_ID-y" keeps its "-y".
            p += 1 + placeholder;
        } else {
            ZOR_ERROR(ZOR_COMP_CORE, "invalid agentid value error: %s", p + 1);
            return 0;
        }
    }
    return 1;
}

int copyFile(const char* source, const char* target) { return copyWithMode(source, target, nullptr); }

int copyFile(const char* source, const char* target, mode_t mode) { return copyWithMode(source, target, &mode); }

// A caught signal can end the sleep early; the copy loop then simply tries sooner.
void oneSecondWait() { ::sleep(1); }

// Decodes in one pass, so "%2525" gives "%25" and not "%". The write index never passes the read
// index, which makes working in place possible. After -1 the text may be half rewritten, as
// "a%2Fb%" becomes "a/bFb%", and must not be used.
int decodeContent(char* text) {
    if (text == nullptr) return -1;
    int changed = 0;
    size_t w = 0;
    for (size_t r = 0; text[r] != '\0';) {
        const unsigned char c = static_cast<unsigned char>(text[r]);
        // Raw bytes from 127 up are refused, yet an escape may produce 128 and above, so UTF-8
        // text has to come in escaped.
        if (c < 32 || c >= 127) return -1;
        if (c == '%') {
            // The second digit is read only if the first one is valid, so a text that ends in "%"
            // is not read past its zero.
            if (!isUpperHex(text[r + 1]) || !isUpperHex(text[r + 2])) return -1;
            const int value = hexValue(text[r + 1]) * 16 + hexValue(text[r + 2]);
            // A decoded control character or line end could start a new
            // setting in a file the value is written to.
            if (value < 32 || value == 127) return -1;
            text[w++] = static_cast<char>(value);
            r += 3;
            changed = 1;
        } else if (c == '+') {
            text[w++] = ' ';
            ++r;
            changed = 1;
        } else {
            text[w++] = static_cast<char>(c);
            ++r;
        }
    }
    text[w] = '\0';
    return changed;
}

int startService(const char* installDir) {
    std::string program;
    if (!agentProgram(installDir, "Warning: file %s is not present", program)) return 1;
    int code = -1;
    const bool ended = runAgent(program, "-g", &code);
    // Already running counts as success, so a repeated start is harmless to the caller.
    if (ended && (code == kStarted || code == kAlreadyRunning)) return 0;
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Agent controller: Executing qamagent -g command returned with code %d", code);
    if (ended && code == kBrelokPrereq) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error starting %s missing brelok prereq", program.c_str());
        return 3;
    }
    if (ended && code == kCapacityInconsistent) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error starting %s capacity inconsistent found", program.c_str());
        return 60;
    }
    ZOR_ERROR(ZOR_COMP_INSTALL, "Error starting %s", program.c_str());
    return 2;
}

int stopService(const char* installDir) {
    std::string program;
    if (!agentProgram(installDir, "File %s is not present: don't need to stop", program)) return 1;
    const std::string shown = "\"" + program + "\" -e";
    ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "Invoking command %s ", shown.c_str());
    int code = -1;
    const bool ended = runAgent(program, "-e", &code);
    // Exit code 0 is no success for "-e": only the two stop codes are, and every other ending
    // gives 2.
    if (ended && (code == kStopped || code == kNotRunning)) return 0;
    ZOR_ERROR(ZOR_COMP_INSTALL, "Error stopping %s", program.c_str());
    return 2;
}
