#include "qamtest.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qamtest;

TEST(TestSupport, RunCapturesOutputExitAndSignal) {
    auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    r = run({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.termSignal, SIGTERM);

    r = run({"/bin/cat"}, {.input = "fed through stdin"});
    EXPECT_EQ(r.out, "fed through stdin");

    r = run({"/nonexistent/program"});
    EXPECT_EQ(r.exitCode, 127);
}

TEST(TestSupport, TimeoutKillsTheWholeGroup) {
    auto r = run({"/bin/sh", "-c", "sleep 30 & sleep 30"}, {.timeoutSeconds = 1});
    EXPECT_TRUE(r.timedOut);
}

TEST(TestSupport, QamRootIsSetAndRestored) {
    ::setenv("QAM_ROOT", "/previous", 1);
    std::string root;
    {
        QamRoot q;
        root = q.path();
        EXPECT_EQ(std::string(std::getenv("QAM_ROOT")), root);
        q.tree().write("etc/ube.ini", "x=1\n", 0600);
        EXPECT_EQ(readFile(q / "/etc/ube.ini"), "x=1\n");
        EXPECT_EQ(modeOf(q / "/etc/ube.ini"), 0600);
    }
    EXPECT_EQ(std::string(std::getenv("QAM_ROOT")), "/previous");
    EXPECT_FALSE(exists(root));
    ::unsetenv("QAM_ROOT");
}
