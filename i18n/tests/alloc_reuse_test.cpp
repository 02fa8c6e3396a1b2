// The allocating conversions with one caller's buffer reused from call to
// call, texts growing and shrinking: the buffer a call stores back must
// always hold what the next call writes into it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pov_cs.h"
#include "pov_time.h"

namespace {

using Conversion = char* (*)(const char* text, char** buffer);

struct Named {
    const char* name;
    Conversion convert;
};

const Named kConversions[] = {
    {"pov_u2s to the default code set", [](const char* t, char** b) { return pov_u2s(nullptr, t, b); }},
    {"pov_u2s to UTF-8", [](const char* t, char** b) { return pov_u2s(utf8_cs, t, b); }},
    {"pov_s2u from the default code set", [](const char* t, char** b) { return pov_s2u(nullptr, t, b); }},
    {"pov_s2u from UTF-8", [](const char* t, char** b) { return pov_s2u(utf8_cs, t, b); }},
    {"pov_strconv UTF-8 to the default", [](const char* t, char** b) { return pov_strconv(utf8_cs, nullptr, t, b); }},
    {"pov_strconv default to UTF-8", [](const char* t, char** b) { return pov_strconv(nullptr, utf8_cs, t, b); }},
};

// A text of n bytes: letters and digits, the same in every code set here.
std::string textOf(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(AllocReuse, OneBufferForShortThenLongTexts) {
    for (const Named& c : kConversions) {
        char* buffer = nullptr;
        for (size_t n : {2u, 5000u, 0u, 10u, 20000u, 1u, 70000u}) {
            const std::string text = textOf(n);
            char* fresh = c.convert(text.c_str(), nullptr);
            ASSERT_NE(fresh, nullptr) << c.name;
            char* out = c.convert(text.c_str(), &buffer);
            ASSERT_NE(out, nullptr) << c.name << " " << n;
            EXPECT_EQ(out, buffer) << c.name;
            EXPECT_EQ(std::string(out), std::string(fresh)) << c.name << " " << n;
            EXPECT_EQ(std::string(out), text) << c.name << " " << n;
            std::free(fresh);
        }
        std::free(buffer);
    }
}

TEST(AllocReuse, CallersOwnMallocBuffer) {
    // A buffer the caller made for a short text, then handed a long one.
    char* buffer = static_cast<char*>(std::malloc(3));
    ASSERT_NE(buffer, nullptr);
    const std::string text = textOf(4096);
    char* out = pov_u2s(utf8_cs, text.c_str(), &buffer);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(std::string(out), text);
    std::free(buffer);
}

}  // namespace
