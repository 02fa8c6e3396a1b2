// Level and message-id filters and the message-id patterns.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <random>
#include <string>

#include "core_support.h"

namespace {

using coretest::freeEvent;
using coretest::makeEvent;

// Checks the filters from the bare pattern matcher up to whole logging chains. The matcher is
// first compared with fnmatch on random strings. The fixture then gives each of its tests a
// message-id filter, and passes() builds an event, asks that filter about it and frees it. Tests
// that log through a chain read the outcome from coretest's shared recorder, so a handler of class
// test_recorder has to be wired in before anything is logged.
TEST(CoreFilter, PatternMatchAgreesWithFnmatch) {
    std::mt19937 rng(20261221);
    // The star is the one wildcard here, because fnmatch also gives ?, [ and backslash a meaning.
    // The index stays below 4, which keeps the array's closing NUL out of the patterns.
    const char patternChars[] = "abW*";
    const char idChars[] = "abW";
    for (int i = 0; i < 20000; ++i) {
        std::string pattern, id;
        for (int n = rng() % 7; n > 0; --n) pattern += patternChars[rng() % 4];
        for (int n = rng() % 8; n > 0; --n) id += idChars[rng() % 3];
        const char expected = fnmatch(pattern.c_str(), id.c_str(), 0) == 0 ? 1 : 0;
        ASSERT_EQ(DmrPatternMatch(pattern.c_str(), id.c_str()), expected) << pattern << " vs " << id;
    }
    // The second star has to take "cb" so that the last c meets the end of the id. A matcher that
    // settled for the first c after the b would leave "bc" over and fail.
    EXPECT_EQ(DmrPatternMatch("a*b*c", "abcbc"), 1);
    EXPECT_EQ(DmrPatternMatch("a*b*c", "abcbcd"), 0);
    EXPECT_EQ(DmrPatternMatch("DMR*", "DMR"), 1);
    EXPECT_EQ(DmrPatternMatch("*", ""), 1);
    EXPECT_EQ(DmrPatternMatch("abc", "ABC"), 0);
    EXPECT_EQ(DmrPatternMatch(nullptr, "x"), 0);
    EXPECT_EQ(DmrPatternMatch("x", nullptr), 0);
}

class CoreFilterObjects : public coretest::Toolkit {
protected:
    void SetUp() override {
        coretest::Toolkit::SetUp();
        filter_ = DmrGetObject("ids", "dmr_msgidfilter");
        ASSERT_NE(filter_, nullptr);
    }
    void TearDown() override {
        DmrReleaseObject(filter_);
        coretest::Toolkit::TearDown();
    }
    // Whether an event with this id (NULL: none, found from the text) at
    // this time passes the filter.
    char passes(const char* id, int64_t time = 1000, const char* text = "plain text") {
        DmrEvent* event = makeEvent(4000, nullptr, 0, text, 0);
        if (id != nullptr) DmrSetEventMessageId(event, id);
        // The time is written by hand, so the repeat window can be tested without waiting.
        event->time = time;
        const char answer = DmrIsLoggableByFilter(filter_, event);
        freeEvent(event);
        return answer;
    }
    DmrObject* filter_ = nullptr;
};

// No property is set, so the filter's initial mode and patterns decide: matching ids are stopped,
// and an event without an id passes. QAMW0001W and QAMW0001E differ in the last letter alone, yet
// get opposite answers.
TEST_F(CoreFilterObjects, BlockModeWithInitialPatterns) {
    EXPECT_EQ(passes("DMRBC0061W"), 0);
    EXPECT_EQ(passes("VIVAR031I"), 0);
    EXPECT_EQ(passes("QAMW0001W"), 0);
    EXPECT_EQ(passes("QAMW0001E"), 1);
    EXPECT_EQ(passes(nullptr), 1);
    // The id is found at the start of the message text when none is set.
    EXPECT_EQ(passes(nullptr, 1000, "ABCD123W something"), 0);
    EXPECT_EQ(passes(nullptr, 1000, "ABCD123E something"), 1);
}

// Here an id has to match msgIds to pass, so an event without one is stopped.
TEST_F(CoreFilterObjects, PassThruMode) {
    DmrSetObjProp(filter_, "mode", "passthru");
    DmrSetObjProp(filter_, "msgIds", "DMR*");
    EXPECT_EQ(passes("DMRBC0061W"), 1);
    EXPECT_EQ(passes("QAMW0001E"), 0);
    EXPECT_EQ(passes(nullptr), 0);
}

TEST_F(CoreFilterObjects, RepeatWindowRunsFromTheLastPass) {
    DmrSetObjProp(filter_, "msgIdRepeatTime", "60000");
    const int64_t t = 1700000000000;
    EXPECT_EQ(passes("ABCD123E", t), 1);
    EXPECT_EQ(passes("ABCD123E", t + 59999), 0);
    EXPECT_EQ(passes("OTHER12E", t + 1), 1);
    // This is 60000 after the pass at t. The event stopped at t + 59999 did not restart the
    // window, or this one would be stopped too.
    EXPECT_EQ(passes("ABCD123E", t + 60000), 1);
    EXPECT_EQ(passes("ABCD123E", t + 119999), 0);
    EXPECT_EQ(passes("ABCD123E", t + 120000), 1);
    // An unreadable time leaves the window as it was.
    DmrSetObjProp(filter_, "msgIdRepeatTime", "soon");
    // This is just 1 after the last pass; were the window reset to 0, the event would pass.
    EXPECT_EQ(passes("ABCD123E", t + 120001), 0);
}

TEST_F(CoreFilterObjects, HugeRepeatTimeDoesNotOverflow) {
    DmrSetObjProp(filter_, "msgIdRepeatTime", "9223372036854775807");
    // Last pass plus window would exceed 64 bits here, while the difference between the two times
    // is just 10.
    EXPECT_EQ(passes("ABCD123E", LLONG_MAX - 10), 1);
    EXPECT_EQ(passes("ABCD123E", LLONG_MAX), 0);
}

TEST_F(CoreFilterObjects, LevelFilterPassesAtOrAboveItsLevel) {
    DmrObject* level = DmrGetObject("lvl", "dmr_levelfilter");
    const int levels[] = {-9999, 0, 3000, 5000, 6000};
    auto check = [&](const char* expectedBits) {
        for (int i = 0; i < 5; ++i) {
            DmrEvent* event = makeEvent(levels[i], nullptr, 0, "x", 0);
            EXPECT_EQ(DmrIsLoggableByFilter(level, event), expectedBits[i] - '0') << levels[i];
            freeEvent(event);
        }
    };
    check("11111");  // threshold 0 passes everything
    DmrSetObjProp(level, "level", "WARN");
    // WARN is 5000, so 0 and 3000 are stopped, while -9999 passes although it is lower.
    check("10011");
    EXPECT_EQ(DmrIsLoggableByFilter(level, nullptr), 0);
    EXPECT_EQ(DmrIsLoggableByFilter(filter_, nullptr), 0);
    DmrObject* logger = DmrGetObject("notafilter", "dmr_basiclogger");
    DmrEvent* event = makeEvent(6000, nullptr, 0, "x", 0);
    EXPECT_EQ(DmrIsLoggableByFilter(logger, event), 0);
    freeEvent(event);
    DmrReleaseObject(logger);
    DmrReleaseObject(level);
}

TEST_F(CoreFilterObjects, LoggerFilterHandlerChain) {
    DmrObject* logger = DmrGetObject("chain", "dmr_basiclogger");
    DmrObject* level = DmrGetObject("chain.level", "dmr_levelfilter");
    DmrObject* handler = DmrGetObject("chain.handler", "test_recorder");
    // The logger lets everything through, so the filter alone decides: 5000 and 1000 fall below
    // ERROR's 6000.
    DmrSetObjProp(logger, "level", "ALL");
    DmrSetObjProp(level, "level", "ERROR");
    DmrAddListener(logger, level);
    DmrAddListener(level, handler);
    DmrLogWarn(logger, nullptr, 0, 0, "warned", 0);
    DmrLogError(logger, nullptr, 0, 0, "erred", 0);
    DmrLogDebugMax(logger, "f", "g", 1, "traced", 0);
    EXPECT_EQ(coretest::recorder().texts, (std::vector<std::string>{"erred"}));
    DmrReleaseObject(handler);
    DmrReleaseObject(level);
    DmrReleaseObject(logger);
}

TEST_F(CoreFilterObjects, ProblemDeterminationLoggerStampsEvents) {
    DmrObjCfg* cfg = DmrLogMgrGetCfg("pd");
    DmrSetObjCfgProp(cfg, "product", "QAM");
    DmrSetObjCfgProp(cfg, "listenerNames", "pd.handler");
    DmrReleaseObjCfg(cfg);
    // The handler is made first with an explicit class, because the logger finds its listener by
    // name and this name's configuration has no className.
    DmrObject* handler = DmrGetObject("pd.handler", "test_recorder");
    DmrObject* logger = DmrGetObject("pd", "dmr_pdlogger");
    ASSERT_NE(logger, nullptr);
    DmrLogInfo(logger, nullptr, 0, 0, "ABCD123I hello", 0);
    ASSERT_EQ(coretest::recorder().texts, (std::vector<std::string>{"ABCD123I hello"}));
    std::map<std::string, std::string>& props = coretest::recorder().lastProps;
    EXPECT_EQ(props["product"], "QAM");
    EXPECT_EQ(props["serverFormat"], "IP");
    EXPECT_EQ(props["processId"], std::to_string(getpid()));
    EXPECT_EQ(props["threadId"], std::to_string(gettid()));  // the kernel's thread id
    EXPECT_EQ(props["id"], "ABCD123I");
    EXPECT_EQ(props.count("organization"), 0u);
    DmrReleaseObject(logger);
    DmrReleaseObject(handler);
}

}  // namespace
