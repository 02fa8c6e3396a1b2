// mkcodeset: writes a code-set table file for the internationalisation
// library, filling its tables from the system's iconv.
//
//   mkcodeset ICONV_NAME KIND OUTFILE [TABLE_NAME]
//
// KIND is the converter family: 1 ASCII single-byte, 2 ASCII double-byte,
// 3 ASCII multi-byte, 4 EBCDIC double-byte (shift-out/shift-in), 8 EBCDIC
// single-byte, 10 GB18030. TABLE_NAME (stored in the file) defaults to
// ICONV_NAME. The file is written to a temporary name and renamed into place.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = 1760;
constexpr uint16_t kNone = 0xFFFF;

// ---- iconv ----------------------------------------------------------------

enum class Status { Ok, Invalid, Incomplete };

// One iconv direction, reset before every conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == iconv_t(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of in (at most a few characters), ending with the reset
    // sequence of a stateful target.
    Status run(const Bytes& in, Bytes& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* ip = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
        size_t il = in.size();
        char* op = buffer_;
        size_t ol = sizeof buffer_;
        if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1)) return errno == EINVAL ? Status::Incomplete : Status::Invalid;
        if (iconv(cd_, nullptr, nullptr, &op, &ol) == size_t(-1)) return Status::Invalid;
        out.assign(buffer_, op);
        return Status::Ok;
    }

private:
    iconv_t cd_;
    char buffer_[64];
};

// The code set as iconv sees it, one character or byte sequence at a time.
class CodeSet {
public:
    explicit CodeSet(const std::string& name) : enc_(name.c_str(), "UTF-32LE"), dec_("UTF-32LE", name.c_str()) {}

    // Bytes of character c, or nothing when it has no mapping.
    std::optional<Bytes> encode(uint32_t c) {
        const Bytes in = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        Bytes out;
        if (enc_.run(in, out) != Status::Ok || out.empty()) return std::nullopt;
        return out;
    }
    // The one character that bytes decode to; Invalid or Incomplete otherwise.
    Status decode(const Bytes& bytes, uint32_t& c) {
        Bytes out;
        const Status s = dec_.run(bytes, out);
        if (s != Status::Ok) return s;
        if (out.size() != 4) return Status::Invalid;
        c = out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
        return Status::Ok;
    }

private:
    Converter enc_, dec_;
};

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// ---- the image ---------------------------------------------------------------

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// The mapping area: blocks addressed in 4-byte units from its start, identical
// blocks stored once.
class MappingArea {
public:
    // Appends a block (padded to 4 bytes) and returns its page value.
    uint16_t add(const Bytes& block) {
        const std::string key(block.begin(), block.end());
        const auto it = seen_.find(key);
        if (it != seen_.end()) return it->second;
        while (data_.size() % 4) data_.push_back(0);
        const size_t page = data_.size() / 4;
        if (page >= kNone) throw std::runtime_error("mapping area exceeds 262140 bytes");
        data_.insert(data_.end(), block.begin(), block.end());
        seen_.emplace(key, uint16_t(page));
        return uint16_t(page);
    }
    // Raw bytes at the very start (prefix records), before any block.
    void reserve(const Bytes& raw) { data_.insert(data_.end(), raw.begin(), raw.end()); }
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
    std::map<std::string, uint16_t> seen_;  // by content (strings: g++ 12 misjudges vector compares)
};

Bytes page16(const std::vector<uint16_t>& values) {
    Bytes b(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) put16(b, 2 * i, values[i]);
    return b;
}

struct Image {
    Bytes header = Bytes(kHeaderSize, 0);
    MappingArea area;

    Image(const std::string& name, int kind, size_t maxName) {
        if (name.size() > maxName) throw std::runtime_error("table name too long");
        put32(header, 0, kHeaderSize);
        std::memcpy(&header[8], "ucv", 3);
        std::memcpy(&header[16], name.data(), name.size());
        put16(header, 48, uint16_t(kind));
        for (int i = 0; i < 256; ++i) put16(header, 736 + 2 * i, kNone);
        for (int i = 0; i < 256; ++i) header[1248 + i] = i < 0x80 ? 1 : 255;
    }
    void pageIndex(int h, uint16_t page) { put16(header, 224 + 2 * h, page); }
    void toUnicode(int b, uint16_t v) { put16(header, 736 + 2 * b, v); }
    void lengthClass(int b, int n) { header[1248 + b] = uint8_t(n); }
    Bytes bytes() const {
        Bytes all = header;
        all.insert(all.end(), area.data().begin(), area.data().end());
        return all;
    }
};

// Characters of the BMP (but surrogates) with their iconv bytes. Some glibc
// tables write the control SUB for characters they lack; such a character has
// no mapping, so the converters substitute and count it.
std::map<uint32_t, Bytes> bmpMappings(CodeSet& cs) {
    std::map<uint32_t, Bytes> m;
    uint32_t back;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        if (isSurrogate(c)) continue;
        auto b = cs.encode(c);
        if (!b) continue;
        if (b->size() == 1 && c != 0x1A && cs.decode(*b, back) == Status::Ok && back == 0x1A) continue;
        m.emplace(c, std::move(*b));
    }
    return m;
}

// The single-byte from-Unicode pages: byte of every character, sub elsewhere.
void singleBytePages(Image& img, const std::map<uint32_t, uint8_t>& fromU, uint8_t sub) {
    for (int h = 0; h < 256; ++h) {
        Bytes page(256, sub);
        for (auto it = fromU.lower_bound(uint32_t(h) << 8); it != fromU.end() && it->first >> 8 == uint32_t(h); ++it)
            page[it->first & 0xFF] = it->second;
        img.pageIndex(h, img.area.add(page));
    }
}

// The double-byte from-Unicode pages: 16-bit code of every character.
void doubleBytePages(Image& img, const std::map<uint32_t, uint16_t>& fromU) {
    for (int h = 0; h < 256; ++h) {
        std::vector<uint16_t> page(256, kNone);
        for (auto it = fromU.lower_bound(uint32_t(h) << 8); it != fromU.end() && it->first >> 8 == uint32_t(h); ++it)
            page[it->first & 0xFF] = it->second;
        img.pageIndex(h, img.area.add(page16(page)));
    }
}

// Kinds 1 and 8. The substitution byte is a control that no character from
// U+0080 up maps to, so the check against offset 58 never misfires.
Bytes buildSingleByte(CodeSet& cs, Image& img, bool ebcdic) {
    const uint8_t sub = ebcdic ? 0x3F : 0x1A;
    uint32_t subChar = kNone;
    for (int b = 0; b < 256; ++b) {
        uint32_t c;
        if (cs.decode({uint8_t(b)}, c) == Status::Ok && c <= 0xFFFF) {
            img.toUnicode(b, uint16_t(c));
            if (b == sub) subChar = c;
        }
    }
    std::map<uint32_t, uint8_t> fromU;
    for (auto& [c, bytes] : bmpMappings(cs))
        if (bytes.size() == 1) fromU.emplace(c, bytes[0]);
    singleBytePages(img, fromU, sub);
    put16(img.header, 58, subChar);
    img.header[60] = sub;
    if (ebcdic) put16(img.header, 50, 0x1100);
    return img.bytes();
}

// Kind 2: every byte from 0x80 is a character alone, a lead byte of a pair
// (iconv wants more input) or invalid.
Bytes buildDoubleByte(CodeSet& cs, Image& img) {
    std::vector<uint16_t> single(256, kNone);
    for (int b = 0; b < 256; ++b) {
        uint32_t c;
        const Status s = cs.decode({uint8_t(b)}, c);
        if (s == Status::Ok && c <= 0xFFFF) {
            single[b] = uint16_t(c);
        } else if (s == Status::Incomplete && b >= 0x80) {
            std::vector<uint16_t> page(256, kNone);
            for (int t = 0; t < 256; ++t)
                if (cs.decode({uint8_t(b), uint8_t(t)}, c) == Status::Ok && c <= 0xFFFF) page[t] = uint16_t(c);
            img.lengthClass(b, 2);
            img.toUnicode(b, img.area.add(page16(page)));
            continue;
        }
        if (b >= 0x80) img.lengthClass(b, single[b] == kNone ? 255 : 1);
    }
    img.toUnicode(0, img.area.add(page16(single)));
    std::map<uint32_t, uint16_t> fromU;
    for (auto& [c, bytes] : bmpMappings(cs)) {
        if (bytes.size() == 1) fromU.emplace(c, bytes[0]);
        else if (bytes.size() == 2) fromU.emplace(c, uint16_t(bytes[0] << 8 | bytes[1]));
    }
    doubleBytePages(img, fromU);
    return img.bytes();
}

// Kind 4: single bytes outside double-byte mode; pairs of 0x40-0xFE after a
// shift-out byte.
Bytes buildEbcdicDoubleByte(CodeSet& cs, Image& img) {
    std::vector<uint16_t> single(256, kNone);
    uint32_t c;
    for (int b = 0; b < 256; ++b)
        if (b != 0x0E && b != 0x0F && cs.decode({uint8_t(b)}, c) == Status::Ok && c <= 0xFFFF) single[b] = uint16_t(c);
    img.toUnicode(0, img.area.add(page16(single)));
    for (int b = 0x40; b < 0xFF; ++b) {
        std::vector<uint16_t> page(256, kNone);
        for (int t = 0; t < 256; ++t)
            if (cs.decode({0x0E, uint8_t(b), uint8_t(t), 0x0F}, c) == Status::Ok && c <= 0xFFFF) page[t] = uint16_t(c);
        img.toUnicode(b, img.area.add(page16(page)));
    }
    std::map<uint32_t, uint16_t> fromU;
    for (auto& [ch, bytes] : bmpMappings(cs)) {
        if (bytes.size() == 1) fromU.emplace(ch, bytes[0]);
        else if (bytes.size() == 4 && bytes[0] == 0x0E && bytes[3] == 0x0F)
            fromU.emplace(ch, uint16_t(bytes[1] << 8 | bytes[2]));
    }
    doubleBytePages(img, fromU);
    return img.bytes();
}

// Kind 3: sequence lengths by lead byte come from the bytes of the BMP
// characters; the to-Unicode trees cover every sequence whose trailing bytes
// lie in the ranges seen at their positions, decoded by iconv.
Bytes buildMultiByte(CodeSet& cs, Image& img) {
    const auto mappings = bmpMappings(cs);
    std::map<uint8_t, size_t> length;                                 // by lead byte
    std::map<std::pair<uint8_t, size_t>, std::pair<int, int>> span;  // (lead, position) -> trail range
    for (auto& [c, bytes] : mappings) {
        if (bytes[0] < 0x80) continue;
        auto [it, fresh] = length.emplace(bytes[0], bytes.size());
        if (!fresh && it->second != bytes.size())
            throw std::runtime_error("a lead byte starts sequences of different lengths");
        if (bytes.size() > 4) throw std::runtime_error("a sequence is longer than 4 bytes");
        for (size_t i = 1; i < bytes.size(); ++i) {
            auto [s, fresh2] = span.emplace(std::make_pair(bytes[0], i), std::make_pair(bytes[i], bytes[i]));
            if (!fresh2) s->second = {std::min(s->second.first, int(bytes[i])), std::max(s->second.second, int(bytes[i]))};
        }
    }
    // Prefix records open the mapping area (record p at 16 x p); record 0 is
    // the empty prefix of two-byte codes.
    auto prefixOf = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end() - 2); };
    std::map<std::string, uint16_t> prefixes{{std::string(), 0}};
    for (auto& [ch, bytes] : mappings)
        if (bytes.size() > 2) prefixes.emplace(prefixOf(bytes), uint16_t(prefixes.size()));
    Bytes records(prefixes.size() * 16, 0);
    for (auto& [prefix, p] : prefixes) {
        std::copy(prefix.begin(), prefix.end(), records.begin() + 16 * p);
        put16(records, 16 * p + 14, uint16_t(prefix.size()));
    }
    img.area.reserve(records);

    uint32_t c;
    for (int b = 0x80; b < 256; ++b) {
        const auto len = length.find(uint8_t(b));
        if (len == length.end() || len->second == 1) {
            if (cs.decode({uint8_t(b)}, c) == Status::Ok && c <= 0xFFFF) {
                img.lengthClass(b, 1);
                img.toUnicode(b, uint16_t(c));
            }
            continue;
        }
        const size_t n = len->second;
        img.lengthClass(b, int(n));
        // Builds the node that follows the bytes so far; returns its page value.
        auto node = [&](auto& self, const Bytes& prefix) -> uint16_t {
            const auto [lo, hi] = span.at({uint8_t(b), prefix.size()});
            std::vector<uint16_t> entries(size_t(hi - lo + 1), kNone);
            for (int x = lo; x <= hi; ++x) {
                Bytes next = prefix;
                next.push_back(uint8_t(x));
                if (next.size() < n) entries[x - lo] = self(self, next);
                else if (cs.decode(next, c) == Status::Ok && c <= 0xFFFF) entries[x - lo] = uint16_t(c);
            }
            Bytes block(4);
            put16(block, 0, uint16_t(entries.size()));
            put16(block, 2, uint16_t(lo));
            const Bytes body = page16(entries);
            block.insert(block.end(), body.begin(), body.end());
            return img.area.add(block);
        };
        img.toUnicode(b, node(node, Bytes{uint8_t(b)}));
    }
    for (int h = 0; h < 256; ++h) {
        Bytes page(1024);
        for (int l = 0; l < 256; ++l) {
            put16(page, 4 * l, kNone);
            put16(page, 4 * l + 2, kNone);
            const auto it = mappings.find(uint32_t(h) << 8 | l);
            if (it == mappings.end() || it->first < 0x80) continue;
            const Bytes& bytes = it->second;
            if (bytes.size() == 1) {
                put16(page, 4 * l, 0);
                put16(page, 4 * l + 2, bytes[0]);
            } else {
                put16(page, 4 * l, prefixes.at(prefixOf(bytes)));
                put16(page, 4 * l + 2, uint16_t(bytes[bytes.size() - 2] << 8 | bytes.back()));
            }
        }
        img.pageIndex(h, img.area.add(page));
    }
    return img.bytes();
}

// ---- GB18030 ---------------------------------------------------------------

// The linear index of a GB18030 code of two or four bytes, 0 for others.
uint32_t gbIndex(const Bytes& b) {
    if (b.size() == 2) return (b[0] - 0x81) * 191 + (b[1] - 0x40) + 1;
    if (b.size() == 4)
        return 24067 + (((b[0] - 0x81) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10 + (b[3] - 0x30);
    return 0;
}

struct Range {
    uint16_t first, last, type, value;
};

// Ranges over a sorted key -> value map: runs of consecutive keys whose values
// also run on become type 2; the other runs of consecutive keys list their
// values (type 1).
void makeRanges(const std::map<uint32_t, uint32_t>& m, std::vector<Range>& ranges, std::vector<uint16_t>& values) {
    constexpr size_t kLinearRun = 4;
    using It = std::map<uint32_t, uint32_t>::const_iterator;
    auto runsOn = [&](It a, It b) { return b != m.end() && b->first == a->first + 1; };
    auto linearFrom = [&](It it, size_t cap) {
        size_t n = 1;
        for (It next = std::next(it); n < cap && runsOn(it, next) && next->second == it->second + 1; it = next++) ++n;
        return n;
    };
    for (It it = m.begin(); it != m.end();) {
        const size_t linear = linearFrom(it, SIZE_MAX);
        if (linear >= kLinearRun) {
            const It last = std::next(it, long(linear) - 1);
            ranges.push_back({uint16_t(it->first), uint16_t(last->first), 2, uint16_t(it->second)});
            it = std::next(last);
            continue;
        }
        if (values.size() >= kNone) throw std::runtime_error("GB18030 value list too long");
        Range r{uint16_t(it->first), 0, 1, uint16_t(values.size())};
        It last = it;
        values.push_back(uint16_t(it->second));
        for (It next = std::next(it); runsOn(last, next) && linearFrom(next, kLinearRun) < kLinearRun; ++next) {
            values.push_back(uint16_t(next->second));
            last = next;
        }
        r.last = uint16_t(last->first);
        ranges.push_back(r);
        it = std::next(last);
    }
    ranges.push_back({kNone, kNone, 0, 0});  // stops every scan
}

// Bucket b: the first range whose last key reaches b x 512.
std::vector<uint16_t> makeBuckets(const std::vector<Range>& ranges) {
    std::vector<uint16_t> buckets(128);
    size_t r = 0;
    for (uint32_t b = 0; b < 128; ++b) {
        while (r + 1 < ranges.size() && ranges[r].last < b * 512) ++r;
        buckets[b] = uint16_t(r);
    }
    return buckets;
}

Bytes buildGb18030(CodeSet& cs, Image& img) {
    std::map<uint32_t, uint32_t> fromU, toU;  // character -> index, index -> character
    for (auto& [c, bytes] : bmpMappings(cs)) {
        const uint32_t k = gbIndex(bytes);
        if (c >= 0x80 && k >= 1 && k <= 0xFFFE) fromU.emplace(c, k);
    }
    uint32_t c;
    for (int b1 = 0x81; b1 <= 0xFE; ++b1)
        for (int b2 = 0x40; b2 <= 0xFE; ++b2)
            if (cs.decode({uint8_t(b1), uint8_t(b2)}, c) == Status::Ok && c <= 0xFFFF && c >= 0x80)
                toU.emplace(gbIndex({uint8_t(b1), uint8_t(b2)}), c);
    for (uint32_t k = 24067; k <= 0xFFFE; ++k) {
        const uint32_t d = k - 24067;
        const Bytes b = {uint8_t(0x81 + d / 12600), uint8_t(0x30 + d / 1260 % 10), uint8_t(0x81 + d / 10 % 126),
                         uint8_t(0x30 + d % 10)};
        if (cs.decode(b, c) == Status::Ok && c <= 0xFFFF && c >= 0x80) toU.emplace(k, c);
    }
    std::vector<Range> fromRanges, toRanges;
    std::vector<uint16_t> fromValues, toValues;
    makeRanges(fromU, fromRanges, fromValues);
    makeRanges(toU, toRanges, toValues);
    const auto fromBuckets = makeBuckets(fromRanges), toBuckets = makeBuckets(toRanges);

    // Extension: header, then the six lists, starts counted in 16-bit units.
    std::vector<uint16_t> units;
    auto append = [&](const std::vector<uint16_t>& v) {
        const size_t start = units.size();
        units.insert(units.end(), v.begin(), v.end());
        return uint32_t(start);
    };
    auto flat = [](const std::vector<Range>& rs) {
        std::vector<uint16_t> v;
        for (auto& r : rs) v.insert(v.end(), {r.first, r.last, r.type, r.value});
        return v;
    };
    Bytes ext(32, 0);
    put32(ext, 0, append(flat(fromRanges)));
    put32(ext, 4, append(fromBuckets));
    put32(ext, 8, append(fromValues));
    put32(ext, 16, append(flat(toRanges)));
    put32(ext, 20, append(toBuckets));
    put32(ext, 24, append(toValues));
    const Bytes body = page16(units);
    ext.insert(ext.end(), body.begin(), body.end());
    put16(img.header, 38, kHeaderSize);
    Bytes all = img.bytes();
    all.insert(all.end(), ext.begin(), ext.end());
    return all;
}

// ---- output ------------------------------------------------------------------

void writeFile(const std::string& path, const Bytes& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s ICONV_NAME KIND OUTFILE [TABLE_NAME]\n", argv[0]);
        return 2;
    }
    const std::string iconvName = argv[1], out = argv[3];
    const std::string tableName = argc == 5 ? argv[4] : argv[1];
    char* endp = nullptr;
    const long kind = std::strtol(argv[2], &endp, 10);
    try {
        CodeSet cs(iconvName);
        Image img(tableName, int(kind), kind == 10 ? 21 : 31);
        Bytes bytes;
        switch (*endp ? 0 : kind) {
        case 1: bytes = buildSingleByte(cs, img, false); break;
        case 2: bytes = buildDoubleByte(cs, img); break;
        case 3: bytes = buildMultiByte(cs, img); break;
        case 4: bytes = buildEbcdicDoubleByte(cs, img); break;
        case 8: bytes = buildSingleByte(cs, img, true); break;
        case 10: bytes = buildGb18030(cs, img); break;
        default:
            std::fprintf(stderr, "%s: KIND must be 1, 2, 3, 4, 8 or 10\n", argv[0]);
            return 2;
        }
        writeFile(out, bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
