// Removal end to end: one exploiter of several, the last one, and deletions
// that stay inside the installation whatever its index file or links say.
#include "prog_fixture.h"

#include "removal.h"

#include <fstream>
#include <unistd.h>

using namespace progtest;

namespace {

// Removal is tested from a state where one installation serves two exploiters, so a test has to
// remove SECOND first when it wants the removal of 7713-K52 to be the last one and take files
// away. The tests run the program, then compare its output, the logged control calls and snapshots
// of the sandbox tree. The final test needs no installation and calls isRemovablePrivateDir
// directly on small made-up directories.
class Removal : public UbeRun {
protected:
    void SetUp() override {
        ok({"i", "7713-K52", "-s", package("ube.qpk")});
        ok({"i", "SECOND", "-s", package("ube.qpk")});
        // Calls logged by the two installs must not count, because the tests compare
        // controlCalls() with exact lists.
        std::remove(controlLog.c_str());
    }
};

TEST_F(Removal, OneOfTwoThenTheLast) {
    const Tree before = tree();
    // An unknown exploiter is a success with nothing done, unlike the removal after the last one
    // further down, which exits with 1 because the INI file is gone.
    auto none = ok({"r", "NOBODY"});
    EXPECT_TRUE(contains(none.out, "UBE not installed for exploiter NOBODY, nothing to do\n"));
    EXPECT_EQ(tree(), before);

    auto one = ok({"r", "7713-K52"});
    EXPECT_TRUE(contains(one.out, "Exploiter list not empty, updating INI file only\n"));
    EXPECT_TRUE(contains(slurp(ini()), "\nUBE_Exploiters = SECOND:\n"));
    EXPECT_TRUE(controlCalls().empty());
    // The INI file is the one path allowed to change while another exploiter remains, so it is
    // dropped from both snapshots and the rest must be equal.
    Tree after = tree();
    after.erase("/etc/ube/ube.ini");
    Tree expected = before;
    expected.erase("/etc/ube/ube.ini");
    EXPECT_EQ(after, expected);

    auto last = ok({"r", "SECOND"});
    EXPECT_TRUE(contains(last.out, "Uninstallation successful, removing temporary files\n"));
    EXPECT_EQ(controlCalls(), (std::vector<std::string>{"ubefs -shutdown", "ubecfg -shutdown all -timeout 60 -force",
                                                        "ubecfg -shutdown all -timeout 120"}));
    EXPECT_FALSE(qamtest::exists(home()));
    EXPECT_FALSE(qamtest::exists(root / "/etc/ube"));
    EXPECT_FALSE(qamtest::exists(root / "/usr/vuq/zelvan/common/UBE"));
    // Only the component's own UBE entry goes; the common directory above it must survive.
    EXPECT_TRUE(qamtest::exists(root / "/usr/vuq/zelvan/common"));

    auto again = ube({"r", "SECOND"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(contains(again.out, "*** Error: INI file not found: nothing to remove.\n"));
}

// With SECOND gone, 7713-K52 is the last exploiter. Otherwise the run would only update the INI
// file and never reach the stop that is made to fail here.
TEST_F(Removal, FailedStopDeletesNothing) {
    ok({"r", "SECOND"});
    const Tree before = tree();
    auto r = ube({"r", "7713-K52"}, {{"UBE_STANDIN_EXIT", "ubecfg=5"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "Could not shutdown UBE.\n"));
    EXPECT_EQ(tree(), before);
}

// A file that the index does not list is kept, and so are the directories above it. The report
// names the file first, then bin, then the home directory, and the single search string also
// requires the three lines to follow one another.
TEST_F(Removal, FilesTheComponentWroteKeepTheirDirectory) {
    ok({"r", "SECOND"});
    root.tree().write("opt/zelvan/ube/bin/written-later", "data");
    auto r = ok({"r", "7713-K52"});
    EXPECT_TRUE(qamtest::exists(home() + "/bin/written-later"));
    // What stayed is named.
    EXPECT_TRUE(contains(r.out, "Left in place: " + home() + "/bin/written-later\nLeft in place: " + home() +
                                    "/bin\nLeft in place: " + home() + "\n"));
    EXPECT_FALSE(qamtest::exists(home() + "/bin/ubecfg"));
    EXPECT_FALSE(qamtest::exists(home() + "/config"));
}

// Three index lines try to lead outside: a plain outside path, one that starts with the home
// directory but climbs three levels back to the sandbox root, and one that passes through a link.
// A test of the path's prefix alone would catch just the first.
TEST_F(Removal, StaysInsideTheInstallation) {
    ok({"r", "SECOND"});
    const std::string h = home();
    const std::string outside = root.tree().write("outside/victim.txt", "keep");
    const std::string linked = root.tree().write("linked/inner.txt", "keep");
    const std::string viaLink = root.tree().write("vialink/target.txt", "keep");
    {
        std::ofstream index(h + "/UBE_files", std::ios::app);
        index << outside << "\n" << h << "/../../../outside/victim.txt\n" << h << "/cache_data/link/target.txt\n";
    }
    // A link inside a tree that is cleared, and a link on the way to an index line.
    ASSERT_EQ(::symlink((root.path() + "/linked").c_str(), (h + "/config/link").c_str()), 0);
    ASSERT_EQ(::symlink((root.path() + "/vialink").c_str(), (h + "/cache_data/link").c_str()), 0);

    auto r = ok({"r", "7713-K52"});
    EXPECT_TRUE(contains(r.out, "Skipped, not inside " + h + ": " + outside + "\n"));
    EXPECT_TRUE(contains(r.out, "Skipped, not inside " + h + ": " + h + "/../../../outside/victim.txt\n"));
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_EQ(slurp(linked), "keep");
    EXPECT_EQ(slurp(viaLink), "keep");
    // The home directory is gone entirely, so the links themselves were deleted while the files
    // behind them stayed.
    EXPECT_FALSE(qamtest::exists(h));
}

// The index file decides, not the exploiter id: NOBODY is registered nowhere, yet the second run
// succeeds on the ordinary home directory.
TEST_F(Removal, PrivateRemovalOnlyTakesAPrivateInstallation) {
    const std::string plain = root.tree().write("plain/data.txt", "mine");
    auto r = ube({"r", "NOBODY", "-d", root.path() + "/plain", "-p"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "holds no private UBE installation, nothing removed.\n"));
    EXPECT_EQ(slurp(plain), "mine");

    // A directory with this component's index file is one, and its removal reports success.
    auto shared = ube({"r", "NOBODY", "-d", home(), "-p"});
    EXPECT_EQ(shared.exitCode, 0);
    EXPECT_TRUE(contains(shared.out, "Performing private remove\n"));
    EXPECT_FALSE(qamtest::exists(home()));
}

// A trailing slash is accepted. Refused are three spellings of the root, an index file with
// foreign content, a missing directory, a path that climbs out of a valid installation through
// "..", and a relative path.
TEST(PrivateDirCheck, RefusesTheRootAndPlainDirectories) {
    qamtest::TempTree t;
    t.write("ube/UBE_files", "# File created by UBE: 13/04/09ube_2.7.0.2030\n");
    t.write("other/UBE_files", "not ours\n");
    EXPECT_TRUE(isRemovablePrivateDir(t / "ube"));
    EXPECT_TRUE(isRemovablePrivateDir(t / "ube/"));
    for (const std::string& dir : {std::string("/"), std::string("//"), std::string("/."), t / "other",
                                   t / "missing", t / "ube/..", std::string("relative/ube")})
        EXPECT_FALSE(isRemovablePrivateDir(dir)) << dir;
}

}  // namespace
