// Removal details: the directory deleters with and without keeping the
// directories, and the bare ":" that an installation made without
// registration leaves in the exploiter list.
#include <sys/stat.h>

#include "files_support.h"
#include "prog_fixture.h"
#include "removal.h"
#include "transaction.h"

namespace {

using filestest::CapturedLog;

TEST(DeleteTree, KeepsOrRemovesTheDirectoriesAsAsked) {
    const std::vector<std::string> all = {"/t",      "/t/empty",         "/t/file",          "/t/full",
                                          "/t/full/f", "/t/full/deeper", "/t/full/deeper/g"};
    struct Case {
        const char* name;
        bool recursive, keepDir;
        std::vector<std::string> left;  // what remains, in the order of all
    } cases[] = {
        // One level: files and empty directories go, a directory with entries stays.
        {"one level, removed", false, false, {"/t", "/t/full", "/t/full/f", "/t/full/deeper", "/t/full/deeper/g"}},
        {"one level, kept", false, true, {"/t", "/t/full", "/t/full/f", "/t/full/deeper", "/t/full/deeper/g"}},
        {"all levels, removed", true, false, {}},
        // keepDir holds for the whole tree: every directory is emptied and stays.
        {"all levels, kept", true, true, {"/t", "/t/empty", "/t/full", "/t/full/deeper"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qamtest::TempTree tree;
        tree.write("t/file", "x");
        tree.write("t/full/f", "y");
        tree.write("t/full/deeper/g", "z");
        ASSERT_EQ(::mkdir((tree / "t/empty").c_str(), 0755), 0);
        CapturedLog log;
        Installer inst;
        if (c.keepDir) clearAndRemoveFiles(inst, tree.path(), "t", c.recursive);
        else clearAndRemoveDir(inst, tree.path(), "t", c.recursive);
        std::vector<std::string> left;
        for (const std::string& p : all) {
            struct stat st;
            if (::lstat((tree.path() + p).c_str(), &st) == 0) left.push_back(p);
        }
        EXPECT_EQ(left, c.left);
    }
}

class UnregisteredUser : public progtest::UbeRun {};

TEST_F(UnregisteredUser, KeepsTheComponentUntilAnyRemovalTakesIt) {
    using progtest::contains;
    ok({"i", "QUIET", "-n", "-s", progtest::package("ube.qpk")});
    EXPECT_TRUE(contains(progtest::slurp(ini()), "\nUBE_Exploiters = :\n"));
    ok({"i", "SECOND", "-s", progtest::package("ube.qpk")});
    EXPECT_TRUE(contains(progtest::slurp(ini()), "\nUBE_Exploiters = :SECOND:\n"));

    // The ":" left behind still stands for the installation made with -n.
    auto named = ok({"r", "SECOND"});
    EXPECT_TRUE(contains(named.out, "Exploiter list not empty, updating INI file only\n"));
    EXPECT_TRUE(contains(progtest::slurp(ini()), "\nUBE_Exploiters = :\n"));
    EXPECT_TRUE(qamtest::exists(home() + "/bin/ubecfg"));

    auto any = ok({"r", "ANYONE"});
    EXPECT_TRUE(contains(any.out, "UBE not installed for exploiter ANYONE, nothing to do\n"
                                  "Exploiter list empty, ok to remove anyway\n"));
    EXPECT_FALSE(qamtest::exists(home()));
    EXPECT_FALSE(qamtest::exists(ini()));
}

}  // namespace
