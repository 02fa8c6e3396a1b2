// Level names and numbers, and which levels pass which thresholds.
#include <gtest/gtest.h>

#include <iterator>

#include "core_support.h"

namespace {

// Covers how level texts become numbers and how a logger's threshold then lets levels through. The
// first test calls the converter directly; the others set the level property on a logger and look
// at its threshold, at DmrIsLoggable or at what reached the shared recorder. The number -9999 is
// the result for unreadable text, and as an event level it passes all thresholds in the table,
// though not a logger that is switched off.
TEST(CoreLevel, LevelFromText) {
    // Case and leading blanks are ignored, digits are read up to the first other character, and a
    // number too large for int stops at 2147483647.
    const struct {
        const char* text;
        int level;
    } cases[] = {
        {nullptr, -9999},   {"FATAL", 7000},    {"error", 6000},     {"warning", 5000},  {"Info", 4000},
        {"debug_min", 3000}, {"MIN", 3000},      {"minimal", 3000},   {"debug_mid", 2000}, {"mid", 2000},
        {"DEBUG_MAX", 1000}, {"max", 1000},      {"ALL", 0},          {"off", 9999},       {"2500", 2500},
        {"3000abc", 3000},   {"  -42", -42},     {"+7", 7},           {"", -9999},         {"   ", -9999},
        {"verbose", -9999},  {"DEBUG", -9999},   {"99999999999", 2147483647}, {"-", -9999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DmrGetLevelFromString(c.text), c.level) << (c.text != nullptr ? c.text : "(null)");
    }
}

class CoreLevelLogger : public coretest::Toolkit {};

TEST_F(CoreLevelLogger, ThresholdTable) {
    DmrObject* logger = DmrGetObject("levels", "dmr_basiclogger");
    const int levels[] = {-9999, 0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 9999};
    // In the INFO row the columns for 0 to 3000 hold '0' and those from 4000 up hold '1'; the
    // first column, for -9999, is '1' in all rows.
    const struct {
        const char* level;  // the logger's level property
        int threshold;
        const char* passes;  // '1' where the level of the same column in levels passes
    } thresholds[] = {
        {"ALL", 0, "1111111111"},         {"DEBUG_MAX", 1000, "1011111111"}, {"INFO", 4000, "1000011111"},
        {"ERROR", 6000, "1000000111"},    {"OFF", 9999, "1000000001"},       {"nonsense", -9999, "1111111111"},
    };
    for (const auto& t : thresholds) {
        DmrSetObjProp(logger, "level", t.level);
        EXPECT_EQ(logger->threshold.load(), t.threshold) << t.level;
        for (size_t i = 0; i < std::size(levels); ++i) {
            EXPECT_EQ(DmrIsLoggable(logger, levels[i]), t.passes[i] - '0') << t.level << " " << levels[i];
        }
    }
    DmrSetObjProp(logger, "logging", "off");
    // The last row left the threshold at -9999, which lets this level pass, so the 0 comes from
    // the logging switch.
    EXPECT_EQ(DmrIsLoggable(logger, -9999), 0);
    EXPECT_EQ(DmrIsLoggable(nullptr, -9999), 0);
    DmrReleaseObject(logger);
}

TEST_F(CoreLevelLogger, OffStillLogsMessagesAndTexts) {
    DmrObject* logger = recordingLogger("quiet");
    DmrSetObjProp(logger, "level", "OFF");
    DmrLogMsg(logger, nullptr, 0, 0, "msg %1$d", DMR_PARM_INT, 1, 0);
    DmrLogText(logger, "text %1$s", DMR_PARM_STRING, "t", 0);
    // This is stopped because 6000 is below OFF's 9999; the two calls above take no level and get
    // through.
    DmrLogError(logger, nullptr, 0, 0, "error", 0);
    DmrLogDebugMin(logger, "f.cpp", "fn", 1, "trace", 0);
    EXPECT_EQ(coretest::recorder().texts, (std::vector<std::string>{"msg 1", "text t"}));
    DmrReleaseObject(logger);
}

TEST_F(CoreLevelLogger, EmptyLevelWarnsAndFallsBackToInfo) {
    recordErrors();
    DmrObject* logger = DmrGetObject("blank", "dmr_basiclogger");
    EXPECT_EQ(logger->threshold.load(), 3000);
    DmrSetObjProp(logger, "level", "  \t");
    // A blank text sets INFO's 4000 instead of keeping the earlier 3000.
    EXPECT_EQ(logger->threshold.load(), 4000);
    ASSERT_EQ(coretest::recorder().texts.size(), 1u);
    EXPECT_EQ(coretest::recorder().texts[0],
              "DMRBC04E Property 'level' will be ignored for 'blank' because the value is empty or blank.");
    EXPECT_EQ(coretest::recorder().levels[0], 5000);
    DmrReleaseObject(logger);
}

}  // namespace
