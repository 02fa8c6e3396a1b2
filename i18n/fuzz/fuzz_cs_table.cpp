// Fuzzes the table-file loader: the input is written as a table file (or an
// alias file) in a private directory and opened; a handle that opens is used
// for a conversion in every direction. An input whose first byte is odd is
// made a table first (at least 1760 bytes with the magic in place), so that
// most runs reach the header checks and the converters.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pov_cs.h"

namespace {

std::string dir;

void removeDir() {
    unlink((dir + "/TABLE").c_str());
    rmdir(dir.c_str());
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/fuzz_cs_table.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    atexit(removeDir);
    // Keeps the library's own initialisation away from the fuzzed directory.
    unsetenv("POVDIR");
    unsetenv("BINDIR");
    setenv("POV_CODESET", "utf-8", 1);
    pov_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::string path = dir + "/TABLE";
    if (size && (data[0] & 1)) {
        std::vector<uint8_t> image(data + 1, data + size);
        if (image.size() < 1760) image.resize(1760);
        std::memcpy(image.data() + 8, "ucv", 3);
        writeFile(path, image.data(), image.size());
    } else {
        writeFile(path, data, size);
    }
    pov_cs_t* cs = pov_cs_new(path.c_str());
    if (cs) {
        static const char sample[] = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\x80\xFF\x0E\x41\x42\x0F";
        char out[64];
        pov_wchar_t units[64];
        int n = static_cast<int>(sizeof sample - 1);
        pov_to_utf8(cs, sample, n, out, sizeof out);
        pov_from_utf8(cs, sample, n, out, sizeof out);
        int un = pov_to_ucs2(cs, sample, n, units, 64);
        pov_from_ucs2(cs, units, un, out, sizeof out);
        pov_cs_free(cs);
    }
    return 0;
}
