// Fuzzes the catalogue reader with any file: open, look up every set and
// message it could name, convert, release and close.
//
// An input that starts with the magic is the file itself. Any other input
// is laid over a sound two-set catalogue (its bytes XORed in, the rest
// appended), so that most runs reach the set and message records.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pov_cs.h"
#include "pov_internal.h"
#include "pov_msg.h"

namespace {

template <typename Record>
void append(std::string& out, Record r) {
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
}

// Sets 1 and 3, two messages each: header, set records, then each set's
// message records and texts.
std::string soundCatalog() {
    std::string out;
    MCHeaderT h{};
    std::memcpy(h.magic, POV_CAT_MAGIC, 8);
    h.majorVer = 1;
    h.numSets = 2;
    h.firstSet = 28;
    append(out, *hton_MCHeaderT(&h));
    MCSetTDisk s1{1, 56, 84, 108, 8, 2, 0}, s3{3, 0, 116, 140, 9, 2, 0};
    append(out, *hton_MCSetTDisk(&s1));
    append(out, *hton_MCSetTDisk(&s3));
    MCMsgTDisk m[4] = {{1, 0, 0}, {2, 4, 0}, {1, 0, 0}, {5, 2, 0}};
    append(out, *hton_MCMsgTDisk(&m[0]));
    append(out, *hton_MCMsgTDisk(&m[1]));
    out.append("one\0two\0", 8);
    append(out, *hton_MCMsgTDisk(&m[2]));
    append(out, *hton_MCMsgTDisk(&m[3]));
    out.append("a\0caf\xc3\xa9\0", 9);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string sound = soundCatalog();
    std::string file(reinterpret_cast<const char*>(data), size);
    if (size < 8 || std::memcmp(data, POV_CAT_MAGIC, 8) != 0) {
        std::string laid = sound;
        for (size_t i = 0; i < size; ++i) {
            if (i < laid.size()) laid[i] = char(laid[i] ^ file[i]);
            else laid += file[i];
        }
        file = laid;
    }
    // The file lives in memory; its /proc path contains a '/', so it is
    // opened directly as a path.
    int fd = memfd_create("catalog", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, file.data(), file.size()) != ssize_t(file.size())) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    pov_cat_t cat = pov_catopen(path, 0, nullptr);
    if (cat) {
        static const char def[] = "default";
        for (int set = -1; set < 6; ++set)
            for (int id = 0; id < 7; ++id) {
                pov_catgets(cat, set, id, def, nullptr);
                pov_catgets(cat, set, id, def, utf8_cs);
                pov_catgets(cat, set, id, def, os_cs);
            }
        pov_cat_t again = pov_catopen(path, 0, nullptr);
        pov_catclose(again);
        pov_catclose_fully(cat);
    }
    close(fd);
    return 0;
}
