// The table converters through the library's interface: handles opened from
// table files that mkcodeset wrote, one-shot conversions and the restartable
// conversions fed in pieces.
#include <cstdlib>

#include "conv_support.h"

namespace {

using namespace convtest;

struct TableFile {
    const char* iconvName;
    int kind;
    const char* fileName;  // the normalised name pov_cs_new looks for
    const char* userName;  // a name as a caller writes it
};

constexpr TableFile kFiles[] = {
    {"ISO-8859-15", 1, "ISO885915", "iso-8859-15"}, {"CP932", 2, "CP932", "cp932"},
    {"EUC-JP", 3, "EUCJP", "euc-jp"},                {codePage(939), 4, "CP939", "cp-939"},
    {codePage(37), 8, "CP037", "Cp037"},             {"GB18030", 10, "GB18030", "gb18030"},
};

// Characters of every table above, ASCII between them.
constexpr uint32_t kChars[] = {'A', 0xE9, ' ', 0x20AC, ',', 0x3042, 0x4E00, ' ', 0xFF71, 0x4E2D, 0x6587, 'z', '\n'};

// The characters of kChars that iconv maps in a code set, as UTF-8. The
// EBCDIC line feed is left out: it is written as 0x15, not as iconv's 0x25.
std::string textFor(const TableFile& f) {
    std::string text;
    for (uint32_t c : kChars) {
        if ((f.kind == 4 || f.kind == 8) && c == '\n') continue;
        if (!iconvEncode(f.iconvName, c)) continue;
        Bytes b;
        appendUtf8(b, c);
        text.append(b.begin(), b.end());
    }
    return text;
}

class TableHandles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& f : kFiles)
            tree_.write("codeset/" + std::string(f.fileName), codeSetTableImage(f.iconvName, f.kind));
        povdir_.set("POVDIR", tree_.path());
    }
    qamtest::TempTree tree_;
    qamtest::ScopedEnv povdir_;
};

struct Closer {
    void operator()(pov_cs_t* cs) const { pov_cs_free(cs); }
};
using Owned = std::unique_ptr<pov_cs_t, Closer>;

// Converts with a restartable conversion, `piece` input units at a time into
// an output window of 5 units, carrying a cut character into the next piece,
// and ends with a flush.
template <class InU, class OutU>
std::vector<OutU> piecewise(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, int*, OutU**, int*),
                            const std::vector<InU>& in, size_t piece) {
    std::vector<OutU> out;
    std::vector<InU> pending;
    OutU window[5];
    for (size_t pos = 0; pos < in.size() || !pending.empty();) {
        const size_t n = std::min(piece, in.size() - pos);
        pending.insert(pending.end(), in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        const InU* p = pending.data();
        int left = int(pending.size());
        int rc;
        do {
            OutU* o = window;
            int room = 5;
            rc = fn(cs, &p, &left, &o, &room);
            EXPECT_EQ(o - window, 5 - room);
            out.insert(out.end(), window, o);
        } while (rc == 1);
        EXPECT_EQ(p - pending.data(), long(pending.size()) - left);
        pending.erase(pending.begin(), pending.begin() + (p - pending.data()));
        if (n == 0 && !pending.empty()) {
            ADD_FAILURE() << pending.size() << " units left at the end";
            break;
        }
    }
    OutU* o = window;
    int room = 5;
    EXPECT_EQ(0, fn(cs, nullptr, nullptr, &o, &room));
    out.insert(out.end(), window, o);
    return out;
}

TEST_F(TableHandles, OpenByNameAndRoundTrip) {
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.iconvName);
        Owned cs(pov_cs_new(f.userName));
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->kind, f.kind);
        EXPECT_STREQ(cs->name, f.iconvName);  // mkcodeset stores the iconv name

        // One-shot: NUL-terminated forms, like iconv, and back again.
        const std::string text = textFor(f);
        char coded[256], back[256];
        const int n = pov_from_utf8(cs.get(), text.c_str(), -1, coded, sizeof coded);
        ASSERT_GT(n, 0);
        EXPECT_EQ(coded[n - 1], '\0');
        EXPECT_EQ(std::string(coded, size_t(n - 1)), iconvRun(f.iconvName, "UTF-8", text).value());
        const int m = pov_to_utf8(cs.get(), coded, n - 1, back, sizeof back);
        EXPECT_EQ(std::string(back, size_t(m)), text);
        pov_wchar_t units[128];
        const int k = pov_to_ucs2(cs.get(), coded, n - 1, units, 128);
        // The same through the restartable conversions in pieces.
        const Bytes utf8 = bytesOf(text);
        const Bytes whole(coded, coded + n - 1);
        for (size_t piece : {1, 2, 3, 7}) {
            SCOPED_TRACE(piece);
            EXPECT_TRUE(sameUnits(piecewise(cs.get(), pov_from_utf8_r, utf8, piece), whole));
            EXPECT_TRUE(sameUnits(piecewise(cs.get(), pov_to_utf8_r, whole, piece), Bytes(back, back + m)));
            EXPECT_TRUE(sameUnits(piecewise(cs.get(), pov_to_ucs2_r, whole, piece), Units(units, units + k)));
            EXPECT_TRUE(sameUnits(piecewise(cs.get(), pov_from_ucs2_r, Units(units, units + k), piece), whole));
        }
    }
}

TEST_F(TableHandles, ShiftedOutputIsClosedByTheOneShotConversion) {
    Owned cs(pov_cs_new("cp939"));
    ASSERT_NE(cs, nullptr);
    char out[16];
    // U+4E00 then 'A', and U+4E00 at the very end.
    EXPECT_EQ(5, pov_from_utf8(cs.get(), "\xE4\xB8\x80" "A", 4, out, sizeof out));
    EXPECT_EQ(std::string(out, 5), "\x0E\x45\x41\x0F\xC1");
    EXPECT_EQ(4, pov_from_utf8(cs.get(), "\xE4\xB8\x80", 3, out, sizeof out));
    EXPECT_EQ(std::string(out, 4), "\x0E\x45\x41\x0F");
    EXPECT_EQ(0, cs->fromState);
    // Reading keeps its state across restartable calls, not across one-shots.
    const char* in = "\x0E";
    int left = 1;
    pov_wchar_t units[4];
    pov_wchar_t* o = units;
    int room = 4;
    EXPECT_EQ(0, pov_to_ucs2_r(cs.get(), &in, &left, &o, &room));
    EXPECT_EQ(1, cs->toState);
    in = "\x45\x41";
    left = 2;
    EXPECT_EQ(0, pov_to_ucs2_r(cs.get(), &in, &left, &o, &room));
    EXPECT_EQ(units[0], 0x4E00);
    EXPECT_EQ(1, pov_to_ucs2(cs.get(), "\xC1", 1, units, 4));
    EXPECT_EQ(units[0], 'A');
    EXPECT_EQ(0, cs->toState);
}

}  // namespace
