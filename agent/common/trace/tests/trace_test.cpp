/*
 * Drives the slot-based trace through its public calls and compares the files it leaves in a
 * temporary tree. Covered are the long and short record headers, the cycle of rotated files, and
 * the limits on levels, sizes and file counts. The slots are global, so settings carry over
 * between calls within a test until startTrace resets the slot.
 */
#include "agent/common/trace/trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "qamtest.h"

namespace {

class LegacyTrace : public ::testing::Test {
protected:
    // Closes the file before the temporary tree is destroyed, even when a failed ASSERT has ended
    // the test early.
    void TearDown() override { stopTrace(); }
    // The "(none)" text keeps a missing file apart from an empty one, which reads as "".
    std::string file(const std::string& name) {
        const std::string path = tree / name;
        return qamtest::exists(path) ? qamtest::readFile(path) : std::string("(none)");
    }
    qamtest::TempTree tree;
};

TEST_F(LegacyTrace, RecordsHaveTheirHeaders) {
    const std::string base = tree / "trace";
    ASSERT_EQ(startTrace(0, base.c_str()), 0);
    EXPECT_EQ(traceActive(0), 1);
    // Subcomponent 7 and category 13 appear in the header as SYSTEM and DEBUG.
    EXPECT_EQ(traceWrite("src/a.cpp", 12, 7, 13, "value %d of %s", 5, "x"), 0);
    setTraceFormatter(0, 1);
    EXPECT_EQ(outputTrace("src/b.cpp", 3, "short %s", "one"), 0);
    setTraceFormatter(0, 0);
    // outputTrace passes a subcomponent whose name is empty, hence the two spaces after
    // "Component:" in the pattern below.
    EXPECT_EQ(outputTrace("src/c.cpp", 4, "long"), 0);
    EXPECT_EQ(stopTrace(), 0);
    const std::string text = file("trace.log");
    const std::regex want(
        "Time: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} \\*\\* Thread:  0x[0-9a-f]{8} \\*\\* File: src/a.cpp "
        "\\*\\* Line: 12\n Component: SYSTEM - \\[DEBUG\\]\n  value 5 of x\n\n"
        "Time: [^\n]+\nshort one\n\n"
        "Time: [^\n]+ \\*\\* File: src/c.cpp \\*\\* Line: 4\n Component:  - \\[TBR\\]\n  long\n\n");
    EXPECT_TRUE(std::regex_match(text, want)) << text;
    EXPECT_EQ(qamtest::modeOf(base + ".log"), 0600);
}

TEST_F(LegacyTrace, RotationCyclesThroughTheFiles) {
    const std::string base = tree / "t";
    ASSERT_EQ(startTrace(0, base.c_str()), 0);
    ASSERT_EQ(setNumFiles(0, 3), 0);
    ASSERT_EQ(setTraceSize(0, 65536), 0);
    // At 70000 characters a record is longer than the 65536-byte limit, so the size check before
    // the following write finds the file full.
    const std::string big(70000, 'a');
    // Each record over the limit moves the full file aside before the next one.
    for (const char* mark : {"one", "two", "three", "four", "five"}) {
        ASSERT_EQ(traceWrite("f", 1, 0, 0, "%s %s", mark, big.c_str()), 0);
    }
    // one went to t-1, two to t-2, three to t-1 again, four to t-2; five is current.
    EXPECT_NE(file("t-1.log").find("three "), std::string::npos);
    EXPECT_NE(file("t-2.log").find("four "), std::string::npos);
    EXPECT_NE(file("t.log").find("five "), std::string::npos);
    EXPECT_EQ(file("t.log").find("four "), std::string::npos);
    EXPECT_EQ(file("t-3.log"), "(none)");

    // Fewer files than the last index: rotated at once, and with one file a
    // rotation only empties it.
    ASSERT_EQ(setNumFiles(0, 1), 0);
    EXPECT_EQ(file("t.log"), "");
    ASSERT_EQ(traceWrite("f", 1, 0, 0, "%s %s", "six", big.c_str()), 0);
    ASSERT_EQ(traceWrite("f", 1, 0, 0, "seven"), 0);
    ASSERT_EQ(stopTrace(), 0);  // the last bytes leave the stream's buffer
    EXPECT_EQ(file("t.log").find("six"), std::string::npos);
    EXPECT_NE(file("t.log").find("seven"), std::string::npos);
    EXPECT_NE(file("t-1.log").find("three "), std::string::npos);
}

TEST_F(LegacyTrace, LevelsAndLimits) {
    ASSERT_EQ(startTrace(0, nullptr), 0);
    EXPECT_EQ(traceActive(0), 0);  // no file yet
    EXPECT_EQ(setTraceFile(0, (tree / "x").c_str()), 0);
    EXPECT_EQ(setTraceLevel(0, 5), 5);
    EXPECT_EQ(traceActive(5), 1);
    EXPECT_EQ(traceActive(6), 0);
    EXPECT_EQ(traceIsActive(3, 5), 1);
    // The slot's own level becomes 20 while the subcomponents stay at 5, which is why level 6 is
    // still inactive for subcomponent 3 below.
    EXPECT_EQ(setTraceLevel(0, 20), 20);  // above 17: subcomponents keep theirs
    EXPECT_EQ(traceActive(20), 1);
    EXPECT_EQ(traceIsActive(3, 6), 0);
    EXPECT_EQ(traceIsActive(14, 0), 0);
    EXPECT_EQ(loggers_[0].maxBytes, 1048576);
    // The 0 reports that the lock was taken and released, not that the size was accepted: 1000 is
    // below the minimum and the old limit stays.
    EXPECT_EQ(setTraceSize(0, 1000), 0);
    EXPECT_EQ(loggers_[0].maxBytes, 1048576);
    EXPECT_EQ(setNumFiles(0, 11), 0);
    EXPECT_EQ(loggers_[0].numFiles, 6);
    EXPECT_EQ(startTrace(2, nullptr), -1);
}

}  // namespace
