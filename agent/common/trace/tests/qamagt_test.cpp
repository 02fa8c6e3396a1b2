/*
 * Checks the agent's message texts in three ways: the table itself, the catalogue file built
 * beside it, and the printing that fills in arguments. The table serves as the reference, so the
 * catalogue lookups and the printed output are compared with its entries. Printing depends on a
 * check that the argument kinds suit the text, and the last test runs that check alone over small
 * texts.
 */
#include "agent/common/trace/qamagt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

TEST(MessageTable, SampleOfTheTexts) {
    struct Row {
        int k;
        const char* text;
    };
    const Row rows[] = {
        {0, "qamagt"},
        {1, "VIVAR001I Agent started successfully.\n"},
        {2, "VIVAR002E - Error %1$d occurred while attempting to start %2$s.\n"},
        {9, "\n%1$s version %2$s - Build %3$s\n\n"},
        {12, "\t-g : Start agent service\n\t-e : Stop agent service\n"},
        {13, "To start the agent service type \"qorsvon -s %1$s\"\nTo stop the agent service type \"qorsvoff -s "
             "%2$s\"\n"},
        {21, "VIVAR028E An error occurred deleting the agent service.\n"},
        {33, "VIVAR031I The first failure data capture (FFDC) has been requested and completed successfully. Output "
             "data is located in '%s' directory."},
        {36, "VIVAR034E The import failed bacause the certificate organization name is different from the "
             "organization name in the agent configuration.\n"},
        {73, "VIVAR068E The Windows(R) environment variable %WINDIR% does not exist or the folder containing the "
             "agent installation files could not be created."},
        {77, "VIVAR072E The agent failed to start for one of the following reasons:\n-An invalid character was "
             "specified for the organization or scan group name.\n-Inconsistent hardware capacity values were "
             "discovered or specified during startup.\n-The agent binary is not present on disk or can not be "
             "launched.\nFor additional reasons for start failures see Agent operation."},
        {111, "Usage: \"%1$s [install_path] [response_file]\""},
        {112, "Next execution time      \t%1$s\nLast successful execution\t%2$s\nLast failed execution    \t%3$s"},
        {113, "Period (seconds)         \t%1$d\n"},
        {119, "VIVAR113E The agent was not recognized on the server."},
        {120, "Check Connection Status"},
        {131, "Self Update"},
        {11, "unused000"},
        {38, "unused001"},
        {132, "unused002"},
        {133, "unused003"},
    };
    for (const Row& row : rows) EXPECT_STREQ(qamagt[row.k], row.text) << "entry " << row.k;
    // Entry 10 is long, so only its start and one option line are checked. A search with rfind
    // from position 0 can match only at the very start, which makes it a prefix test.
    const std::string usage = qamagt[10];
    EXPECT_EQ(usage.rfind("Usage: \"%1$s [option]\" where the option may be:\n\t-v : Print agent version\n", 0), 0u);
    EXPECT_NE(usage.find("\n\t-cmds : Display the most important information about the schedule of the commands\n"),
              std::string::npos);
    // Entry 0 is left out because it holds the catalogue's name, not a message; the next test
    // opens the catalogue with it.
    for (int k = 1; k <= QAMAGT_LAST; ++k) EXPECT_NE(qamagt[k], nullptr) << k;
}

// The compiled catalogue is made from the same source as the table: through
// the catalogue search it answers every message with the table's text.
TEST(MessageTable, TheCatalogueHoldsTheTableTexts) {
    // The search path is a pattern: with the language C and the name qamagt, %L/%N.cat becomes
    // C/qamagt.cat.
    ASSERT_EQ(pov_set_nlspath(QAM_BUILD_DIR "/agent/nls/%L/%N.cat"), 0);
    pov_cat_t catalogue = pov_catopen(qamagt[0], 0, "C");
    ASSERT_NE(catalogue, nullptr) << "no " QAM_BUILD_DIR "/agent/nls/C/qamagt.cat";
    // A message missing from the catalogue would come back as the default text and fail the
    // comparison under its own number.
    for (int k = 1; k <= QAMAGT_LAST; ++k)
        EXPECT_STREQ(pov_catgets(catalogue, QAMAGT_SET, k, "<default>", utf8_cs), qamagt[k]) << "message " << k;
    EXPECT_STREQ(zorMessageText(catalogue, 7), qamagt[7]);
    // Number 0 gives null although the table has a text there, and so does QAMAGT_ENTRIES, the
    // table's size used as an index.
    EXPECT_EQ(zorMessageText(catalogue, 0), nullptr);
    EXPECT_EQ(zorMessageText(catalogue, QAMAGT_ENTRIES), nullptr);
    pov_catclose_fully(catalogue);
}

// Prints message k without a catalogue and returns what reached stdout. The flush has to come
// before the capture is read, or text still in the stdio buffer would be lost. The returned count
// must equal the captured length, which also holds for texts printed without formatting.
template <class... A>
std::string printed(int k, A... args) {
    testing::internal::CaptureStdout();
    const int n = zorPrintMessage(nullptr, k, args...);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

// Gives the reference result from the C library for the same format and arguments. Output beyond
// 2047 characters would be cut, so it suits only the shorter texts.
template <class... A>
std::string glibc(const char* format, A... args) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Formatted like glibc's printf where the arguments fill the text's
// conversions; anything else, entry 73 above all, printed as it stands.
TEST(MessageTable, PrintingFormatsOnlyWhatTheArgumentsFill) {
    EXPECT_EQ(printed(7, "qamagent"), "VIVAR007W - qamagent is not running and cannot be stopped.\n");
    EXPECT_EQ(printed(2, 5, "the agent"), glibc(qamagt[2], 5, "the agent"));
    EXPECT_EQ(printed(9, "qamagent", "7.2.2.27", "20121016-1150"),
              glibc(qamagt[9], "qamagent", "7.2.2.27", "20121016-1150"));
    EXPECT_EQ(printed(113, 86400), "Period (seconds)         \t86400\n");
    EXPECT_EQ(printed(14), qamagt[14]);

    // Entry 73 contains %WINDIR%, which is no printf conversion, so the text must come out
    // unchanged with or without an argument.
    EXPECT_EQ(printed(73), qamagt[73]);
    EXPECT_EQ(printed(73, 1), qamagt[73]);
    EXPECT_EQ(printed(7), qamagt[7]);             // an argument missing
    EXPECT_EQ(printed(2, "x", 5), qamagt[2]);     // arguments of the wrong kinds
    // Entry 33 has one %s, and an int in its place must not be read as a pointer.
    EXPECT_EQ(printed(33, 5), qamagt[33]);
}

TEST(MessageTable, WhichTextsFitWhichArguments) {
    struct Case {
        const char* text;
        // One letter stands for each argument in order: a %s takes s, a %d takes i, a %ld takes l,
        // a %lld takes j and a %f takes f.
        const char* kinds;
        bool fits;
    };
    // Spare arguments are fine when the text has no conversion, and one argument may be used
    // twice. A gap is refused: %2$s alone says nothing about the kind of argument 1. In "100%
    // done" the characters "% d" form a conversion with a space flag, and no argument is there to
    // fill it. Widths must match too, so %lld refuses an i.
    const Case cases[] = {
        {"no conversion", "", true},       {"no conversion", "si", true},  {"100%% done", "", true},
        {"100% done", "", false},          {"%1$s", "", false},            {"%1$s", "i", false},
        {"%1$s", "s", true},               {"%1$s and %1$s", "s", true},   {"%2$s then %1$d", "is", true},
        {"%2$s alone", "ss", false},       {"%lld", "j", true},            {"%ld", "l", true},
        {"%lld", "i", false},
        {"%p", "s", true},                 {"%f", "f", true},              {"%WINDIR%", "i", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zorMessageFormatFits(c.text, c.kinds), c.fits) << c.text << " / " << c.kinds;
}

}  // namespace
