// Code-set handles: name normalisation, the table-file search path, alias
// files, loading and checking a table image, and the handle life cycle.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "pov_internal.h"

namespace {

constexpr uint32_t kMinTableSize = 1760;
constexpr size_t kMaxPath = 253;        // directory and name of a candidate
constexpr size_t kMaxAliasPath = 254;   // a path rebuilt from an alias file
constexpr int kMaxOpens = 5;            // a table and at most four alias links

// Writes head (its first headLength bytes) and tail into out, cut to fit
// capacity − 1 bytes and a NUL.
void joinCut(char* out, size_t capacity, const char* head, size_t headLength, const char* tail) {
    size_t h = std::min(headLength, capacity - 1);
    std::memmove(out, head, h);
    size_t t = std::min(std::strlen(tail), capacity - 1 - h);
    std::memmove(out + h, tail, t);
    out[h + t] = 0;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Image = std::unique_ptr<unsigned char, FreeDeleter>;

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool hasMagic(const unsigned char* image, uint32_t size) {
    return size >= kMinTableSize && std::memcmp(image + 8, "ucv", 3) == 0;
}

// The kind a table image gives its handle.
uint16_t kindOf(const unsigned char* table) {
    if (le16(table + 50) == 0x1100) return POV_KIND_EBCDIC_SBCS;
    return static_cast<uint16_t>(le16(table + 48));
}

// Reads a whole regular file into memory. The open does not block on a FIFO
// and anything but a regular file is refused, so a stray name cannot hang
// or feed the loader endlessly.
Image readWhole(const char* path, uint32_t* size) {
    Fd f(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0) return nullptr;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT_MAX)
        return nullptr;
    size_t want = static_cast<size_t>(st.st_size);
    Image image(static_cast<unsigned char*>(std::malloc(want)));
    if (!image) return nullptr;
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(f.fd, image.get() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        got += static_cast<size_t>(n);
    }
    *size = static_cast<uint32_t>(want);
    return image;
}

// The file name an alias file names: its text converted from UTF-8 into the
// default code set (at most 32 bytes) without white space and control
// characters. Empty when it names nothing usable: the alias must be a plain
// name in the alias file's own directory.
void aliasName(const unsigned char* image, uint32_t size, char* name) {
    char text[32];
    int n = pov_from_utf8(nullptr, reinterpret_cast<const char*>(image), static_cast<int>(size), text,
                          sizeof text);
    int k = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isspace(c) && !std::iscntrl(c)) name[k++] = text[i];
    }
    name[k] = 0;
    if (std::strchr(name, '/') || !std::strcmp(name, ".") || !std::strcmp(name, "..")) name[0] = 0;
}

}  // namespace

bool pov_table_valid(const unsigned char* table, uint32_t size) {
    if (!table || !hasMagic(table, size)) return false;
    int32_t mapping = static_cast<int32_t>(le32(table));
    if (mapping < 0 || static_cast<uint32_t>(mapping) > size) return false;
    if (kindOf(table) != POV_KIND_GB18030) return true;
    uint64_t ext = le16(table + 38);
    uint64_t lists = ext + 32;   // every start counts 16-bit units from here
    if (lists > size) return false;
    for (int field : {0, 4, 8, 16, 20, 24}) {
        int32_t start = static_cast<int32_t>(le32(table + ext + field));
        if (start < 0 || lists + 2 * static_cast<uint64_t>(start) > size) return false;
    }
    return true;
}

namespace pov_internal {

int get_alias(char*, int) { return 1; }

int get_cs_name(const char*, char* buffer, int size) {
    if (size <= 0) return 1;
    setlocale(LC_ALL, "");
    const char* name = nl_langinfo(CODESET);
    if (!name || !*name) name = "ISO88591";
    std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
    return 0;
}

int get_table_name(const char* name, char* buffer, int size) {
    if (size <= 0) return 1;
    char upper[128];
    auto upcase = [&upper](const char* from) {
        size_t n = 0;
        for (; from[n] && n < sizeof upper - 1; n++)
            upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(from[n])));
        upper[n] = 0;
    };
    upcase(name ? name : "");
    if (!std::strcmp(upper, "DOS") || !std::strcmp(upper, "WIN") || !std::strcmp(upper, "OS")) {
        char os[128];
        get_cs_name(nullptr, os, sizeof os);
        upcase(os);
    }
    const char* s = std::strncmp(upper, "VUQ", 3) == 0 ? upper + 3 : upper;
    int out = 0;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if ((std::isupper(c) || std::islower(c) || std::isdigit(c)) && out < size - 1) buffer[out++] = *s;
    }
    buffer[out] = 0;
    get_alias(buffer, size);
    return 0;
}

unsigned char* load_table(const char* directory, const char* name, uint32_t* size) {
    if (std::strlen(directory) + std::strlen(name) > kMaxPath) return nullptr;
    char path[kMaxAliasPath + 1];
    joinCut(path, sizeof path, directory, std::strlen(directory), name);
    for (int opens = 0; opens < kMaxOpens; opens++) {
        uint32_t length = 0;
        Image image = readWhole(path, &length);
        if (!image) return nullptr;
        if (hasMagic(image.get(), length)) {
            // A corrupt table fails this candidate rather than being used.
            if (!pov_table_valid(image.get(), length)) return nullptr;
            *size = length;
            return image.release();
        }
        char alias[33];
        aliasName(image.get(), length, alias);
        if (!alias[0]) return nullptr;
        const char* slash = std::strrchr(path, '/');
        joinCut(path, sizeof path, path, slash ? static_cast<size_t>(slash - path + 1) : 0, alias);
    }
    return nullptr;
}

unsigned char* get_table(const char* name, uint32_t* size) {
    char dir[512];
    unsigned char* table = nullptr;
    const char* povdir = getenv("POVDIR");
    size_t povLength = povdir ? std::strlen(povdir) : 0;
    if (povLength && povLength <= 244) {
        std::snprintf(dir, sizeof dir, "%s/codeset/", povdir);
        if ((table = load_table(dir, name, size))) return table;
    }
    if (povLength && povLength <= 252) {
        std::snprintf(dir, sizeof dir, "%s/", povdir);
        if ((table = load_table(dir, name, size))) return table;
    }
    const char* bindir = getenv("BINDIR");
    size_t binLength = bindir ? std::strlen(bindir) : 0;
    if (binLength && binLength <= 233) {
        std::snprintf(dir, sizeof dir, "%s/../generic/codeset/", bindir);
        if ((table = load_table(dir, name, size))) return table;
    }
    return load_table("", name, size);
}

pov_cs_t* cs_new(const char* name) {
    if (!std::strcmp(name, "UTF8")) return utf8_cs;
    pov_cs_t* cs = new (std::nothrow) pov_cs_t{};
    if (!cs) return nullptr;
    if (!std::strcmp(name, "INTERNAL37")) {
        cs->kind = POV_KIND_OS;
        return cs;
    }
    uint32_t size = 0;
    unsigned char* table = get_table(name, &size);
    if (!table) {
        delete cs;
        return nullptr;
    }
    cs->table = table;
    cs->tableSize = size;
    cs->kind = kindOf(table);
    std::memcpy(cs->name, table + 16, strnlen(reinterpret_cast<const char*>(table + 16), 31));
    return cs;
}

}  // namespace pov_internal

pov_cs_t* pov_cs_new(const char* name) {
    if (!name) return nullptr;
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return cs_new(name);
    char normal[128];
    get_table_name(name, normal, sizeof normal);
    return cs_new(normal);
}

int pov_cs_free(pov_cs_t* cs) {
    if (!cs || pov_is_builtin(cs)) return 0;
    pov_handle_released(cs);
    if (!cs->sharedTable) std::free(cs->table);
    delete cs;
    return 0;
}

pov_cs_t* pov_dup_handle(pov_cs_t* cs) {
    cs = pov_resolve_cs(cs);
    pov_cs_t* copy = new (std::nothrow) pov_cs_t(*cs);
    if (!copy) return nullptr;
    copy->substitutions = 0;
    copy->fromState = copy->toState = 0;
    copy->sharedTable = 1;
    return copy;
}

unsigned char* pov_cs_table(pov_cs_t* cs, int* size) {
    cs = pov_resolve_cs(cs);
    if (size) *size = cs->table ? static_cast<int>(cs->tableSize) : 0;
    return cs->table;
}

char* pov_get_cs_name(pov_cs_t* cs) { return pov_resolve_cs(cs)->name; }
