// The string buffer and the printf engine's wide conversions with table code
// sets (written by the mkcodeset tool from the system's iconv): Latin-1,
// EBCDIC single-byte (code page 1047) and the shifted EBCDIC double-byte
// family (code page 939).
#include <gtest/gtest.h>

#include <string>

#include "cxprintf.h"
#include "cxstringbuff.h"
#include "builders.h"
#include "pov_cs.h"
#include "qamtest.h"

namespace {

struct Buff {
    CxStringBuff b{};
    ~Buff() { CxStringBuffDiscard(&b); }
    std::string text() const { return b.data == nullptr ? std::string() : std::string(b.data, b.length); }
};

// A code-set handle opened from the table file of an iconv code set.
class TableCodeSet {
public:
    TableCodeSet(const qamtest::TempTree& tree, const std::string& iconvName, int kind)
        : cs_(pov_cs_new(tree.write(iconvName + ".tbl", qamtest::codeSetTableImage(iconvName, kind)).c_str())) {}
    ~TableCodeSet() { pov_cs_free(cs_); }
    TableCodeSet(const TableCodeSet&) = delete;
    TableCodeSet& operator=(const TableCodeSet&) = delete;
    pov_cs_t* get() const { return cs_; }

private:
    pov_cs_t* cs_;
};

class TextCodeSets : public ::testing::Test {
protected:
    void SetUp() override {
        for (const TableCodeSet* table : {&latin1_, &ebcdic_, &shifted_}) ASSERT_NE(table->get(), nullptr);
    }
    qamtest::TempTree tree_;
    TableCodeSet latin1_{tree_, "ISO-8859-1", 1};
    TableCodeSet ebcdic_{tree_, qamtest::codePage(1047), 8};
    TableCodeSet shifted_{tree_, qamtest::codePage(939), 4};
};

TEST_F(TextCodeSets, ChangeFromAndBackToUtf8) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "caf\xC3\xA9 \xE2\x82\xAC!"), 1);
    ASSERT_EQ(CxStringBuffChangeFromUTF8(latin1_.get(), &b.b), 1);
    EXPECT_EQ(b.text(), "caf\xE9 ?!");  // the euro sign has no Latin-1 byte
    EXPECT_EQ(b.b.data[b.b.length], '\0');
    ASSERT_EQ(CxStringBuffChangeToUTF8(latin1_.get(), &b.b), 1);
    EXPECT_EQ(b.text(), "caf\xC3\xA9 ?!");

    Buff e;
    ASSERT_EQ(CxStringBuffAppendStr(&e.b, "Ab1"), 1);
    ASSERT_EQ(CxStringBuffChangeFromUTF8(ebcdic_.get(), &e.b), 1);
    EXPECT_EQ(e.text(), "\xC1\x82\xF1");
    ASSERT_EQ(CxStringBuffChangeToUTF8(ebcdic_.get(), &e.b), 1);
    EXPECT_EQ(e.text(), "Ab1");
}

TEST_F(TextCodeSets, ShiftedTextRoundTrips) {
    // Double-byte characters come between shift-out and shift-in bytes.
    for (const char* text : {"\xE6\x97\xA5", "a\xE6\x97\xA5", "\xE6\x97\xA5z", "x\xE6\x97\xA5\xE6\x9C\xAC!"}) {
        Buff b;
        ASSERT_EQ(CxStringBuffAppendStr(&b.b, text), 1);
        ASSERT_EQ(CxStringBuffChangeFromUTF8(shifted_.get(), &b.b), 1);
        const std::string out = b.text();
        ASSERT_GE(out.size(), 4u) << text;
        EXPECT_NE(out.find('\x0E'), std::string::npos) << text;
        EXPECT_NE(out.find('\x0F'), std::string::npos) << text;
        ASSERT_EQ(CxStringBuffChangeToUTF8(shifted_.get(), &b.b), 1);
        EXPECT_EQ(b.text(), text);
    }
}

TEST_F(TextCodeSets, WideTextIntoTableCodeSets) {
    const pov_wchar_t units[] = {'A', 0x00E9, 0x20AC, 'z', 0};
    Buff b;
    ASSERT_EQ(CxStringBuffAppendWStrN(&b.b, latin1_.get(), units, -1), 1);
    EXPECT_EQ(b.text(), "A\xE9?z");
    Buff e;
    // EBCDIC substitutes its own question mark, 0x6F.
    EXPECT_EQ(CxStringBuffPrintf(ebcdic_.get(), &e.b, "%S|%.2S|%C", units, units, 'b'), 9);
    EXPECT_EQ(e.text(), std::string("\xC1\x51\x6F\xA9|\xC1\x51|\x82"));
}

}  // namespace
