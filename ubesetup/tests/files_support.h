// Helpers of the file-layer tests: archives made by Info-ZIP zip, read back
// with unzip, and small fixtures around the installer's globals.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "names.h"
#include "qamtest.h"

namespace filestest {

// Runs a program by absolute path (or "sh -c" for a pipeline) and insists on success.
inline std::string mustRun(const std::vector<std::string>& argv, const std::string& cwd = {},
                           const std::string& input = {}) {
    qamtest::RunOptions opts;
    opts.cwd = cwd;
    opts.input = input;
    qamtest::RunResult r = qamtest::run(argv, opts);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r.out;
}

inline std::string shell(const std::string& line, const std::string& cwd) {
    return mustRun({"/bin/sh", "-c", line}, cwd);
}

// The bytes unzip -p gives for one entry.
inline std::string unzipEntry(const std::string& zip, const std::string& name) {
    return mustRun({"/usr/bin/unzip", "-p", zip, name});
}

// Reads a whole entry in chunks of the given size; nullopt when the stream
// cannot be made or reports a defect.
inline std::optional<std::string> readEntry(const ZipFile& zip, const ZipEntry& entry, size_t chunk) {
    std::unique_ptr<InputStream> in = zip.getEntryStream(&entry);
    if (!in) return std::nullopt;
    std::string data;
    std::vector<unsigned char> buffer(chunk);
    for (;;) {
        long n = in->read(buffer.data(), chunk);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (static_cast<size_t>(n) > chunk) return std::nullopt;
        data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    if (in->available() != 0) return std::nullopt;
    return data;
}

// Deterministic sample contents: incompressible, text, and repetitive.
inline std::string noise(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

inline std::string lines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + " of the sample text\n";
    return s;
}

// Renames every entry of a zip file with zipnote: "/" is put in front, so an
// archive made of a relative tree carries absolute names.
inline void makeNamesAbsolute(const std::string& zip, const std::string& cwd) {
    shell("/usr/bin/zipnote '" + zip + "' | sed 's|^@ \\([^(].*\\)$|@ \\1\\n@=/\\1|' > notes.txt && "
          "/usr/bin/zipnote -w '" + zip + "' < notes.txt && rm notes.txt", cwd);
}

// Points logstream at a string for the life of the object.
class CapturedLog {
public:
    CapturedLog() : saved_(logstream) { logstream = &out_; }
    ~CapturedLog() { logstream = saved_; }
    std::string text() const { return out_.str(); }

private:
    std::ostream* saved_;
    std::ostringstream out_;
};

// Keeps a global's value and puts it back at the end of the test.
template <typename T>
class Restore {
public:
    explicit Restore(T& ref) : ref_(ref), saved_(ref) {}
    ~Restore() { ref_ = saved_; }

private:
    T& ref_;
    T saved_;
};

inline bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace filestest
