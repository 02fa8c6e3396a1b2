/*
 * Checks the test support itself: child runs, the sandbox root, environment guards, and the
 * builders that call external tools. The process tests use small shell commands whose results are
 * known beforehand. The guard tests nest scopes and look at the environment inside and after them,
 * so what they verify is mostly the work of destructors.
 */
#include "qamtest.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "builders.h"

using namespace qamtest;

TEST(TestSupport, RunCapturesOutputExitAndSignal) {
    auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    // The shell signals itself, so there is no exit status and exitCode keeps its default of -1.
    r = run({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.termSignal, SIGTERM);

    // cat stops at end of input, so this also shows that run closes the pipe after the last byte.
    r = run({"/bin/cat"}, {.input = "fed through stdin"});
    EXPECT_EQ(r.out, "fed through stdin");

    r = run({"/nonexistent/program"});
    // The fork succeeds and the exec fails in the child, which then leaves with 127; run itself
    // does not throw.
    EXPECT_EQ(r.exitCode, 127);
}

TEST(TestSupport, TimeoutKillsTheWholeGroup) {
    // Both sleeps hold the output pipes for 30 seconds, so the one-second limit is what ends the
    // loop.
    auto r = run({"/bin/sh", "-c", "sleep 30 & sleep 30"}, {.timeoutSeconds = 1});
    EXPECT_TRUE(r.timedOut);
}

TEST(TestSupport, QamRootIsSetAndRestored) {
    // Gives QAM_ROOT a known earlier value, so the restore can be checked whatever environment the
    // tests were started in.
    const ScopedEnv outer("QAM_ROOT", "/previous");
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
}

// Each variable gets back what it had before the guard first touched it: a
// value, or its absence, whatever was done to it in between.
TEST(TestSupport, ScopedEnvPutsBackValuesAndAbsence) {
    // Building a std::string from a null pointer is undefined, so absence is mapped to a marker
    // text.
    const auto value = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v != nullptr ? v : "(unset)";
    };
    ::setenv("QAMTEST_SET", "before", 1);
    ::unsetenv("QAMTEST_UNSET");
    {
        ScopedEnv env{{"QAMTEST_SET", nullptr}, {"QAMTEST_UNSET", "now"}};
        EXPECT_EQ(value("QAMTEST_SET"), "(unset)");
        EXPECT_EQ(value("QAMTEST_UNSET"), "now");
        // A second change through the same guard must not replace the value it remembered first,
        // so "before" is expected at the end, not the unset state in between.
        env.set("QAMTEST_SET", "second");
        ::setenv("QAMTEST_UNSET", "behind its back", 1);
        {
            const ZoneGuard zone("UTC");
            EXPECT_EQ(value("TZ"), "UTC");
        }
    }
    EXPECT_EQ(value("QAMTEST_SET"), "before");
    EXPECT_EQ(value("QAMTEST_UNSET"), "(unset)");
    ::unsetenv("QAMTEST_SET");
}

// The builders make their data with the real tools and fail loudly, with the
// tool's own report, when a tool fails.
TEST(TestSupport, BuildersRunTheToolsAndFailLoudly) {
    TempTree tree;
    writeCodeSetTable(codePage(1047), 8, tree / "cp1047.tbl");
    EXPECT_GE(readFile(tree / "cp1047.tbl").size(), 1760u);
    EXPECT_EQ(codeSetTableImage(codePage(1047), 8), readFile(tree / "cp1047.tbl"));
    EXPECT_THROW(writeCodeSetTable("NO-SUCH-CODE-SET", 1, tree / "none.tbl"), std::runtime_error);

    writeCatalogue(tree / "app.cat", "1 1 hello\n");
    EXPECT_EQ(readFile(tree / "app.cat").substr(0, 8), "*nazgul*");
    try {
        writeCatalogue(tree / "bad.cat", "not a message line\n");
        // Reached only if no exception came, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "a source mkcatalog refuses was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("mkcatalog"), std::string::npos) << e.what();
    }

    LocaleTree locales;
    EXPECT_EQ(std::string(std::getenv("LOCPATH")), locales.path());
    const std::string comma = locales.define(
        "comma", "LC_CTYPE\ncopy \"en_US\"\nEND LC_CTYPE\nLC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                 "thousands_sep \"<U002E>\"\ngrouping 3\nEND LC_NUMERIC\n");
    {
        const ScopedLocale numeric(LC_NUMERIC, comma);
        char text[16];
        // The decimal point follows LC_NUMERIC, so 1.5 prints with a comma while the guard is
        // alive.
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        EXPECT_STREQ(text, "1,5");
    }
    // A null locale name only queries, so this reads the setting without changing it.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_THROW(ScopedLocale(LC_NUMERIC, "xx_NOWHERE.UTF-8"), std::runtime_error);
    EXPECT_THROW(locales.build("xx_NOWHERE"), std::runtime_error);
}
