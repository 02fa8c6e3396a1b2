// Locale names: canonical forms, canonical languages, the LANG name and the
// falling-back setlocale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "pov_lang.h"
#include "scoped_env.h"

namespace {

// The buffer starts full of 'x', so the string built from it ends where it should only if the call
// wrote its own terminator. size goes to the call on its own and may be smaller than the buffer to
// force truncation, but must not exceed 64.
std::string canonicalLoc(const char* name, int size = 32) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pov_canonical_loc(name, buf, size), 0);
    return std::string(buf);
}

std::string canonicalLang(const char* name) {
    char buf[32];
    EXPECT_EQ(pov_canonical_lang(name, buf, sizeof buf), 0);
    return buf;
}

TEST(LocaleNames, CanonicalLocale) {
    struct Case {
        const char* name;
        const char* canonical;
    } cases[] = {
        {"japanese", "ja_JP"},   {"Jp_JP", "ja_JP"},          {"C", "C"},
        {"american", "C"},       {"Ar_AA", "ar"},             {"cz", "cs"},
        {"su", "fi"},            {"POSIX", "POSIX"},          {"ENUS850", "en_US"},
        {"fr_FR.UTF-8", "fr_FR"}, {"fr_FRA", "fr_FRA"},       {"e", "e"},
        {"", ""},                {"EN.UTF-8", "en"},          {"en.ISO8859-15", "en"},
        {"en_us.ISO8859-1", "en_US"}, {"de-de", "de_DE"},     {"de", "de"},
        {"de_DE@euro", "de_DE"}, {"C.UTF-8", "C.UTF-8"},      {"de-dex", "de-dex"},
        {"12_34", "12_34"},
        // Whatever the environment holds, a canonical name stays one path
        // element.
        {"../../etc", "C"},      {"x/y", "C"},                {"C\\x", "C"},
        {"a..b", "C"},           {"de_DE/../../x", "de_DE"},  {"fr/../../x", "fr"},
        {"xyz/..", "C"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalLoc(c.name), c.canonical) << c.name;
    // The size counts the terminator: 3 leaves room for "de" and a NUL, 1 for the NUL alone.
    EXPECT_EQ(canonicalLoc("de_DE", 3), "de");
    EXPECT_EQ(canonicalLoc("de_DE", 1), "");
    // A second limit applies whatever the buffer size: 40 characters offered to a 64-byte buffer
    // still come back as 31.
    const std::string longName(40, 'q');
    EXPECT_EQ(canonicalLoc(longName.c_str(), 64), std::string(31, 'q'));
}

TEST(LocaleNames, CanonicalLanguage) {
    struct Case {
        const char* name;
        const char* lang;
    } cases[] = {
        {"en_GB", "C"},  {"en_US", "C"},       {"es_MX", "es"},    {"fr_CA", "fr_FR"},
        {"de_AT", "de"}, {"pt", "pt_BR"},      {"pt_BR", "pt_BR"}, {"pt_PT", "pt_BR"},
        {"zh_HK", "zh_CN"}, {"zh_TW", "zh_TW"}, {"japanese", "ja_JP"}, {"C", "C"},
        {"POSIX", "POSIX"}, {"POSIXLY", "POSIX"}, {"../..", "C"},
    };
    // Territories collapse onto one language entry: pt, pt_BR and pt_PT all give pt_BR, and zh_HK
    // gives zh_CN, while zh_TW keeps its own.
    for (const Case& c : cases) EXPECT_EQ(canonicalLang(c.name), c.lang) << c.name;
}

TEST(LocaleNames, LangFromEnvironment) {
    qamtest::ScopedEnv env;
    struct Case {
        const char* lang;  // nullptr: unset
        const char* name;
    } cases[] = {{"", "C"}, {nullptr, "C"}, {"de_DE.ISO8859-1", "de_DE.I"}};
    for (const Case& c : cases) {
        env.set("LANG", c.lang);
        // Eight bytes hold seven characters and the NUL, so "de_DE.ISO8859-1" is cut to "de_DE.I";
        // the code set suffix is not stripped here.
        char buf[8] = "zzzzzzz";
        EXPECT_EQ(pov_os_lang_name(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.name);
        // With size 0 nothing may be written, not even a NUL, so the first character from the call
        // before must survive.
        pov_os_lang_name(buf, 0);
        EXPECT_EQ(buf[0], c.name[0]);
    }
}

TEST(LocaleNames, SetLocaleFallsBack) {
    // Copied into a string because a later setlocale may overwrite the returned text. The locale
    // is process-wide, so it is put back at the end.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Accepted names come back as they were given.
    const char* c = "C";
    // This compares addresses, not text: the caller's own pointer must come back.
    EXPECT_EQ(pov_setlocale(LC_ALL, c), c);
    const char* utf8 = "C.UTF-8";
    EXPECT_EQ(pov_setlocale(LC_CTYPE, utf8), utf8);
    // A territory the system lacks falls back to a row of its language; the
    // English rows end in "C", which every system has.
    EXPECT_STREQ(pov_setlocale(LC_ALL, "en_ZZ.bogus"), "C");
    // A language without rows gives "C", and so does everything else.
    EXPECT_STREQ(pov_setlocale(LC_ALL, "xx_YY"), "C");
    EXPECT_STREQ(pov_setlocale(LC_ALL, "ja_JP.nonexistent"), "C");
    // Asking the C library directly shows that the fallback was really set and not merely
    // reported.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_STREQ(pov_setlocale(LC_ALL, nullptr), "C");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(LocaleNames, Handles) {
    pov_loc_t loc = pov_loc_new("fr_CA.ISO8859-1");
    ASSERT_NE(loc, nullptr);
    // A handle reads as a C string. It keeps the territory, where the canonical language of fr_CA
    // would be fr_FR.
    EXPECT_STREQ(loc, "fr_CA");
    EXPECT_EQ(pov_loc_free(loc), 0);
    loc = pov_loc_new(std::string(50, 'z').c_str());
    ASSERT_NE(loc, nullptr);
    // The limit of 31 characters holds for handles too.
    EXPECT_EQ(std::string(loc), std::string(31, 'z'));
    pov_loc_free(loc);
}

}  // namespace
