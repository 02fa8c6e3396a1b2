// Time formatting through the system's locale code set, with strftime as the
// oracle; allocating conversions, byte types and the substitution count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "pov_internal.h"
#include "pov_time.h"
#include "pov_wchar.h"
#include "scoped_env.h"

namespace {

// Starts the library afresh with the system locale given by LC_ALL, so that
// the OS-locale code set is known: the byte copy for "C", UTF-8 for
// "C.UTF-8". The library starts again from the real environment afterwards.
class OsLocale {
public:
    explicit OsLocale(const char* locale) : env_{{"LC_ALL", locale}, {"POV_CODESET", nullptr}} { restart(); }

private:
    static void restart() {
        pov_uninit();
        pov_init();
    }
    // Destroyed last, once the environment is back.
    struct RestartAfter {
        ~RestartAfter() { restart(); }
    } restartAfter_;
    qamtest::ScopedEnv env_;
};

std::string systemFormat(const char* format, const tm& t, size_t size = 256) {
    std::string buf(size, '\0');
    const size_t n = std::strftime(buf.data(), size, format, &t);
    return buf.substr(0, n);
}

std::string ours(pov_cs_t* cs, const char* format, const tm& t, int size = 256) {
    std::string buf(static_cast<size_t>(size) + 1, 'x');
    const int n = pov_strftime(cs, nullptr, buf.data(), size, format, &t);
    // A formatted text is NUL-terminated; after a result of 0 the buffer's
    // content is unspecified, as with strftime.
    if (n > 0) {
        EXPECT_EQ(std::strlen(buf.c_str()), static_cast<size_t>(n)) << format;
    }
    return buf.substr(0, static_cast<size_t>(n));
}

TEST(TimeFormat, MatchesStrftimeInTwoZones) {
    const char* formats[] = {
        "%Y-%m-%d %H:%M:%S", "%a %A %b %B %e", "%c | %x | %X", "%Z %z", "%j %U %W %u %w %V %G",
        "%I:%M %p", "%% %n %t end", "%s", "\xC3\xA9t\xC3\xA9 %Y", "plain text",
    };
    const time_t instants[] = {0, 1700000000, 1719835200, 2147483648LL};
    for (const char* locale : {"C", "C.UTF-8"}) {
        OsLocale os(locale);
        ASSERT_EQ(os_loc_cs, std::strcmp(locale, "C") == 0 ? os_cs : utf8_cs);
        // Any other code set goes through UCS-2 and the OS-locale code set.
        pov_cs_t* other = os_loc_cs == utf8_cs ? os_cs : utf8_cs;
        for (const char* tz : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
            qamtest::ZoneGuard zone(tz);
            for (time_t when : instants) {
                tm t{};
                localtime_r(&when, &t);
                for (const char* f : formats) {
                    const std::string expected = systemFormat(f, t);
                    // The OS-locale code set itself: strftime unchanged.
                    EXPECT_EQ(ours(os_loc_cs, f, t), expected) << locale << " " << tz << " " << f;
                    EXPECT_EQ(ours(other, f, t), expected) << locale << " " << tz << " " << f;
                }
            }
        }
    }
}

TEST(TimeFormat, SmallBuffersAndEmptyResults) {
    OsLocale os("C");
    qamtest::ZoneGuard zone("UTC");
    const time_t when = 1700000000;
    tm t{};
    gmtime_r(&when, &t);
    // "é2023" is 6 bytes in UTF-8: what fits, NUL-terminated, whole characters.
    EXPECT_EQ(ours(utf8_cs, "\xC3\xA9%Y", t, 4), "\xC3\xA9" "2");
    EXPECT_EQ(ours(utf8_cs, "\xC3\xA9%Y", t, 3), "\xC3\xA9");
    EXPECT_EQ(ours(utf8_cs, "\xC3\xA9%Y", t, 2), "");
    EXPECT_EQ(ours(os_loc_cs, "%Y", t, 4), systemFormat("%Y", t, 4));

    EXPECT_EQ(ours(utf8_cs, "", t), "");
    EXPECT_EQ(ours(utf8_cs, "%Y", t), "2023");
    char buf[8] = "x";
    EXPECT_EQ(pov_strftime(utf8_cs, nullptr, buf, 8, nullptr, &t), 0);
    EXPECT_EQ(pov_strftime(utf8_cs, nullptr, buf, 0, "%Y", &t), 0);
    EXPECT_EQ(buf[0], 'x');

    // The converted format is sized from the format, not from the output:
    // a long format with a short result still formats whole.
    tm zoneless = t;
    zoneless.tm_isdst = -1;  // no zone is known: %Z and %z give nothing
    zoneless.tm_zone = nullptr;
    std::string manyZones;
    for (int i = 0; i < 20; ++i) manyZones += "%Z%z";
    manyZones += "%Y";
    ASSERT_EQ(systemFormat(manyZones.c_str(), zoneless), "2023");
    EXPECT_EQ(ours(utf8_cs, manyZones.c_str(), zoneless, 8), "2023");

    // A format far longer than the output buffer is converted whole.
    const std::string longFormat = std::string(300, 'a') + "%Y";
    std::string big(400, '\0');
    EXPECT_EQ(pov_strftime(utf8_cs, nullptr, big.data(), 400, longFormat.c_str(), &t), 304);
    EXPECT_EQ(big.c_str(), std::string(300, 'a') + "2023");
}

TEST(TimeFormat, UnmappableFormatCharactersAreCounted) {
    OsLocale os("C");
    tm t{};
    pov_check_subs(os_loc_cs);
    EXPECT_EQ(ours(utf8_cs, "\xE2\x82\xAC", t), "?");
    EXPECT_EQ(pov_check_subs(os_loc_cs), 1);
    EXPECT_EQ(pov_check_subs(os_loc_cs), 0);
}

TEST(TimeParse, ConvertedCopiesAndPositions) {
    OsLocale os("C");
    tm t{};
    const char* text = "2026-12-21 rest";
    EXPECT_EQ(pov_strptime(os_loc_cs, nullptr, text, "%Y-%m-%d", &t), text + 10);
    t = {};
    EXPECT_EQ(pov_strptime(utf8_cs, nullptr, text, "%Y-%m-%d", &t), text + 10);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 21);
    const char* accented = "\xC3\xA9t\xC3\xA9 2025!";
    EXPECT_EQ(pov_strptime(utf8_cs, nullptr, accented, "\xC3\xA9t\xC3\xA9 %Y", &t), accented + 10);
    EXPECT_EQ(t.tm_year, 125);
    EXPECT_EQ(pov_strptime(utf8_cs, nullptr, "xyz", "%Y", &t), nullptr);
    EXPECT_EQ(pov_strptime(utf8_cs, nullptr, nullptr, "%Y", &t), nullptr);
    EXPECT_EQ(pov_strptime(utf8_cs, nullptr, text, nullptr, &t), nullptr);
}

TEST(AllocatingConversions, BuffersAndTexts) {
    char* s = pov_s2u(utf8_cs, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    std::free(s);

    char* buffer = nullptr;
    char* u = pov_u2s(utf8_cs, "abc", &buffer);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(buffer, u);
    EXPECT_STREQ(u, "abc");
    EXPECT_EQ(pov_u2s(utf8_cs, "xyz", &buffer), u);
    EXPECT_STREQ(u, "xyz");
    std::free(buffer);

    struct Case {
        pov_cs_t* from;
        pov_cs_t* to;
        const char* in;
        const char* out;
    } cases[] = {
        {utf8_cs, os_cs, "a\xC3\xA9", "a\xE9"},
        {os_cs, utf8_cs, "a\xE9", "a\xC3\xA9"},
        {utf8_cs, utf8_cs, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {utf8_cs, os_cs, "", ""},
    };
    for (const Case& c : cases) {
        char* out = pov_strconv(c.from, c.to, c.in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out);
        std::free(out);
    }
    // The byte copy takes UTF-8 bytes as they are.
    char* copied = pov_u2s(os_cs, "\xC3\xA9", nullptr);
    EXPECT_STREQ(copied, "\xC3\xA9");
    std::free(copied);
    char* utf8 = pov_s2u(os_cs, "\xE9", nullptr);
    EXPECT_STREQ(utf8, "\xE9");
    std::free(utf8);

    pov_check_subs(os_cs);
    char* sub = pov_strconv(utf8_cs, os_cs, "\xE2\x82\xAC\xE2\x82\xAC", nullptr);
    EXPECT_STREQ(sub, "??");
    std::free(sub);
    EXPECT_EQ(pov_check_subs(os_cs), 2);
    EXPECT_EQ(pov_check_subs(os_cs), 0);
}

TEST(ByteTypes, PositionsInUtf8) {
    const char* s = "\xC3\xA9" "a";
    const int expected[] = {1, 2, 0, -1, -1, -1};
    for (int pos = 0; pos < 6; ++pos) EXPECT_EQ(pov_mbsbtype(utf8_cs, s, pos), expected[pos]) << pos;
    EXPECT_EQ(pov_mbsbtype(utf8_cs, s, -1), -1);
    EXPECT_EQ(pov_ismbs1st(utf8_cs, s, s), 1);
    EXPECT_EQ(pov_ismbs1st(utf8_cs, s, s + 1), 0);
    EXPECT_EQ(pov_ismbs1st(utf8_cs, s, s + 2), 0);
    // In the byte copy every byte is a character of its own.
    EXPECT_EQ(pov_mbsbtype(os_cs, "\xE9\xE9", 1), 0);
}

}  // namespace
