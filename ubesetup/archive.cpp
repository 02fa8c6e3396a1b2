/*
 * Lists the entries of a ZIP archive and hands out streams that check the data as it is read.
 * Listing tries the central directory first, located from the end of the file, and walks the local
 * headers from offset 0 only when that yields no entry. Either route supplies the sizes, CRC and
 * data offset that a stream later relies on. A stream reads at absolute offsets, counts down the
 * bytes still due and keeps a running CRC. Once it has failed, every later read fails too.
 */
#include "archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "fileio.h"

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentLength = 0xffff;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr unsigned kFlagEncrypted = 1u << 0;
constexpr unsigned kFlagDescriptor = 1u << 3;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, because a top byte of 0x80 or more would otherwise move
// into the sign bit of int. Bytes 50 4b 03 04 give 0x04034b50.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t fileSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool readExactly(int fd, void* data, size_t length, uint64_t offset) {
    return readFullAt(fd, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// Position of the end-of-central-directory record: the last 22 bytes, or
// further back when the archive carries a comment, whose length the record
// must account for exactly.
bool findEndRecord(int fd, uint64_t size, uint64_t& endPos, unsigned char record[kEndSize]) {
    if (size < kEndSize) return false;
    // The comment length is a 16-bit field, so the record cannot start more than 22 + 65535 bytes
    // before the end.
    const uint64_t span = std::min<uint64_t>(size, kEndSize + kMaxCommentLength);
    std::vector<unsigned char> tail(span);
    if (!readExactly(fd, tail.data(), span, size - span)) return false;
    // Runs backwards, so the match nearest the end wins. In a 100-byte file with a 10-byte comment
    // the record is at i = 68, and 100 - 68 - 22 = 10 agrees with its length field. The test
    // precedes the decrement, so unsigned i still reaches 0 and then stops.
    for (uint64_t i = span - kEndSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (le32(p) == kEndSignature && le16(p + 20) == span - i - kEndSize) {
            endPos = size - span + i;
            std::copy(p, p + kEndSize, record);
            return true;
        }
    }
    return false;
}

// One byte through the block read: 0 to 255, kEnd or kError.
int nextByte(InputStream& in) {
    unsigned char byte;
    // Shares the counters and CRC with block reads. If the last byte completes a wrong CRC, n is
    // -1 and the byte is withheld.
    long n = in.read(&byte, 1);
    return n == 1 ? byte : n == 0 ? InputStream::kEnd : InputStream::kError;
}

}  // namespace

InputStream::~InputStream() = default;
void InputStream::close() {}

X__StoredInputStream::X__StoredInputStream(UniqueFd fd, const ZipEntry& entry)
    : fd_(std::move(fd)), position_(entry.dataOffset), remaining(entry.uncompressedSize),
      expectedCrc_(entry.crc32), crc_(::crc32(0L, Z_NULL, 0)) {}

// read() tests failed_ before remaining, so zeroing remaining makes available() report 0 without
// the failure passing for the end.
long X__StoredInputStream::fail() {
    failed_ = true;
    remaining = 0;
    return -1;
}

long X__StoredInputStream::read(unsigned char* buffer, size_t length) {
    if (failed_) return -1;
    // Only an empty entry can still mismatch here, on its first read: its CRC must be 0, the value
    // for no bytes. Longer entries are compared along with their last block.
    if (remaining == 0) return crc_ == expectedCrc_ ? 0 : fail();
    if (length == 0) return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, remaining));
    if (!readExactly(fd_.get(), buffer, want, position_)) return fail();  // archive cut short
    position_ += want;
    remaining -= want;
    crc_ = ::crc32(crc_, buffer, static_cast<uInt>(want));
    if (remaining == 0 && crc_ != expectedCrc_) return fail();
    return static_cast<long>(want);
}

int X__StoredInputStream::read() { return nextByte(*this); }

uint64_t X__StoredInputStream::available() { return remaining; }

X__DeflatedInputStream::X__DeflatedInputStream(UniqueFd fd, const ZipEntry& entry)
    : fd_(std::move(fd)), position_(entry.dataOffset), compressedLeft(entry.compressedSize),
      available_(entry.uncompressedSize), expectedCrc_(entry.crc32), crc_(::crc32(0L, Z_NULL, 0)) {
    // Negative window bits select raw deflate, without zlib's header and checksum trailer. If the
    // setup fails, the object still exists but its first read returns -1.
    initialised_ = ::inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
    if (!initialised_) fail();
}

X__DeflatedInputStream::~X__DeflatedInputStream() {
    if (initialised_) ::inflateEnd(&zs_);
}

long X__DeflatedInputStream::fail() {
    failed_ = true;
    available_ = 0;
    return -1;
}

// Loads the next block of compressed data when the input is used up; false
// when the archive ends before the entry's compressed size.
bool X__DeflatedInputStream::refill() {
    // With no input left anywhere this still returns true: inflate may hold pending output, and if
    // it does need more it reports Z_BUF_ERROR, which both callers treat as a defect. The block is
    // replaced only at avail_in 0, since next_in points into input_. 10000 compressed bytes arrive
    // as 4096, 4096 and 1808.
    if (zs_.avail_in > 0 || compressedLeft == 0) return true;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kInputSize, compressedLeft));
    if (!readExactly(fd_.get(), input_, want, position_)) return false;
    position_ += want;
    compressedLeft -= want;
    zs_.next_in = input_;
    zs_.avail_in = static_cast<uInt>(want);
    return true;
}

// Once the stated size has been delivered, the deflate data must end right
// there, use exactly the stated compressed size and match the CRC-32.
bool X__DeflatedInputStream::finish() {
    // inflate can deliver the last byte before it has consumed the end-of-stream code. The spare
    // output byte lets it go on and exposes surplus data.
    while (status != Z_STREAM_END) {
        unsigned char extra;
        zs_.next_out = &extra;
        zs_.avail_out = 1;
        if (!refill()) return false;
        status = ::inflate(&zs_, Z_NO_FLUSH);
        if (zs_.avail_out == 0) return false;  // more data than the entry's size
        if (status != Z_OK && status != Z_STREAM_END) return false;
    }
    return compressedLeft == 0 && zs_.avail_in == 0 && crc_ == expectedCrc_;
}

long X__DeflatedInputStream::read(unsigned char* buffer, size_t length) {
    if (failed_) return -1;
    // An entry of size 0 comes here on its first read, so its deflate data is verified before the
    // end is reported.
    if (available_ == 0) {
        if (done_) return 0;
        if (!finish()) return fail();
        done_ = true;
        return 0;
    }
    if (length == 0) return 0;
    // The cap at available_ stops inflate from writing past the stated size, and 1 << 30 fits both
    // uInt and a 32-bit long.
    const uInt room = static_cast<uInt>(std::min<uint64_t>({length, available_, 1u << 30}));
    zs_.next_out = buffer;
    zs_.avail_out = room;
    while (zs_.avail_out > 0 && status != Z_STREAM_END) {
        if (!refill()) return fail();
        status = ::inflate(&zs_, Z_NO_FLUSH);
        // Z_BUF_ERROR here means inflate wants input the entry no longer
        // has: the compressed data ended early.
        if (status != Z_OK && status != Z_STREAM_END) return fail();
    }
    // Must be computed before finish(), which redirects next_out and avail_out to its own spare
    // byte.
    const uInt produced = room - zs_.avail_out;
    crc_ = ::crc32(crc_, buffer, produced);
    available_ -= produced;
    if (available_ > 0 && status == Z_STREAM_END) return fail();  // shorter than its size
    if (available_ == 0) {
        if (!finish()) return fail();
        done_ = true;
    }
    return static_cast<long>(produced);
}

int X__DeflatedInputStream::read() { return nextByte(*this); }

uint64_t X__DeflatedInputStream::available() { return available_; }

// The result code is dropped here; a caller that needs the reason for an empty list gets it from
// isValid().
ZipFile::ZipFile(const std::string& p) : path(p) { readArchive(path, entries); }

ZipFile::~ZipFile() = default;

void ZipFile::readCentralDirectory(int fd, std::vector<ZipEntry>& entries) {
    const uint64_t size = fileSize(fd);
    uint64_t endPos = 0;
    unsigned char end[kEndSize];
    // Every early return leaves the caller's list untouched. readArchive passes an empty one, so a
    // failure here leads to its header walk.
    if (!findEndRecord(fd, size, endPos, end)) return;
    const uint16_t onDisk = le16(end + 8);
    const uint16_t total = le16(end + 10);
    const uint32_t cdOffset = le32(end + 16);
    // The bound on cdOffset also keeps the subtraction below from wrapping.
    if (onDisk != total || cdOffset == kZip64Marker || cdOffset > endPos) return;

    std::vector<unsigned char> cd(endPos - cdOffset);
    if (!readExactly(fd, cd.data(), cd.size(), cdOffset)) return;
    std::vector<ZipEntry> found;
    std::vector<uint32_t> localOffsets;
    size_t pos = 0;
    for (unsigned i = 0; i < total; ++i) {
        // pos never exceeds cd.size() at this point, so the difference cannot wrap.
        if (cd.size() - pos < kCentralSize) return;
        const unsigned char* h = cd.data() + pos;
        if (le32(h) != kCentralSignature) return;
        const uint16_t nameLength = le16(h + 28);
        if (nameLength > kMaxNameLength) return;
        ZipEntry entry;
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        entry.compressedSize = le32(h + 20);
        entry.uncompressedSize = le32(h + 24);
        const uint32_t local = le32(h + 42);
        // Values kept in ZIP64 records are beyond what this reader supports.
        if (entry.compressedSize == kZip64Marker || entry.uncompressedSize == kZip64Marker ||
            local == kZip64Marker) {
            return;
        }
        pos += kCentralSize + nameLength + le16(h + 30) + le16(h + 32);
        if (pos > cd.size()) return;
        found.push_back(std::move(entry));
        localOffsets.push_back(local);
    }
    // The local extra field may differ in length from the central one, so the data offset needs
    // the local header: offset 1000, name 8 and extra 28 give 1000 + 30 + 8 + 28 = 1066. Sizes and
    // CRC stay the central ones, as local ones may be zero when a descriptor follows the data.
    for (size_t i = 0; i < found.size(); ++i) {
        ZipEntry& entry = found[i];
        unsigned char h[kLocalSize];
        if (!readExactly(fd, h, kLocalSize, localOffsets[i])) return;
        const uint16_t nameLength = le16(h + 26);
        if (le16(h + 8) != entry.method || nameLength > kMaxNameLength) return;
        entry.name.resize(nameLength);
        if (!readExactly(fd, entry.name.data(), nameLength, localOffsets[i] + kLocalSize)) return;
        entry.dataOffset = uint64_t{localOffsets[i]} + kLocalSize + nameLength + le16(h + 28);
        if (entry.dataOffset + entry.compressedSize > endPos) return;
    }
    // Handed over only after all entries pass; a single bad one discards the whole list.
    entries = std::move(found);
}

int ZipFile::readArchive(const std::string& path, std::vector<ZipEntry>& entries) {
    entries.clear();
    if (path.empty()) return 1;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 1;
    readCentralDirectory(fd.get(), entries);
    if (!entries.empty()) return 0;

    // No usable central directory: walk the local headers from the start.
    const uint64_t size = fileSize(fd.get());
    uint64_t pos = 0;
    int rc = 0;
    for (;;) {
        unsigned char h[kLocalSize];
        ssize_t got = readFullAt(fd.get(), h, kLocalSize, static_cast<off_t>(pos));
        // Four bytes suffice to recognise the central directory; a full header is required only
        // after a local signature. A read error counts as end of file.
        if (got < 4) { rc = 2; break; }
        const uint32_t signature = le32(h);
        if (signature == kCentralSignature) break;
        if (signature != kLocalSignature) { rc = 3; break; }
        if (got < static_cast<ssize_t>(kLocalSize)) { rc = 2; break; }
        ZipEntry entry;
        entry.flags = le16(h + 6);
        entry.method = le16(h + 8);
        entry.crc32 = le32(h + 14);
        entry.compressedSize = le32(h + 18);
        entry.uncompressedSize = le32(h + 22);
        const uint16_t nameLength = le16(h + 26);
        const uint16_t extraLength = le16(h + 28);
        if (nameLength > kMaxNameLength) { rc = 4; break; }
        entry.name.resize(nameLength);
        if (!readExactly(fd.get(), entry.name.data(), nameLength, pos + kLocalSize)) { rc = 5; break; }
        // Without a size the end of the data, and so the next header, cannot be located.
        if ((entry.flags & kFlagDescriptor) && entry.compressedSize == 0 &&
            entry.uncompressedSize == 0 && entry.crc32 == 0) {
            rc = 8;
            break;
        }
        entry.dataOffset = pos + kLocalSize + nameLength + extraLength;
        if (entry.dataOffset > size) { rc = 6; break; }
        // A header at 0 with a 5-byte name, no extra field and 100 data bytes puts pos at 135; a
        // descriptor moves it to 151 with its signature, or 147 without.
        pos = entry.dataOffset + entry.compressedSize;
        if (pos > size) { rc = 7; break; }
        if (entry.flags & kFlagDescriptor) {
            // The descriptor repeats CRC and sizes, with or without its signature.
            unsigned char d[4];
            pos += readExactly(fd.get(), d, 4, pos) && le32(d) == kDescriptorSignature ? 16 : 12;
        }
        entries.push_back(std::move(entry));
    }
    if (rc != 0) entries.clear();
    return rc;
}

// Returns readArchive's code, so 0 means valid and a plain truth test reads backwards. Entry data
// is not decompressed or checked against its CRC.
int ZipFile::isValid(const std::string& path) {
    std::vector<ZipEntry> scratch;
    return readArchive(path, scratch);
}

// Exact match, and the first of duplicate names wins. The pointer refers into entries, so changing
// that vector or destroying the ZipFile can invalidate it.
const ZipEntry* ZipFile::getEntry(const std::string& name) const {
    for (const ZipEntry& entry : entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::unique_ptr<InputStream> ZipFile::getEntryStream(const ZipEntry* entry) const {
    if (!entry || (entry->flags & kFlagEncrypted)) return nullptr;
    if (entry->method != 0 && entry->method != 8) return nullptr;
    // The stored stream counts only the uncompressed size, so the two must agree.
    if (entry->method == 0 && entry->compressedSize != entry->uncompressedSize) return nullptr;
    // A separate descriptor per stream lets several be read independently. The file at path must
    // still be the one that was listed, since the offsets come from that earlier read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    if (entry->method == 0) return std::make_unique<X__StoredInputStream>(std::move(fd), *entry);
    return std::make_unique<X__DeflatedInputStream>(std::move(fd), *entry);
}
