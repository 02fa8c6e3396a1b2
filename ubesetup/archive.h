// Reader of the package archive, a ZIP file: the entry list and one input
// stream per entry (stored or raw deflate), with every entry's CRC-32 checked.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio.h"

struct ZipEntry {
    std::string name;           // as stored in the local header; "/" at the end: a directory
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    uint32_t crc32 = 0;
    uint64_t dataOffset = 0;    // position of the first data byte in the archive
    unsigned method = 0;        // 0 stored, 8 deflated
    unsigned flags = 0;         // general purpose flags (bit 0: encrypted, bit 3: data descriptor)
};

// Stream over one entry's uncompressed bytes. A read past a defect of the
// entry (truncated data, corrupt deflate data, a size or CRC-32 that does not
// match) fails; it never looks like the end of the entry.
class InputStream {
public:
    static constexpr int kEnd = -1;    // read(): the entry is used up
    static constexpr int kError = -2;  // read(): the entry is defective

    virtual ~InputStream();
    // Next byte as 0 to 255, kEnd, or kError.
    virtual int read() = 0;
    // Bytes delivered (at most length), 0 at the end of the entry, -1 on a
    // defect. A defect may show only on the last read, after earlier reads
    // delivered bytes: the entry as a whole is then bad.
    virtual long read(unsigned char* buffer, size_t length) = 0;
    // Uncompressed bytes still to come (0 after a failure).
    virtual uint64_t available() = 0;
    virtual void close();
};

// A stored entry: the bytes as they are in the archive.
class X__StoredInputStream : public InputStream {
public:
    X__StoredInputStream(UniqueFd fd, const ZipEntry& entry);
    int read() override;
    long read(unsigned char* buffer, size_t length) override;
    uint64_t available() override;

private:
    long fail();

    UniqueFd fd_;
    uint64_t position_;   // archive offset of the next byte
    uint64_t remaining;   // bytes of the entry not yet read
    uint32_t expectedCrc_;
    uLong crc_;
    bool failed_ = false;
};

// A deflated entry, inflated as raw deflate data through zlib.
class X__DeflatedInputStream : public InputStream {
public:
    X__DeflatedInputStream(UniqueFd fd, const ZipEntry& entry);
    ~X__DeflatedInputStream() override;
    int read() override;
    long read(unsigned char* buffer, size_t length) override;
    uint64_t available() override;

    static constexpr size_t kInputSize = 4096;

private:
    bool refill();
    bool finish();
    long fail();

    UniqueFd fd_;
    uint64_t position_;          // archive offset of the next compressed byte
    unsigned char input_[kInputSize];
    uint64_t compressedLeft;     // compressed bytes not yet read from the file
    z_stream zs_{};
    int status = Z_OK;           // last inflate result
    uint64_t available_;         // uncompressed bytes still expected
    uint32_t expectedCrc_;
    uLong crc_;
    bool initialised_ = false;
    bool failed_ = false;
    bool done_ = false;          // every byte delivered and checked
};

class ZipFile {
public:
    // Reads the entry list; an unreadable archive gives an empty list.
    explicit ZipFile(const std::string& path);
    virtual ~ZipFile();

    std::string path;
    std::vector<ZipEntry> entries;

    // 0, or 1 cannot open, 2 end of file before the central directory,
    // 3 unexpected signature, 4 name longer than 2048 bytes, 5 name cut
    // short, 6 extra field cannot be skipped, 7 data cannot be skipped,
    // 8 sizes only in a data descriptor. entries is empty unless 0.
    static int readArchive(const std::string& path, std::vector<ZipEntry>& entries);
    static int isValid(const std::string& path);

    const ZipEntry* getEntry(const std::string& name) const;
    // A new stream on the entry's data, or null (no entry, an encrypted
    // entry, an unsupported method, or the archive cannot be reopened).
    // An empty entry gets a stream that ends at once.
    std::unique_ptr<InputStream> getEntryStream(const ZipEntry* entry) const;

    static constexpr size_t kMaxNameLength = 2048;

private:
    static void readCentralDirectory(int fd, std::vector<ZipEntry>& entries);
};
