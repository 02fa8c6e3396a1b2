// 'l' directives keep C's meaning in the toolkit: the engine reads a long
// from a variable argument list, and a message's 32-bit long parameters
// (tag 503) reach %ld, %lu and %lx as longs through the message binder and
// the one-parameter printer. glibc's snprintf of the same longs is the
// oracle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core_support.h"
#include "cxprintf.h"

namespace {

using coretest::bindEvent;
using coretest::freeEvent;
using coretest::makeEvent;
using coretest::takeText;

template <typename... Args>
std::string glibc(const char* format, Args... args) {
    char out[256];
    const int n = std::snprintf(out, sizeof out, format, args...);
    return std::string(out, static_cast<size_t>(n < 0 ? 0 : n));
}

TEST(PrintfLong, EngineReadsALong) {
    CxStringBuff b{};
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b, "%ld", 5000000000L), 10);
    EXPECT_EQ(std::string(b.data, static_cast<size_t>(b.length)), "5000000000");
    CxStringBuffDiscard(&b);
    // A long on the same position as another integer of its own width.
    b = CxStringBuff{};
    EXPECT_GT(CxStringBuffPrintf(nullptr, &b, "%2$lu %1$ld %2$lx", -1L, 0x123456789UL), 0);
    EXPECT_EQ(std::string(b.data, static_cast<size_t>(b.length)),
              glibc("%2$lu %1$ld %2$lx", -1L, 0x123456789UL));
    CxStringBuffDiscard(&b);
}

class PrintfLongParms : public coretest::Toolkit {};

TEST_F(PrintfLongParms, BinderGivesLongParametersToLongDirectives) {
    DmrEvent* event = makeEvent(4000, nullptr, 0, "%1$ld|%2$lu|%3$lx|%4$08lX|%5$d", DMR_PARM_LONG, -5, DMR_PARM_LONG,
                                INT32_MAX, DMR_PARM_LONG, INT32_MIN, DMR_PARM_LONG, -2, DMR_PARM_INT, 7, 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(bindEvent(event), glibc("%ld|%lu|%lx|%08lX|%d", -5L, static_cast<unsigned long>(INT32_MAX),
                                      static_cast<long>(INT32_MIN), -2L, 7));
    freeEvent(event);
}

TEST_F(PrintfLongParms, OneParameterWithTheCallersFormat) {
    const struct {
        const char* format;
        int32_t value;
    } cases[] = {{"%ld", -5}, {"%lx", INT32_MIN}, {"%+12ld", INT32_MAX}, {"%lu", -1}, {"%d", -7}, {nullptr, 42}};
    for (const auto& c : cases) {
        DmrParm parm{};
        parm.type = DMR_PARM_LONG;
        parm.value.l = c.value;
        const std::string want = c.format == nullptr ? "42" : glibc(c.format, static_cast<long>(c.value));
        EXPECT_EQ(takeText(dmrParmToUTF8Str(c.format, &parm)), want) << (c.format ? c.format : "default");
    }
    // A directive that cannot take the parameter gives no text, never a
    // number read as an address.
    DmrParm number{};
    number.type = DMR_PARM_LONG;
    number.value.l = 12345;
    EXPECT_EQ(dmrParmToUTF8Str("%s", &number), nullptr);
    DmrParm text{};
    text.type = DMR_PARM_STRING;
    text.value.s = const_cast<char*>("abc");
    EXPECT_EQ(dmrParmToUTF8Str("%ld", &text), nullptr);
}

}  // namespace
