// Fresh installations end to end: what lands where, with which modes, what
// the component is told, and a failed installation leaving no trace.
#include "prog_fixture.h"

#include <sys/stat.h>

using namespace progtest;

namespace {

class FreshInstall : public UbeRun {};

// Directories others may write are only allowed with the sticky bit; no file is writable by others.
void expectNothingWorldWritable(const Tree& t) {
    // Links are skipped because their own mode bits normally read 0777 and say nothing about
    // access. Of the rest, a directory with 01777 passes, while a directory with 0777 or a file
    // with 0666 fails.
    for (const auto& [path, node] : t) {
        if (node.kind == 'l') continue;
        const bool worldWritable = node.mode & 02;
        EXPECT_TRUE(!worldWritable || (node.kind == 'd' && (node.mode & 01000))) << path << " " << std::oct << node.mode;
    }
}

TEST_F(FreshInstall, SharedInstallationLandsWithItsRegistryIndexAndModes) {
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk")});
    const std::string h = home();
    EXPECT_TRUE(contains(r.out, "INI file not found or outdated (code=1)\n"));
    EXPECT_TRUE(contains(r.out, "Installation successful, committing changes\n"));
    EXPECT_TRUE(contains(r.out, "currentUbeHome = '" + h + "' currentCfgHome = '" + h + "'\n"));
    // The registry is compared whole, so its key order counts. A single exploiter is still written
    // with a colon behind it.
    EXPECT_EQ(slurp(ini()), "UBE_Version = 2.7.0.2030\nUBE_BuildDate = 13/04/09\nUBE_HomeDirectory = " + h +
                                "\nUBE_Exploiters = 7713-K52:\nUBE_ConfigRootDirectory = " + h + "\n");

    // The index lists every installed file once, sorted, after its header.
    auto index = lines(slurp(h + "/UBE_files"));
    // Stops the test here if the index is empty, since the next line reads its first element.
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(index[0], "# File created by UBE: 13/04/09ube_2.7.0.2030");
    for (const char* f : {"/bin/ubecfg", "/bin/ubesw", "/config/Ube.properties", "/config/xss/usage.xss",
                          "/properties/legacy.properties", "/install/ubecfg.sh", "/install/ube_install.properties"})
        EXPECT_EQ(std::count(index.begin(), index.end(), h + f), 1) << f;

    // Paths are filled in; no token is left in the files the installer edits.
    const std::string props = slurp(h + "/config/Ube.properties");
    // The line feed in front ties each key to the start of a line, so a longer key that merely
    // ends in "home" cannot match.
    EXPECT_TRUE(contains(props, "\nhome=" + h + "\n"));
    EXPECT_TRUE(contains(props, "\nfscanner.default_provider=provider_cache\n"));
    EXPECT_TRUE(contains(props, "\nubeuse.cache_dir=" + h + "/cache_data/ubeuse\n"));
    for (const char* f : {"/config/Ube.properties", "/config/UbeTrace.properties", "/install/ubecfg.sh",
                          "/install/rmdirs.sh", "/install/createlib.sh", "/install/removelib.sh", "/install/rmdirs.bat"})
        EXPECT_FALSE(contains(slurp(h + f), "$(")) << f;
    EXPECT_TRUE(contains(slurp(h + "/install/rmdirs.sh"), root.path() + "/usr/vuq/zelvan/common/UBE/logs"));
    EXPECT_EQ(slurp(h + "/install/ube_install.properties"), "UBE_InstallType=global\n");

    // The component was told its common trace directory, and nothing else.
    const std::string logs = root.path() + "/usr/vuq/zelvan/common/UBE/logs";
    // Comparing the whole list makes an extra call fail as well as an absent one. The path carries
    // no quotes here because the shell has removed them, unlike in the command printed in the
    // message below.
    EXPECT_EQ(controlCalls(), std::vector<std::string>{"ubecfg -s common_trace_path " + logs});
    // The two quotes after "Exec" are not an empty string: the first opens the message's quotation
    // of the command, the second opens the quoted program path.
    EXPECT_TRUE(contains(r.out, "Exec ''" + h + "/bin/ubecfg' -s common_trace_path '" + logs +
                                    "' >/dev/null 2>&1' returned 0\n"));

    // The install directory is narrower than its neighbours, with 0750 and 0640 where they have
    // 0755 and 0644.
    const std::map<std::string, int> modes = {
        {h, 0755}, {h + "/bin", 0755}, {h + "/bin/ubecfg", 0755}, {h + "/bin/etc", 0755},
        {h + "/config", 0755}, {h + "/config/xss", 0755}, {h + "/config/Ube.properties", 0644},
        {h + "/config/UbeTrace.properties", 0644}, {h + "/config/UbeHWConfig.xml", 0644},
        {h + "/install", 0750}, {h + "/install/ubecfg.sh", 0750}, {h + "/install/ube_install.properties", 0640},
        {h + "/UBE_files", 0644}, {root / "/etc/ube", 0755}, {ini(), 0644},
        // Trees every user's scanner runs write: shared, but only with the sticky bit.
        {h + "/cache_data", 01777}, {root / "/usr/vuq/zelvan/common", 01777},
        {root / "/usr/vuq/zelvan/common/UBE", 01777}, {logs, 01777},
        // The levels above the common directory are ordinary system directories.
        {root / "/usr/vuq", 0755}, {root / "/usr/vuq/zelvan", 0755}};
    for (const auto& [path, mode] : modes) EXPECT_EQ(qamtest::modeOf(path), mode) << path;
    // The table covers just the paths it names; this sweep takes in the rest of the tree.
    expectNothingWorldWritable(tree());
}

TEST_F(FreshInstall, StatusReportShowsTheInstallation) {
    ok({"i", "7713-K52", "-s", package("ube.qpk")});
    // The report comes from a second process, so it can only show what the installation stored on
    // disk.
    auto r = ok({"t"});
    EXPECT_TRUE(contains(r.out, "\nStatus of shared (global) installation:\nINI file = " + ini() +
                                    "\nInstall dir = " + home() +
                                    "\nInstall version = 2.7.0.2030\nExploiter list = 7713-K52:\n"));
    EXPECT_TRUE(contains(r.out, "\nStatus of installation for current user:\nINI file = " +
                                    userHome() + "/.ube/ube.ini\nNot installed\n"));
}

TEST_F(FreshInstall, SingleUserModeNarrowsTheModesAndLeavesItsFlag) {
    // Here "-r" is an option behind the command "i" and asks for single user mode; it is unrelated
    // to the command "r".
    ok({"i", "7713-K52", "-s", package("ube.qpk"), "-r", "-n"});
    const std::string h = home();
    EXPECT_TRUE(qamtest::exists(h + "/config/SingleUserMode"));
    EXPECT_TRUE(contains(slurp(h + "/UBE_files"), h + "/config/SingleUserMode\n"));
    // The empty string stands for the home directory itself. cache_data is 0755 here, against
    // 01777 in an ordinary shared installation.
    for (const char* d : {"", "/cache_data", "/bin/etc"}) EXPECT_EQ(qamtest::modeOf(h + d), 0755) << d;
    for (const char* d : {"/usr/vuq/zelvan/common/UBE", "/usr/vuq/zelvan/common/UBE/logs"})
        EXPECT_EQ(qamtest::modeOf(root / d), 0755) << d;
    // The common directory stays shared whatever the install umask.
    EXPECT_EQ(qamtest::modeOf(root / "/usr/vuq/zelvan/common"), 01777);
    // -n: registered without any exploiter.
    EXPECT_TRUE(contains(slurp(ini()), "\nUBE_Exploiters = :\n"));
    expectNothingWorldWritable(tree());
}

TEST_F(FreshInstall, PerUserInstallationKeepsToTheUsersHome) {
    // "-l" is accepted only because "-eeo" comes before it. No "-d" is given, so the target is the
    // default one under the user's home.
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk"), "-eeo", "-l", "-f", "provider_remote_cache"});
    const std::string h = userHome() + "/zelvan/ube";
    EXPECT_TRUE(contains(r.out, "Install type: local\n"));
    EXPECT_TRUE(contains(slurp(userHome() + "/.ube/ube.ini"), "\nUBE_HomeDirectory = " + h + "\n"));
    EXPECT_FALSE(qamtest::exists(ini()));
    EXPECT_EQ(slurp(h + "/install/ube_install.properties"), "UBE_InstallType=local\n");
    EXPECT_TRUE(contains(slurp(h + "/config/Ube.properties"), "\nfscanner.default_provider=provider_remote_cache\n"));
    EXPECT_EQ(qamtest::modeOf(h + "/cache_data"), 0770);
    EXPECT_EQ(qamtest::modeOf(userHome() + "/.ube/ube.ini"), 0644);
    // A per-user installation has no common trace directory to tell.
    EXPECT_TRUE(controlCalls().empty());
    EXPECT_FALSE(qamtest::exists(root / "/usr/vuq/zelvan/common/UBE"));

    // The same directory cannot then take a shared installation.
    auto clash = ube({"i", "other", "-s", package("ube.qpk"), "-d", h});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_TRUE(contains(clash.out, "*** Error: incompatible install type\nUBE already installed as local in " + h + "\n"));
}

TEST_F(FreshInstall, RegistryNamingASystemDirectoryIsNeverActedOn) {
    // An earlier run that took such a directory left it in the registry.
    root.tree().write("usr/bin/ubecfg", "#!/bin/sh\n", 0755);
    // The home named here is the sandbox's usr, which holds a program at the place where an
    // installation would have its own ubecfg. Acting on this entry could therefore run or delete
    // something that belongs to the system directory.
    writeIni("2.7.0.2029", "13/04/09", "7713-K52:", root.path() + "/usr");
    // Taken after the registry is written, so the comparison below also proves that the refused
    // removal leaves ube.ini as it was.
    const Tree before = tree();
    const std::string refused = "*** Error: INI home dir " + root.path() + "/usr is the root or a system directory.\n";
    auto rm = ube({"r", "7713-K52"});
    EXPECT_EQ(rm.exitCode, 1);
    EXPECT_TRUE(contains(rm.out, refused));
    // A refused home directory is handled as if there were no registry at all, so the removal ends
    // with the same message as on an empty system.
    EXPECT_TRUE(contains(rm.out, "*** Error: INI file not found: nothing to remove.\n"));
    EXPECT_EQ(tree(), before);

    // An install goes to the target directory instead, and takes the registry over.
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk")});
    EXPECT_TRUE(contains(r.out, refused));
    EXPECT_TRUE(contains(r.out, "Performing fresh install on " + home()));
    EXPECT_TRUE(contains(slurp(ini()), "\nUBE_HomeDirectory = " + home() + "\n"));
    // Under usr, only the program planted above and the common directory's branch may exist. Any
    // other path would mean that the installation had still followed the old registry entry.
    for (const auto& [path, node] : tree()) {
        if (path.starts_with("/usr/")) {
            EXPECT_TRUE(path == "/usr/bin" || path == "/usr/bin/ubecfg" || path.starts_with("/usr/vuq")) << path;
        }
    }
}

TEST_F(FreshInstall, FailedExtractionLeavesTheTreeAsItWas) {
    // This file makes /opt/zelvan exist beforehand, so the rollback must take away what the run
    // added below it without removing the parent or its contents.
    root.tree().write("opt/zelvan/keep.txt", "unrelated\n");
    const Tree before = tree();
    auto r = ube({"i", "7713-K52", "-s", package("ube-broken.qpk")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "Installation failed, rolling back\n"));
    // The comparison covers kinds, modes, file contents and link targets, so a directory left with
    // a changed mode fails too.
    EXPECT_EQ(tree(), before);
    // Both places lie above the installation's home directory, where no entry of the package may
    // land. The tree comparison covers them already; naming them makes such a failure easy to
    // recognise.
    EXPECT_FALSE(qamtest::exists(root.path() + "/zz_escape.txt"));
    EXPECT_FALSE(qamtest::exists(root / "/opt/zz_escape.txt"));
}

TEST_F(FreshInstall, QuotedHomeStillRunsTheRightProgram) {
    // The name holds a space, a single quote and a dollar sign. Unquoted, the shell would split it
    // at the space, take the quote as the start of a string, or put in the value of HOME.
    const std::string dir = root.path() + "/odd dir/it's $HOME";
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk"), "-d", dir});
    const std::string logs = root.path() + "/usr/vuq/zelvan/common/UBE/logs";
    EXPECT_EQ(controlCalls(), std::vector<std::string>{"ubecfg -s common_trace_path " + logs});
    // Inside single quotes the shell has no escape, so a quote in the path is written as '\'' :
    // close the string, add an escaped quote, open it again. The name "it's" thus becomes
    // "it'\''s", and $HOME stays literal.
    const std::string quotedProgram = "'" + root.path() + "/odd dir/it'\\''s $HOME/bin/ubecfg'";
    EXPECT_TRUE(contains(r.out, "Exec '" + quotedProgram + " -s common_trace_path '" + logs +
                                    "' >/dev/null 2>&1' returned 0\n"))
        << r.out;
}

TEST_F(FreshInstall, PrivateInstallationHasNoRegistry) {
    const std::string dir = root.path() + "/private/ube";
    // "-d" must stand before "-p", or the command line is refused.
    auto r = ok({"i", "7713-K52", "-s", package("ube.qpk"), "-d", dir, "-p"});
    EXPECT_TRUE(contains(r.out, "Changing Global install to remove\n"));
    // The private run looks for a shared installation to remove first. Finding none prints an
    // error line, yet the run goes on and still ends with exit code 0.
    EXPECT_TRUE(contains(r.out, "*** Error: INI file not found: nothing to remove.\n"));
    EXPECT_TRUE(contains(r.out, "PrivMode Action finished with RC: 0\n"));
    EXPECT_TRUE(qamtest::exists(dir + "/bin/ubecfg"));
    EXPECT_TRUE(qamtest::exists(dir + "/UBE_files"));
    EXPECT_FALSE(qamtest::exists(ini()));

    // Its removal deletes the directory and reports it.
    auto rm = ok({"r", "7713-K52", "-d", dir, "-p"});
    EXPECT_TRUE(contains(rm.out, "Performing private remove\n"));
    EXPECT_FALSE(qamtest::exists(dir));
    // Only the installation directory goes. Its parent stays, although the installation created
    // it.
    EXPECT_TRUE(qamtest::exists(root.path() + "/private"));
}

}  // namespace
