// The package archive reader against archives written by Info-ZIP zip in
// each of its ways, read back entry by entry against unzip -p.
#include <algorithm>
#include <fstream>
#include <map>

#include "files_support.h"

using namespace filestest;

namespace {

// The name is also the base name of the archive: the command runs in src, so "../level6.zip" lands
// in the root of the tree, where zipPath("level6") looks for it. A new row must keep the two
// equal.
struct Variant {
    const char* name;
    const char* command;  // run by sh in the sample tree, writes ../<name>.zip
};

// Every way zip writes an archive that the installer may meet.
const Variant kVariants[] = {
    {"stored", "zip -qr -0 ../stored.zip d"},
    {"level1", "zip -qr -1 ../level1.zip d"},
    {"level6", "zip -qr -6 ../level6.zip d"},
    {"level9", "zip -qr -9 ../level9.zip d"},
    {"comment", "echo 'a package comment' | zip -qr -z ../comment.zip d"},
    {"descriptors", "zip -qr -fd ../descriptors.zip d"},
    {"descriptors_comment", "echo 'note' | zip -qr -fd -z ../descriptors_comment.zip d"},
    {"piped_out", "zip -qr - d | cat > ../piped_out.zip"},
    {"piped_in", "cat d/text | zip -q - - > ../piped_in.zip"},
    {"piped_both", "cat d/text | zip -q - - | cat > ../piped_both.zip"},
    {"piped_both_no64", "cat d/text | zip -q -fz- - - | cat > ../piped_both_no64.zip"},
    {"entry_comments", "zip -qr ../entry_comments.zip d && printf '@ d/text\\nfirst entry note\\n@ "
                       "(comment above this line)\\n' | zipnote -w ../entry_comments.zip"},
};

// The archives are made once and shared by the tests, which only read them; a test that needs a
// damaged archive writes a changed copy into a TempTree of its own.
class ArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new qamtest::TempTree;
        const qamtest::TempTree& t = *tree_;
        t.write("src/d/noise", noise(70000, 7));
        t.write("src/d/text", lines(3000));
        t.write("src/d/zeros", std::string(200000, '\0'));
        t.write("src/d/empty", "");
        t.write("src/d/one", "x");
        t.write("src/d/ten", "0123456789");
        t.write("src/d/sub/deeper/leaf.txt", "leaf\n");
        for (const Variant& v : kVariants) shell(v.command, t / "src");
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static std::string zipPath(const std::string& name) { return *tree_ / (name + ".zip"); }

    static qamtest::TempTree* tree_;
};

qamtest::TempTree* ArchiveTest::tree_ = nullptr;

TEST_F(ArchiveTest, EveryVariantReadsBackLikeUnzip) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::string path = zipPath(v.name);
        ASSERT_EQ(ZipFile::isValid(path), 0);
        ZipFile zip(path);
        std::string listed = mustRun({"/usr/bin/zipinfo", "-1", path});
        std::string names;
        for (const ZipEntry& e : zip.entries) names += e.name + "\n";
        // One string comparison covers the number, spelling and order of the entries, since both
        // sides list them one per line.
        EXPECT_EQ(names, listed);
        for (const ZipEntry& e : zip.entries) {
            if (!e.name.empty() && e.name.back() == '/') continue;
            SCOPED_TRACE(e.name);
            std::optional<std::string> got = readEntry(zip, e, 8192);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, unzipEntry(path, e.name));
        }
    }
}

TEST_F(ArchiveTest, DeflatedEntriesReadInEveryChunkSize) {
    std::vector<size_t> chunks;
    // A deflate match copies up to 258 bytes, so the sizes 1 to 300 can end a read before, inside
    // or after such a copy; what the decoder still owes must come with the next read.
    for (size_t c = 1; c <= 300; ++c) chunks.push_back(c);
    chunks.push_back(4096);
    chunks.push_back(8192);
    for (const char* variant : {"level6", "descriptors"}) {
        ZipFile zip(zipPath(variant));
        for (const ZipEntry& e : zip.entries) {
            // Method 8 is deflate. The size limit leaves out d/zeros with its 200000 bytes, as
            // each remaining entry is read 302 times, once per chunk size.
            if (e.method != 8 || e.uncompressedSize > 100000) continue;
            const std::string expected = unzipEntry(zip.path, e.name);
            for (size_t chunk : chunks) {
                std::optional<std::string> got = readEntry(zip, e, chunk);
                ASSERT_TRUE(got && *got == expected) << variant << " " << e.name << " chunk " << chunk;
            }
        }
    }
}

TEST_F(ArchiveTest, ByteReadsDeliverTheEntryThenEnd) {
    ZipFile zip(zipPath("level9"));
    const ZipEntry* e = zip.getEntry("d/text");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<InputStream> in = zip.getEntryStream(e);
    std::string data;
    for (int c; (c = in->read()) >= 0;) data += static_cast<char>(c);
    EXPECT_EQ(data, lines(3000));
    // The loop above stops at any negative value, so one more read checks that the stream is at
    // its end and did not fail, and that the end can be read again.
    EXPECT_EQ(in->read(), InputStream::kEnd);
    EXPECT_EQ(in->available(), 0u);
}

TEST_F(ArchiveTest, StoredEntryCountsDown) {
    ZipFile zip(zipPath("stored"));
    const ZipEntry* e = zip.getEntry("d/ten");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->method, 0u);
    std::unique_ptr<InputStream> in = zip.getEntryStream(e);
    unsigned char buffer[4096];
    EXPECT_EQ(in->available(), 10u);
    EXPECT_EQ(in->read(buffer, sizeof buffer), 10);
    EXPECT_EQ(in->available(), 0u);
    EXPECT_EQ(in->read(buffer, sizeof buffer), 0);
}

TEST_F(ArchiveTest, EmptyEntryGivesAStreamThatEndsAtOnce) {
    for (const char* variant : {"stored", "descriptors"}) {
        ZipFile zip(zipPath(variant));
        const ZipEntry* e = zip.getEntry("d/empty");
        ASSERT_NE(e, nullptr);
        // An empty string is a success here and std::nullopt a failure; a reader that took zero
        // bytes for an error would give the latter.
        EXPECT_EQ(readEntry(zip, *e, 64), std::optional<std::string>(""));
    }
}

TEST_F(ArchiveTest, GetEntryMatchesWholeNamesOnly) {
    ZipFile zip(zipPath("level6"));
    EXPECT_NE(zip.getEntry("d/sub/deeper/leaf.txt"), nullptr);
    EXPECT_EQ(zip.getEntry("d/sub/deeper/leaf"), nullptr);
    EXPECT_EQ(zip.getEntry("D/text"), nullptr);
    EXPECT_EQ(zip.getEntryStream(nullptr), nullptr);
}

// Byte offsets of one entry in an archive, found through the reader itself.
struct Located {
    std::string bytes;
    ZipEntry entry;
    size_t central = 0;  // offset of its central directory header
};

// Takes the entry's data offset and sizes from ZipFile, then searches the raw bytes for its
// central directory header. The name must exist in the archive, as the result of getEntry is
// dereferenced at once.
Located locate(const std::string& path, const std::string& name) {
    Located l;
    l.bytes = qamtest::readFile(path);
    ZipFile zip(path);
    l.entry = *zip.getEntry(name);
    const std::string sig("PK\x01\x02", 4);
    for (size_t pos = l.bytes.find(sig); pos != std::string::npos; pos = l.bytes.find(sig, pos + 1)) {
        // In a central directory header the name length is a little-endian 16-bit number at offset
        // 28 and the name starts at offset 46: for "d/text" the two length bytes are 6 and 0.
        uint16_t len = static_cast<uint8_t>(l.bytes[pos + 28]) | (static_cast<uint8_t>(l.bytes[pos + 29]) << 8);
        // Comparing the name rejects the headers of other entries and a chance signature inside
        // entry data. The last match wins, and the central directory comes after the data.
        if (l.bytes.compare(pos + 46, len, name) == 0 && len == name.size()) l.central = pos;
    }
    return l;
}

// Little-endian, low byte first: 11 becomes 0B 00 00 00. It overwrites four existing bytes and
// leaves the length alone, so the offsets in Located stay valid.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(ArchiveTest, DefectsFailAndNeverLookLikeAnEnd) {
    struct Defect {
        const char* what;
        const char* variant;
        const char* entry;
        // A plain function pointer, so the lambdas in the table cannot capture; what they need
        // must be in Located.
        void (*apply)(Located&);
    };
    // Central header fields patched below: the CRC at offset 16, the compressed size at 20, the
    // uncompressed size at 24. The local headers keep their values, so the two disagree after a
    // patch.
    const Defect defects[] = {
        {"flipped deflate byte", "level6", "d/text",
         [](Located& l) { l.bytes[l.entry.dataOffset + l.entry.compressedSize / 2] ^= 0x55; }},
        {"flipped last deflate byte", "level6", "d/noise",
         [](Located& l) { l.bytes[l.entry.dataOffset + l.entry.compressedSize - 1] ^= 0x01; }},
        {"flipped stored byte", "stored", "d/noise",
         [](Located& l) { l.bytes[l.entry.dataOffset + 1234] ^= 0x01; }},
        {"wrong crc", "level1", "d/zeros", [](Located& l) { put32(l.bytes, l.central + 16, l.entry.crc32 ^ 1); }},
        {"uncompressed size too small", "level6", "d/text",
         [](Located& l) { put32(l.bytes, l.central + 24, l.entry.uncompressedSize - 1); }},
        {"uncompressed size too large", "level6", "d/text",
         [](Located& l) { put32(l.bytes, l.central + 24, l.entry.uncompressedSize + 1); }},
        {"compressed size too small", "level9", "d/zeros",
         [](Located& l) { put32(l.bytes, l.central + 20, l.entry.compressedSize - 3); }},
        {"compressed size too large", "level9", "d/text",
         [](Located& l) { put32(l.bytes, l.central + 20, l.entry.compressedSize + 2); }},
        {"stored size too large", "stored", "d/ten",
         [](Located& l) {
             // Both sizes grow from 10 to 11, because a stored entry has equal sizes; patching one
             // would test that mismatch instead of a read that runs one byte past the entry.
             put32(l.bytes, l.central + 20, 11);
             put32(l.bytes, l.central + 24, 11);
         }},
        {"truncated inside the data", "level6", "d/noise",
         [](Located& l) { l.bytes.resize(l.entry.dataOffset + 100); }},
        {"truncated central directory", "descriptors", "d/ten",
         [](Located& l) { l.bytes.resize(l.central + 20); }},
    };
    qamtest::TempTree t;
    for (const Defect& d : defects) {
        SCOPED_TRACE(d.what);
        Located l = locate(zipPath(d.variant), d.entry);
        d.apply(l);
        const std::string path = t.write(std::string(d.variant) + ".zip", l.bytes);
        ZipFile zip(path);
        const ZipEntry* e = zip.getEntry(d.entry);
        if (!e) continue;  // the archive as a whole is refused: also a failure
        // With chunks of 1 and 7 bytes good data may be delivered before the defect is reached;
        // the failure must still show then, not only when one read takes the whole entry.
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{8192}}) {
            EXPECT_EQ(readEntry(zip, *e, chunk), std::nullopt) << "chunk " << chunk;
        }
    }
}

TEST_F(ArchiveTest, LocalHeaderScanWhenTheCentralDirectoryIsUnusable) {
    qamtest::TempTree t;
    // Spoil the end record's signature: the reader walks the local headers.
    std::string bytes = qamtest::readFile(zipPath("level6"));
    // Without an archive comment the end record is exactly the last 22 bytes, so this replaces the
    // "P" of its signature. A variant with a comment would not work here.
    bytes[bytes.size() - 22] = 'X';
    const std::string scanned = t.write("scanned.zip", bytes);
    ZipFile zip(scanned);
    ASSERT_EQ(zip.entries.size(), ZipFile(zipPath("level6")).entries.size());
    EXPECT_EQ(readEntry(zip, *zip.getEntry("d/text"), 100), std::optional<std::string>(lines(3000)));

    // Sizes only in a data descriptor cannot be scanned.
    shell("printf abc | zip -q -fz- - - | cat > streamed.zip", t.path());
    bytes = qamtest::readFile(t / "streamed.zip");
    bytes[bytes.size() - 22] = 'X';
    EXPECT_EQ(ZipFile::isValid(t.write("streamed_bad.zip", bytes)), 8);
}

TEST_F(ArchiveTest, ArchiveLevelErrorCodes) {
    qamtest::TempTree t;
    EXPECT_EQ(ZipFile::isValid(t / "missing.zip"), 1);
    EXPECT_EQ(ZipFile::isValid(""), 1);
    EXPECT_EQ(ZipFile::isValid(t.write("empty.zip", "")), 2);
    EXPECT_EQ(ZipFile::isValid(t.write("text.zip", "this is not an archive at all, no sir\n")), 3);
    // An archive without entries: its first record is the end record.
    EXPECT_EQ(ZipFile::isValid(t.write("none.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'))), 3);
    const std::string stored = qamtest::readFile(zipPath("stored"));
    // A local header has 30 fixed bytes and the first name "d/" takes two, so a cut at 40 falls
    // into the extra field that follows.
    EXPECT_EQ(ZipFile::isValid(t.write("cut_extra.zip", stored.substr(0, 40))), 6);
    const Located noise = locate(zipPath("stored"), "d/noise");
    // d/noise is stored with 70000 bytes, of which 10 remain: its header is whole but the data
    // runs past the end of the file.
    EXPECT_EQ(ZipFile::isValid(t.write("cut_data.zip", stored.substr(0, noise.entry.dataOffset + 10))), 7);
    ZipFile bad(t / "text.zip");
    EXPECT_TRUE(bad.entries.empty());
}

TEST_F(ArchiveTest, NameLengthLimit) {
    qamtest::TempTree t;
    // Nine directories of 220 characters and a file name fill the name to
    // exactly 2048 bytes; one more character is refused.
    std::string dirs;
    // Each component must stay within the 255 bytes a Linux file name may have. Nine times 221
    // gives 1989 bytes of directories, so the file name gets 59 letters in the first case and 60
    // in the second.
    for (int i = 0; i < 9; ++i) dirs += std::string(220, static_cast<char>('a' + i)) + "/";
    const std::string okName = dirs + std::string(2048 - dirs.size(), 'f');
    const std::string longName = dirs + std::string(2049 - dirs.size(), 'g');
    t.write("src/" + okName, "ok");
    t.write("src/" + longName, "long");
    shell("zip -q -D ../ok.zip '" + okName + "' && zip -q -D ../long.zip '" + longName + "'", t / "src");
    ZipFile ok(t / "ok.zip");
    ASSERT_EQ(ok.entries.size(), 1u);
    EXPECT_EQ(ok.entries[0].name, okName);
    EXPECT_EQ(ZipFile::isValid(t / "long.zip"), 4);
}

}  // namespace
