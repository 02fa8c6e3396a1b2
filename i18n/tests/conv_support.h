// Helpers of the table-converter tests: handles around a table image (made by
// the mkcodeset tool through the test support's builder), glibc iconv as the
// oracle, and a driver that runs a converter over a text in pieces.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builders.h"
#include "pov_converters.h"
#include "qamtest.h"

namespace convtest {

using Bytes = std::vector<char>;
using Units = std::vector<pov_wchar_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

using qamtest::codePage;
using qamtest::codeSetTableImage;

// A handle built by hand around its own copy of a table image.
class Handle {
public:
    explicit Handle(std::string image) : image_(std::move(image)), cs_{} {
        auto* t = reinterpret_cast<unsigned char*>(image_.data());
        cs_.table = image_.empty() ? nullptr : t;
        cs_.tableSize = uint32_t(image_.size());
        if (image_.size() >= 52) {
            const unsigned kind = t[48] | t[49] << 8, ebcdic = t[50] | t[51] << 8;
            cs_.kind = uint16_t(ebcdic == 0x1100 ? 8 : kind);
        }
    }
    Handle(std::string image, uint16_t kind) : Handle(std::move(image)) { cs_.kind = kind; }
    pov_cs_t* get() { return &cs_; }
    pov_cs_t* operator->() { return &cs_; }
    std::string& image() { return image_; }

private:
    std::string image_;
    pov_cs_t cs_;
};

// The four converters of one kind.
struct Converters {
    pov_to_utf8_fn toUtf8;
    pov_from_utf8_fn fromUtf8;
    pov_to_ucs2_fn toUcs2;
    pov_from_ucs2_fn fromUcs2;
};

inline Converters convertersFor(int kind) {
    switch (kind) {
    case 1: return {ascii_sbcs_to_utf8_r, ascii_sbcs_from_utf8_r, ascii_sbcs_to_ucs2_r, ascii_sbcs_from_ucs2_r};
    case 2: return {ascii_dbcs_to_utf8_r, ascii_dbcs_from_utf8_r, ascii_dbcs_to_ucs2_r, ascii_dbcs_from_ucs2_r};
    case 3: return {ascii_mbcs_to_utf8_r, ascii_mbcs_from_utf8_r, ascii_mbcs_to_ucs2_r, ascii_mbcs_from_ucs2_r};
    case 4: return {ebcdic_dbcs_to_utf8_r, ebcdic_dbcs_from_utf8_r, ebcdic_dbcs_to_ucs2_r, ebcdic_dbcs_from_ucs2_r};
    case 8: return {ebcdic_sbcs_to_utf8_r, ebcdic_sbcs_from_utf8_r, ebcdic_sbcs_to_ucs2_r, ebcdic_sbcs_from_ucs2_r};
    case 10:
        return {ascii_gb18030_to_utf8_r, ascii_gb18030_from_utf8_r, ascii_gb18030_to_ucs2_r,
                ascii_gb18030_from_ucs2_r};
    }
    throw std::runtime_error("no converters for kind " + std::to_string(kind));
}

// Runs a converter over `in`, fed in pieces of `piece` units (an input that
// ends inside a character is carried into the next piece) into an output
// window of `room` units (at least 4, the longest character), then flushes
// when asked. Fails the test when the converter makes no progress or leaves
// input behind.
template <class InU, class OutU>
std::vector<OutU> convert(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*),
                          const std::vector<InU>& in, size_t piece = SIZE_MAX, size_t room = 1 << 20,
                          bool flush = true) {
    std::vector<OutU> out;
    std::vector<OutU> window(room);
    std::vector<InU> pending;
    size_t pos = 0;
    do {
        const size_t n = std::min(piece, in.size() - pos);
        pending.insert(pending.end(), in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        const InU* p = pending.data();
        const InU* const end = p + pending.size();
        for (;;) {
            OutU* o = window.data();
            const InU* before = p;
            const int rc = fn(cs, &p, end, &o, window.data() + room);
            out.insert(out.end(), window.data(), o);
            if (rc == 1 && p == before && o == window.data()) {
                ADD_FAILURE() << "no progress at input offset " << pos;
                return out;
            }
            if (rc != 1) {
                EXPECT_TRUE(rc == 0 || rc == 2) << rc;
                break;
            }
        }
        pending.erase(pending.begin(), pending.begin() + (p - pending.data()));
    } while (pos < in.size());
    EXPECT_TRUE(pending.empty()) << pending.size() << " units left at the end";
    while (flush) {
        OutU* o = window.data();
        const int rc = fn(cs, nullptr, nullptr, &o, window.data() + room);
        out.insert(out.end(), window.data(), o);
        if (rc == 0) break;
    }
    return out;
}

// ---- iconv ------------------------------------------------------------------

// An iconv descriptor per direction, opened once and reset before each use;
// the names are kept by address (the tests pass literals).
inline iconv_t iconvFor(const char* to, const char* from) {
    struct Descriptors : std::map<std::pair<const char*, const char*>, iconv_t> {
        ~Descriptors() {
            for (auto& [names, cd] : *this)
                if (cd != iconv_t(-1)) iconv_close(cd);
        }
    };
    static Descriptors open;
    auto [it, fresh] = open.emplace(std::make_pair(to, from), iconv_t(-1));
    if (fresh) it->second = iconv_open(to, from);
    if (it->second == iconv_t(-1)) throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to);
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
}

// Converts bytes with iconv; nothing when any of them fails. `incomplete`
// tells an input that ends inside a character from an invalid one.
inline std::optional<std::string> iconvRun(const char* to, const char* from, const std::string& in,
                                           bool* incomplete = nullptr) {
    iconv_t cd = iconvFor(to, from);
    static std::string out;
    out.resize(std::max(out.size(), in.size() * 4 + 16));
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
    if (incomplete) *incomplete = !ok && errno == EINVAL;
    if (!ok || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1)) return std::nullopt;
    return std::string(out.data(), op);
}


// The characters of a UTF-32LE string.
inline std::vector<uint32_t> charsOf(const std::string& u32) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i + 4 <= u32.size(); i += 4)
        v.push_back(uint8_t(u32[i]) | uint8_t(u32[i + 1]) << 8 | uint8_t(u32[i + 2]) << 16 |
                    uint32_t(uint8_t(u32[i + 3])) << 24);
    return v;
}

inline std::string utf32(uint32_t c) {
    return std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

// The bytes iconv writes for character c, nothing when it has no mapping.
// Some glibc tables write the control SUB (the byte that reads as U+001A) for
// characters they lack: that is a substitution, not a mapping.
inline std::optional<std::string> iconvEncode(const char* cs, uint32_t c) {
    auto b = iconvRun(cs, "UTF-32LE", utf32(c));
    if (b && b->size() == 1 && c != 0x1A && iconvRun("UTF-32LE", cs, *b) == utf32(0x1A)) return std::nullopt;
    return b;
}

inline void appendUtf8(Bytes& b, uint32_t c) {
    if (c < 0x80) {
        b.push_back(char(c));
    } else if (c < 0x800) {
        b.insert(b.end(), {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))});
    } else if (c < 0x10000) {
        b.insert(b.end(), {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))});
    } else {
        b.insert(b.end(), {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                           char(0x80 | (c & 0x3F))});
    }
}

inline void appendUcs2(Units& u, uint32_t c) {
    if (c < 0x10000) {
        u.push_back(pov_wchar_t(c));
    } else {
        u.push_back(pov_wchar_t(0xD800 | (c - 0x10000) >> 10));
        u.push_back(pov_wchar_t(0xDC00 | (c & 0x3FF)));
    }
}

inline Bytes utf8Of(const std::vector<uint32_t>& chars) {
    Bytes b;
    for (uint32_t c : chars) appendUtf8(b, c);
    return b;
}

inline Units ucs2Of(const std::vector<uint32_t>& chars) {
    Units u;
    for (uint32_t c : chars) appendUcs2(u, c);
    return u;
}

// Index of the first difference of two sequences, for short failure output.
template <class T>
::testing::AssertionResult sameUnits(const std::vector<T>& got, const std::vector<T>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first difference at unit %zu: got 0x%X, want 0x%X", i,
                          unsigned(std::make_unsigned_t<T>(got[i])), unsigned(std::make_unsigned_t<T>(want[i])));
            return ::testing::AssertionFailure() << text;
        }
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "got " << got.size() << " units, want " << want.size();
    return ::testing::AssertionSuccess();
}

// Converts in one piece and checks the output and the substitutions counted.
template <class InU, class OutU>
void expectConversion(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*),
                      const std::vector<InU>& in, const std::vector<OutU>& want, size_t substitutions) {
    cs->substitutions = 0;
    EXPECT_TRUE(sameUnits(convert(cs, fn, in), want));
    EXPECT_EQ(substitutions, cs->substitutions);
}

}  // namespace convtest
