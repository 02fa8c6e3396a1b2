/*
 * Environment variables steer these helpers: they decide where a call is logged, which exit code
 * or signal follows, and how slowly a result is written. Rule lookups for exit code, signal and
 * delay all go through chosenValue, which matches the program name and optionally its first
 * argument. Files are written through raw descriptors and one retrying write loop, whereas reads
 * use streams. No state is kept between calls; the environment and the properties file are read
 * afresh on each use.
 */
#include "ube_common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>

namespace ube {

namespace {

std::string dirName(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A write may accept only part of the data, so the loop advances past what was taken and repeats.
// An interrupted call is retried; a return of zero counts as failure, which prevents endless
// looping.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

std::string componentHome() {
    char buf[4096];
    // readlink adds no terminator, so one byte is held back for the one stored below.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    // The first call strips the program name and the second its directory: /opt/ube/bin/ubecfg
    // becomes /opt/ube/bin, then /opt/ube.
    return dirName(dirName(buf));
}

void recordCall(const std::string& program, const std::vector<std::string>& args) {
    std::string path;
    if (const char* chosen = std::getenv("UBE_STANDIN_LOG"); chosen && *chosen) {
        path = chosen;
    } else {
        // The result of mkdir is ignored because the directory usually exists already; if it is
        // really unusable, the open below fails and the call goes unrecorded.
        std::string logs = componentHome() + "/logs";
        ::mkdir(logs.c_str(), 0755);
        path = logs + "/control.log";
    }
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    if (std::getenv("UBE_STANDIN_SHOW_LIBPATH")) {
        const char* libPath = std::getenv("LD_LIBRARY_PATH");
        line += std::string("\tLD_LIBRARY_PATH=") + (libPath ? libPath : "(unset)");
    }
    // The line is completed before the file is opened, so it is normally appended in one write and
    // concurrent programs do not mix their words.
    line += "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, line.data(), line.size());
    ::close(fd);
}

void recordScannerCall(const std::string& program, const std::vector<std::string>& args) {
    if (const char* chosen = std::getenv("UBE_STANDIN_LOG"); chosen && *chosen) recordCall(program, args);
}

std::string chosenValue(const char* variable, const std::string& program, const std::vector<std::string>& args) {
    const char* rules = std::getenv(variable);
    if (!rules) return "";
    std::stringstream ss(rules);
    std::string rule;
    // Rules are tried from left to right, so a specific one must precede a general one: with
    // "ubecfg:-shutdown=4,ubecfg=1", a shutdown yields "4" and other ubecfg calls yield "1". A
    // value cannot contain a comma, and entries without '=' are skipped.
    while (std::getline(ss, rule, ',')) {
        auto eq = rule.find('=');
        if (eq == std::string::npos) continue;
        std::string who = rule.substr(0, eq);
        std::string arg;
        if (auto colon = who.find(':'); colon != std::string::npos) {
            arg = who.substr(colon + 1);
            who.resize(colon);
        }
        if (who != program) continue;
        if (!arg.empty() && (args.empty() || args[0] != arg)) continue;
        return rule.substr(eq + 1);
    }
    return "";
}

int chosenExit(const std::string& program, const std::vector<std::string>& args, int fallback) {
    const std::string value = chosenValue("UBE_STANDIN_EXIT", program, args);
    // A rule with an empty value acts like no match, while a value that is not numeric gives 0
    // rather than the fallback.
    return value.empty() ? fallback : std::atoi(value.c_str());
}

void scannerStart(const std::string& program, char** argv) {
    std::vector<std::string> args;
    for (char** a = argv + 1; *a; ++a) args.emplace_back(*a);
    if (const char* dir = std::getenv("UBE_STANDIN_RECORD_DIR"); dir && *dir) {
        char cwd[4096] = "";
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        const char* libPath = std::getenv("LD_LIBRARY_PATH");
        std::string text = std::string("cwd=") + cwd + "\nLD_LIBRARY_PATH=" + (libPath ? libPath : "(unset)") + "\n";
        for (char** a = argv; *a; ++a) text += std::string("argv=") + *a + "\n";
        const std::string path = std::string(dir) + "/call-" + std::to_string(::getpid());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeAll(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    // Both records are written before the signal is raised, since a fatal one such as 9 would
    // leave no chance to do so afterwards.
    recordScannerCall(program, args);
    const std::string sig = chosenValue("UBE_STANDIN_SIGNAL", program, args);
    if (!sig.empty()) ::kill(::getpid(), std::atoi(sig.c_str()));
}

int slowWriteMs(const std::string& program, const std::vector<std::string>& args) {
    return std::atoi(chosenValue("UBE_STANDIN_SLOW", program, args).c_str());
}

bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& valued, Options& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-zip") {
            out.zip = true;
        } else if (!a.empty() && a[0] == '-') {
            bool known = false;
            for (const auto& v : valued) known = known || v == a;
            // The word after a valued option is taken as its value even if it starts with '-'. A
            // repeated option keeps its last value, and on failure the words parsed so far remain
            // in out.
            if (!known || i + 1 >= args.size()) return false;
            out.values[a] = args[++i];
        } else {
            out.positional.push_back(a);
        }
    }
    return true;
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    // Unsigned matters here: as negative chars, UTF-8 bytes from 0x80 up would pass the control
    // character test and turn into spaces.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters have no place in XML 1.0 text.
            if (c < 0x20 && c != '\t' && c != '\n') out += ' ';
            else out += char(c);
        }
    }
    return out;
}

namespace {

// The gzip form of bytes (header, deflate stream, trailer).
bool gzipBytes(const std::string& bytes, std::string& out) {
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib emit a gzip wrapper instead of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // The bound leaves room for the whole output, so a single deflate call with Z_FINISH can
    // complete the stream.
    out.resize(deflateBound(&z, bytes.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace

bool writeResult(const std::string& path, const std::string& bytes, bool gzip, int slowMs) {
    std::string data;
    if (gzip) {
        // Compression comes before the open, so its failure leaves an existing result file
        // untouched.
        if (!gzipBytes(bytes, data)) return false;
    } else {
        data = bytes;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    const int pieces = slowMs > 0 ? 20 : 1;
    // Adding 1 keeps the step above zero for data shorter than 20 bytes, where the loop would
    // otherwise never advance. For 1000 bytes the step is 51, giving 20 pieces; with slowMs at
    // 3000, each is followed by a 150 ms pause.
    const size_t step = data.size() / pieces + 1;
    for (size_t at = 0; ok && at < data.size(); at += step) {
        ok = writeAll(fd, data.data() + at, std::min(step, data.size() - at));
        if (slowMs > 0) ::usleep(static_cast<useconds_t>(slowMs) * 1000 / pieces);
    }
    // close comes first in the condition so the descriptor is released even after a failed write,
    // and its own error also counts as failure.
    return ::close(fd) == 0 && ok;
}

bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

std::string ubeProperty(const std::string& key) {
    std::ifstream in(componentHome() + "/config/Ube.properties");
    std::string line;
    while (std::getline(in, line)) {
        // Including '=' in the comparison stops a key from matching a longer one that begins with
        // it. The first matching line wins, and spaces are not trimmed.
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return "";
}

std::string utcNow() {
    char buf[32];
    time_t now = ::time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int usageError(const std::string& program, const std::string& text) {
    std::fprintf(stderr, "usage: %s %s\n", program.c_str(), text.c_str());
    return 2;
}

}  // namespace ube
