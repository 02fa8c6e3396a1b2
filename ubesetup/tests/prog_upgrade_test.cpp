// Upgrades end to end: the version and build-date rules, what an upgrade
// keeps and replaces, the component's stop and restart, and rollbacks that
// leave the installation exactly as it was.
#include "prog_fixture.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace progtest;

namespace {

// Upgrades are tested by installing one package over another and checking the INI file, the
// sandbox tree, the output and the logged control calls. Tests usually rewrite the INI file first,
// so that the installer sees a chosen version and build date while the installed files stay those
// of the first package. Tests of a refused or failed upgrade take their snapshot after that
// rewrite, so equality afterwards also covers the INI file. The control log is emptied before a
// run whose calls are compared exactly.
class Upgrade : public UbeRun {
protected:
    // An installation of the first release, registered for 7713-K52.
    void SetUp() override {
        ok({"i", "7713-K52", "-s", package("ube.qpk")});
        std::remove(controlLog.c_str());
    }
    // Only the INI file changes; the programs and properties on disk are still those from SetUp.
    void pretendInstalled(const std::string& version, const std::string& date,
                          const std::string& exploiters = "7713-K52:") const {
        writeIni(version, date, exploiters, home());
    }
    // A missing part is reported here and npos is returned. As the largest size_t it could satisfy
    // a later "less than" check, so the failure must be recorded at this point.
    static size_t position(const std::string& text, const std::string& part) {
        size_t p = text.find(part);
        EXPECT_NE(p, std::string::npos) << part;
        return p;
    }
};

// The order matters because tests compare the whole list. The first four calls stop the component
// and the last one enables it again, which is expected after a failed extraction too.
const std::vector<std::string> kFullCycle = {
    "ubefs -shutdown", "ubecfg -disable all", "ubecfg -shutdown all -timeout 60 -force",
    "ubecfg -shutdown all -timeout 120", "ubecfg -enable all"};

// Each case sets the installed version and date, runs the same package over it, and checks both
// the decision and the INI file that results.
TEST_F(Upgrade, VersionAndBuildDateRules) {
    struct Case {
        const char* name;
        std::string version, date, exploiters, id;
        bool older;
        std::string expectVersion, expectDate, expectExploiters;
        bool saved;
        std::vector<std::string> extra;  // further arguments
    };
    // The package counts as 2.7.0.2030 built 13/04/09. An installed 2029 is older, and so is an
    // equal version whose build is not later; 2030 built 13/05/01 is not. For a newer version the
    // later date is kept: 13/01/01 becomes 13/04/09, while 13/05/01 stays. The INI file is saved
    // only if something changes, and with -n the id OTHER is not registered.
    const Case cases[] = {
        {"older version", "2.7.0.2029", "13/04/09", "7713-K52:", "7713-K52", true, "2.7.0.2030", "13/04/09", "7713-K52:", true, {}},
        {"same version and date, second exploiter", "2.7.0.2030", "13/04/09", "7713-K52:", "SECOND", true,
         "2.7.0.2030", "13/04/09", "7713-K52:SECOND:", true, {}},
        {"same version, installed build later", "2.7.0.2030", "13/05/01", "7713-K52:", "7713-K52", false,
         "2.7.0.2030", "13/05/01", "7713-K52:", false, {}},
        {"newer, registered, build not later", "2.7.0.2031", "13/04/09", "7713-K52:", "7713-K52", false,
         "2.7.0.2031", "13/04/09", "7713-K52:", false, {}},
        {"newer with a later build, new id", "2.7.0.2031", "13/05/01", "7713-K52:", "NEW", false,
         "2.7.0.2031", "13/05/01", "7713-K52:NEW:", true, {}},
        {"newer with an earlier build", "2.7.0.2031", "13/01/01", "7713-K52:", "7713-K52", false,
         "2.7.0.2031", "13/04/09", "7713-K52:", true, {}},
        {"older version with -n", "2.7.0.2029", "13/04/09", "7713-K52:", "OTHER", true,
         "2.7.0.2030", "13/04/09", "7713-K52:", true, {"-n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pretendInstalled(c.version, c.date, c.exploiters);
        // The previous case's run, and the reinstall that may follow it, have logged calls of
        // their own.
        std::remove(controlLog.c_str());
        std::vector<std::string> args = {"i", c.id, "-s", package("ube-next.qpk")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = ok(args);
        EXPECT_EQ(contains(r.out, "Installed UBE is older, performing upgrade\n"), c.older);
        EXPECT_EQ(contains(r.out, "Installed UBE is not older than this version, updating exploiters only\n"), !c.older);
        EXPECT_EQ(contains(r.out, "Saving INI file to " + ini() + "\n"), c.saved);
        const std::string h = home();
        // The whole file is compared, so the order of the keys and the absence of further lines
        // are checked as well.
        EXPECT_EQ(slurp(ini()), "UBE_Version = " + c.expectVersion + "\nUBE_BuildDate = " + c.expectDate +
                                    "\nUBE_HomeDirectory = " + h + "\nUBE_Exploiters = " + c.expectExploiters +
                                    "\nUBE_ConfigRootDirectory = " + h + "\n");
        EXPECT_EQ(controlCalls(), c.older ? kFullCycle : std::vector<std::string>{});
        // The file comes with the next package and not with the first, so its presence shows
        // whether files were really replaced.
        EXPECT_EQ(qamtest::exists(h + "/properties/added.properties"), c.older);
        // Start the next case from the first release again.
        if (c.older) ok({"i", "7713-K52", "-s", package("ube.qpk")});
    }
}

TEST_F(Upgrade, KeepsTheInstalledSettingsAndReplacesTheFiles) {
    const std::string h = home();
    pretendInstalled("2.7.0.2029", "13/04/09");
    {
        // The settings are appended to the installed file, as a user's edits would be, and the
        // upgrade has to merge into that file rather than overwrite it.
        std::ofstream props(h + "/config/Ube.properties", std::ios::app);
        props << "custom.setting=mine\ntrace_level=MAX\n";
    }
    // Three kinds of cache entry: a plain file at the top, an empty directory, and a directory
    // with content.
    root.tree().write("opt/zelvan/ube/cache_data/plain.txt", "x");
    root.tree().mkdirs("opt/zelvan/ube/cache_data/empty");
    root.tree().write("opt/zelvan/ube/cache_data/full/kept.txt", "y");

    ok({"i", "7713-K52", "-s", package("ube-next.qpk")});
    const std::string props = slurp(h + "/config/Ube.properties");
    EXPECT_TRUE(contains(props, "\ncustom.setting=mine\n"));
    EXPECT_TRUE(contains(props, "\nversion=2.7.0.2030\n"));
    EXPECT_TRUE(contains(props, "\nbuild_date=13/04/09\n"));
    EXPECT_TRUE(contains(props, "\nlsof.bin=\n"));
    EXPECT_TRUE(contains(props, "\nfscanner.provider_remote_cache.home=" + h + "/cache_data\n"));
    // The 14 lines it had, build_date, and the 24 table rows it lacked.
    EXPECT_EQ(lines(props).size(), 14u + 1u + 24u) << props;
    // No placeholder of the form $(...) may remain once the values are filled in.
    EXPECT_FALSE(contains(props, "$("));

    const std::string trace = slurp(h + "/config/UbeTrace.properties");
    EXPECT_TRUE(contains(trace, "\nhandlers.traceFile.fileName=" + h + "/logs/ube_trace.log\n"));
    EXPECT_TRUE(contains(trace, "\nube.loggers.trcLogger.level=DEBUG_MIN\nubeuse.loggers.trcLogger.level=DEBUG_MIN\n"));

    // The next release's files, its properties directory alone, the index the union.
    EXPECT_TRUE(contains(slurp(h + "/config/xss/software.xss"), "release=\"2.7.0.2031\""));
    EXPECT_TRUE(qamtest::exists(h + "/properties/added.properties"));
    EXPECT_FALSE(qamtest::exists(h + "/properties/legacy.properties"));
    // The index keeps the line for legacy.properties although the file itself is gone, so a listed
    // path need not exist.
    const std::string index = slurp(h + "/UBE_files");
    EXPECT_TRUE(contains(index, h + "/properties/legacy.properties\n"));
    EXPECT_TRUE(contains(index, h + "/properties/added.properties\n"));

    // The cache loses its plain files and empty directories only.
    EXPECT_FALSE(qamtest::exists(h + "/cache_data/plain.txt"));
    EXPECT_FALSE(qamtest::exists(h + "/cache_data/empty"));
    EXPECT_TRUE(qamtest::exists(h + "/cache_data/full/kept.txt"));

    // No backup is left behind once committed.
    for (const auto& [path, node] : tree()) EXPECT_FALSE(path.ends_with(".bak")) << path;
    EXPECT_EQ(qamtest::modeOf(h + "/config/Ube.properties"), 0644);
    EXPECT_EQ(qamtest::modeOf(h + "/install/ubecfg.sh"), 0750);
}

// The stop succeeds and the extraction then fails, so the full control cycle still has to run to
// bring the component back.
TEST_F(Upgrade, FailedExtractionIsRolledBackBeforeTheComponentRestarts) {
    pretendInstalled("2.7.0.2029", "13/04/09");
    const Tree before = tree();
    auto r = ube({"i", "7713-K52", "-s", package("ube-broken.qpk")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "File extraction failed\n"));
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(controlCalls(), kFullCycle);
    // Restarting before the rollback would start the component on partly replaced files, so the
    // order of the two messages is checked.
    EXPECT_LT(position(r.out, "Installation failed, rolling back\n"), position(r.out, "-enable all >/dev/null"));
}

TEST_F(Upgrade, FailedStopChangesNothingAndStillRestarts) {
    pretendInstalled("2.7.0.2029", "13/04/09");
    const Tree before = tree();
    auto r = ube({"i", "7713-K52", "-s", package("ube-next.qpk")}, {{"UBE_STANDIN_EXIT", "ubefs:-shutdown=3"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "-shutdown >/dev/null 2>&1' returned 768\nCannot stop UBE for update\n"));
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(controlCalls(), (std::vector<std::string>{"ubefs -shutdown", "ubecfg -enable all"}));

    // With -z the failures are tolerated and the upgrade goes through.
    std::remove(controlLog.c_str());
    // Here the exit codes are not tied to one argument, so both programs fail, and the full cycle
    // must be attempted all the same.
    ok({"i", "7713-K52", "-s", package("ube-next.qpk"), "-eeo", "-z"}, {{"UBE_STANDIN_EXIT", "ubefs=3,ubecfg=4"}});
    EXPECT_EQ(controlCalls(), kFullCycle);
    EXPECT_TRUE(qamtest::exists(home() + "/properties/added.properties"));
}

// The program is emptied but stays executable, so its size is what gives the damage away. A
// removal refuses such an installation, whereas an install repairs it.
TEST_F(Upgrade, BrokenInstallationIsForcedThrough) {
    const std::string ubecfg = home() + "/bin/ubecfg";
    root.tree().write("opt/zelvan/ube/bin/ubecfg", "", 0755);
    auto rm = ube({"r", "7713-K52"});
    EXPECT_EQ(rm.exitCode, 1);
    EXPECT_TRUE(contains(rm.out, "*** Error: found " + ubecfg + " with invalid size.\n"));
    EXPECT_TRUE(contains(rm.out, "*** Error: INI file not found: nothing to remove.\n"));

    // The stop cannot run an empty program; the forced upgrade goes on regardless.
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk")});
    EXPECT_TRUE(contains(r.out, "UBE broken in existing location, forcing update.\n"));
    EXPECT_TRUE(contains(r.out, "Installed UBE is older, performing upgrade\n"));
    // The empty program has been replaced by one with content.
    EXPECT_GT(slurp(ubecfg).size(), 0u);
}

// The dynamic loader reads an empty element in LD_LIBRARY_PATH as the current directory. An unset
// and an empty variable must therefore both give bin alone, without a trailing colon, and
// "/opt/lib" gives bin, a colon and "/opt/lib".
TEST_F(Upgrade, LibraryPathGetsNoEmptyElement) {
    pretendInstalled("2.7.0.2029", "13/04/09");
    const std::string bin = home() + "/bin";
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, bin}, {"", bin}, {"/opt/lib", bin + ":/opt/lib"}};
    // The version is set back just once, before the loop: after the first pass the installed
    // version and date equal the package's, which still counts as older, so the stop runs in each
    // pass.
    for (const auto& [before, after] : cases) {
        std::remove(controlLog.c_str());
        ok({"i", "7713-K52", "-s", package("ube.qpk")},
           {{"LD_LIBRARY_PATH", before}, {"UBE_STANDIN_SHOW_LIBPATH", "1"}});
        auto calls = controlCalls();
        // The check has to end the test, because the next line reads the first element.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "ubefs -shutdown\tLD_LIBRARY_PATH=" + after);
    }
}

// The per-user installation is added beside the shared one from SetUp, and the upgrade must then
// work on the per-user one.
TEST_F(Upgrade, PerUserUpgradeFillsInTheScripts) {
    const std::string h = userHome() + "/zelvan/ube";
    ok({"i", "7713-K52", "-s", package("ube.qpk"), "-eeo", "-l"});
    writeIni("2.7.0.2029", "13/04/09", "7713-K52:", h);
    // writeIni wrote the shared INI file. Moving it over the per-user one makes the older version
    // visible there and leaves no shared INI file behind.
    std::rename((root / "/etc/ube/ube.ini").c_str(), (userHome() + "/.ube/ube.ini").c_str());
    auto r = ok({"i", "7713-K52", "-s", package("ube-next.qpk"), "-eeo", "-l"});
    EXPECT_TRUE(contains(r.out, "Installed UBE is older, performing upgrade\n"));
    for (const char* f : {"/install/ubecfg.sh", "/install/rmdirs.sh", "/install/createlib.sh", "/install/removelib.sh",
                          "/install/rmdirs.bat"})
        EXPECT_FALSE(contains(slurp(h + f), "$(")) << f;
    EXPECT_TRUE(contains(slurp(h + "/install/ubecfg.sh"), "UBE_HOME=\"" + h + "\""));
    EXPECT_EQ(qamtest::modeOf(h + "/cache_data"), 0770);
}

}  // namespace

namespace {

// Unlike a link at bin, config or install, a link at properties does not stop the upgrade: the
// link gives way to a real directory and its target is left alone.
TEST_F(Upgrade, LinkedPropertiesDirectoryIsReplacedNotFollowed) {
    pretendInstalled("2.7.0.2029", "13/04/09");
    const std::string h = home();
    const std::string outside = root.tree().write("elsewhere/precious.properties", "keep");
    std::filesystem::remove_all(h + "/properties");
    ASSERT_EQ(::symlink((root.path() + "/elsewhere").c_str(), (h + "/properties").c_str()), 0);
    ok({"i", "7713-K52", "-s", package("ube-next.qpk")});
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_FALSE(qamtest::exists(root.path() + "/elsewhere/added.properties"));
    // lstat looks at the entry itself; stat would follow a link that was still there and report a
    // directory in either case.
    struct stat st;
    ASSERT_EQ(::lstat((h + "/properties").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(qamtest::exists(h + "/properties/added.properties"));
}

// A link where a directory of the package should be (a pass's own target)
// is never written through: the upgrade fails and everything stays.
TEST_F(Upgrade, LinkAtAPackageDirectoryIsRefused) {
    // The real directory is moved out and linked back, so its files stay reachable under their
    // usual paths and the link is the only thing out of order.
    for (const char* dir : {"bin", "config", "install"}) {
        SCOPED_TRACE(dir);
        pretendInstalled("2.7.0.2029", "13/04/09");
        const std::string inTree = home() + "/" + dir;
        const std::string outside = root.path() + "/outside-" + dir;
        std::filesystem::rename(inTree, outside);
        ASSERT_EQ(::symlink(outside.c_str(), inTree.c_str()), 0);
        // Taken once the link is in place, so the comparison also proves that the link was neither
        // replaced nor removed.
        const Tree before = tree();
        auto r = ube({"i", "7713-K52", "-s", package("ube-next.qpk")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(contains(r.out, "File extraction failed, error = 7 (Access denied)\n"));
        EXPECT_EQ(tree(), before);
        // This removes just the link, not the directory it points to, which is then moved back so
        // that the next pass starts from a whole installation.
        std::filesystem::remove(inTree);
        std::filesystem::rename(outside, inTree);
    }
}

}  // namespace
