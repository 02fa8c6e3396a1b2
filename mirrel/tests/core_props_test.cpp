// Typed property accessors: the converters as a table, the setters' texts,
// and numbers under a locale whose decimal point is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "builders.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "qamtest.h"

namespace {

// The tests put texts into a string map and read them back through the typed getters, so what is
// checked is the conversion between text and value in both directions. Values live in the map as
// plain text: a setter formats, a getter parses on each read and reports through its found flag
// whether it had a usable value. Each test makes its own map through this holder, which frees it
// at the end of the scope.
struct MapHolder {
    DmrStringToStringMap* map = dmrIntlAllocStringToStringMap();
    ~MapHolder() { dmrIntlFreeStringToStringMap(map); }
    std::optional<std::string> get(const char* key) {
        // Seeded with 7, neither 0 nor 1, so a getter that leaves the flag untouched fails the
        // check below.
        char found = 7;
        char* text = DmrGetMapProp(map, key, &found);
        std::optional<std::string> result;
        if (text != nullptr) result = text;
        EXPECT_EQ(found, text != nullptr ? 1 : 0);
        // The text belongs to the caller. The result holds its own copy by now, so freeing it here
        // is fine.
        KubMemoryFree(text);
        return result;
    }
};

struct ConvertCase {
    const char* text;  // nullptr: no such property
    char boolValue, boolFound;
    char charValue, charFound;
    int64_t intValue;
    char intFound;
    double doubleValue;
    char doubleFound;
};

TEST(CoreProps, ConvertersReadTextsAsTyped) {
    // Parsing stops at the first character that does not fit: "2.5e3x" gives 2 as an integer,
    // which ends at the point, but 2500 as a double, which takes the exponent and drops the x. The
    // empty text counts as found for char, with value 0, unlike the absent property in the last
    // row.
    const ConvertCase cases[] = {
        {"true", 1, 1, 't', 1, 0, 0, 0.0, 0},
        {"TRUE", 1, 1, 'T', 1, 0, 0, 0.0, 0},
        {"False", 0, 1, 'F', 1, 0, 0, 0.0, 0},
        {"yes", 0, 0, 'y', 1, 0, 0, 0.0, 0},
        {"42abc", 0, 0, '4', 1, 42, 1, 42.0, 1},
        {"   -17", 0, 0, ' ', 1, -17, 1, -17.0, 1},
        {"+8", 0, 0, '+', 1, 8, 1, 8.0, 1},
        {"abc", 0, 0, 'a', 1, 0, 0, 0.0, 0},
        {"", 0, 0, 0, 1, 0, 0, 0.0, 0},
        {"1.5", 0, 0, '1', 1, 1, 1, 1.5, 1},
        {"2.5e3x", 0, 0, '2', 1, 2, 1, 2500.0, 1},
        {nullptr, 0, 0, 0, 0, 0, 0, 0.0, 0},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        MapHolder m;
        if (c.text != nullptr) DmrSetMapProp(m.map, "k", c.text);
        char found = 9;
        EXPECT_EQ(DmrGetMapPropBool(m.map, "k", &found), c.boolValue);
        EXPECT_EQ(found, c.boolFound);
        EXPECT_EQ(DmrGetMapPropChar(m.map, "k", &found), c.charValue);
        EXPECT_EQ(found, c.charFound);
        EXPECT_EQ(DmrGetMapPropInt(m.map, "k", &found), c.intValue);
        EXPECT_EQ(found, c.intFound);
        EXPECT_EQ(DmrGetMapPropLong(m.map, "k", &found), c.intValue);
        EXPECT_EQ(found, c.intFound);
        EXPECT_DOUBLE_EQ(DmrGetMapPropDouble(m.map, "k", &found), c.doubleValue);
        EXPECT_EQ(found, c.doubleFound);
        EXPECT_FLOAT_EQ(DmrGetMapPropFloat(m.map, "k", &found), static_cast<float>(c.doubleValue));
        EXPECT_EQ(found, c.doubleFound);
        // The found flag is optional.
        EXPECT_EQ(DmrGetMapPropInt(m.map, "k", nullptr), c.intValue);
    }
}

TEST(CoreProps, LongReadsSixtyFourBits) {
    MapHolder m;
    DmrSetMapProp(m.map, "k", "9223372036854775807");
    char found = 0;
    EXPECT_EQ(DmrGetMapPropLong(m.map, "k", &found), INT64_MAX);
    EXPECT_EQ(found, 1);
}

TEST(CoreProps, SettersStoreTheDocumentedTexts) {
    MapHolder m;
    DmrSetMapPropBool(m.map, "t", 1);
    // Just 1 is written as "true"; another nonzero value such as 2 becomes "false".
    DmrSetMapPropBool(m.map, "two", 2);
    DmrSetMapPropBool(m.map, "f", 0);
    DmrSetMapPropChar(m.map, "c", 'x');
    // INT_MIN is spelled as a subtraction because 2147483648 does not fit an int before the minus
    // sign is applied.
    DmrSetMapPropInt(m.map, "i", -2147483647 - 1);
    DmrSetMapPropLong(m.map, "l", 123456);
    DmrSetMapPropFloat(m.map, "fl", 1.5f);
    DmrSetMapPropDouble(m.map, "d", -0.25);
    EXPECT_EQ(m.get("t"), "true");
    EXPECT_EQ(m.get("two"), "false");
    EXPECT_EQ(m.get("f"), "false");
    EXPECT_EQ(m.get("c"), "x");
    EXPECT_EQ(m.get("i"), "-2147483648");
    EXPECT_EQ(m.get("l"), "123456");
    EXPECT_EQ(m.get("fl"), "1.500000");
    EXPECT_EQ(m.get("d"), "-0.250000");
    EXPECT_FLOAT_EQ(DmrGetMapPropFloat(m.map, "fl", nullptr), 1.5f);
    // A key stored with a NULL value reads as absent; NULL maps and keys store nothing.
    dmrIntlStringToStringMapPut(m.map, "n", nullptr);
    EXPECT_EQ(m.get("n"), std::nullopt);
    DmrSetMapPropInt(nullptr, "x", 1);
    DmrSetMapPropInt(m.map, nullptr, 1);
    char found = 5;
    EXPECT_EQ(DmrGetMapProp(nullptr, "x", &found), nullptr);
    EXPECT_EQ(found, 0);
}

// A German locale (comma as decimal point), built into a temporary tree, for
// the numbers while the test runs.
class CommaLocale : public testing::Test {
protected:
    qamtest::LocaleTree locales_;
    // Must stay declared after locales_: members are initialised in order, and this one needs the
    // built tree. It is also destroyed first, while the tree still exists.
    qamtest::ScopedLocale numeric_{LC_NUMERIC, locales_.build("de_DE")};
};

TEST_F(CommaLocale, NumbersKeepTheirPointForm) {
    MapHolder m;
    DmrSetMapPropDouble(m.map, "d", 2.25);
    DmrSetMapPropFloat(m.map, "f", 0.5f);
    EXPECT_EQ(m.get("d"), "2.250000");
    EXPECT_EQ(m.get("f"), "0.500000");
    char found = 0;
    EXPECT_DOUBLE_EQ(DmrGetMapPropDouble(m.map, "d", &found), 2.25);
    EXPECT_EQ(found, 1);
    DmrSetMapProp(m.map, "text", "3.75");
    // A parser that followed the locale would stop at the point and return 3.
    EXPECT_FLOAT_EQ(DmrGetMapPropFloat(m.map, "text", &found), 3.75f);
    EXPECT_EQ(found, 1);
    // The process's own locale is left as it was.
    char probe[32];
    // The comma shows that the locale really was in force during the checks above.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
}

}  // namespace
