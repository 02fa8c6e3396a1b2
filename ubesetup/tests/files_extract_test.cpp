// Extraction of a package into a home directory, the index file, the install
// type file and the script tokens, inside a real transaction.
#include <filesystem>
#include <map>
#include <set>

#include "common_dir.h"
#include "extract.h"
#include "files_support.h"
#include "journal.h"
#include "registry.h"
#include "transaction.h"

using namespace filestest;

namespace {

const char* const kImageRoot = "/build/ube/image/solaris2-ix86/";

using Files = std::map<std::string, std::string>;  // path below the image root -> content

// Each test has its own root, log and registry record. The usual course: package() builds an
// archive, extractUbeFiles installs it through an Installer, and the test then calls
// rollbackEventLog or commitEventLog on that Installer and looks at the tree.
class Extraction : public ::testing::Test {
protected:
    // The guards take the two globals in the initializer list, before the body changes
    // qpkFileRoot; set up later, they would take the test's value.
    Extraction() : rootGuard_(qpkFileRoot), umaskGuard_(globalFilesUmask) {
        qpkFileRoot = kImageRoot;
        home_ = root_ / "/opt/zelvan/ube";
        index_ = home_ + "/UBE_files";
        ini_.homeDir = home_;
    }

    // A package whose entries carry the absolute image root, made by zip and
    // renamed by zipnote; renames maps an entry (below the image root) to a
    // raw name.
    std::string package(const std::string& name, const Files& files,
                        const std::map<std::string, std::string>& renames = {}) {
        const std::string stage = "stage-" + name;
        for (const auto& [path, content] : files) tree().write(stage + kImageRoot + path, content);
        tree().write(stage + "/other/readme", "not part of the image\n");
        const std::string zip = tree() / (name + ".qpk");
        // zip stores names without the leading "/", so the absolute names must be put back before
        // the renames, which look entries up by their absolute name.
        shell("zip -qr '" + zip + "' build other", tree() / stage);
        makeNamesAbsolute(zip, tree().path());
        for (const auto& [from, to] : renames) {
            // In zipnote's input "@ old" picks an entry and "@=new" renames it. The names go
            // through %s, so printf leaves a backslash or control character in them as it is.
            shell("printf '@ %s\\n@=%s\\n' '" + std::string(kImageRoot) + from + "' '" + to +
                      "' | zipnote -w '" + zip + "'",
                  tree().path());
        }
        return zip;
    }

    // The tag is in every file except the empty one, so a v1 file left behind by a v2 install
    // shows in a content comparison. The $(...) tokens must come out unchanged: extraction does
    // not replace them.
    static Files sample(const std::string& tag) {
        return {
            {"bin/ubecfg", "#!/bin/sh\necho ubecfg " + tag + "\n"},
            {"bin/ubefs", noise(30000, 3) + tag},
            {"bin/etc/ubehw/ubehw.cfg", "hw " + tag + "\n"},
            {"properties/scan.properties", "a=1\n" + tag},
            {"config/Ube.properties", "home=$(UBE_DestinationDir)\n" + tag},
            {"config/UbeTrace.properties", "trace " + tag},
            {"config/xss/s1.xml", "<s1>" + tag + "</s1>"},
            {"config/xss/s2.xml", lines(500) + tag},
            {"install/ubecfg.sh", "UBE=$(UBE_DestinationDir)\n" + tag},
            {"install/empty.txt", ""},
        };
    }

    std::set<std::string> installedPaths(const Files& files) const {
        std::set<std::string> paths;
        for (const auto& [path, content] : files) paths.insert(home_ + "/" + path);
        return paths;
    }

    // Builds the expected index: the given paths plus those fix_indexed_files adds, in the sorted
    // order of the set and without duplicates. The additions come from the installer's own
    // function, so a change there alters both sides.
    std::string indexText(const std::set<std::string>& extra) const {
        std::set<std::string> all = extra;
        fix_indexed_files(ini_, all);
        // ini_ has a zero version and no build date, so the header text does not depend on it. The
        // leading "#" makes cleanFilesFromList pass over this line.
        std::string text = "# File created by UBE: 13/04/09ube_2.7.0.2030\n";
        for (const std::string& p : all) text += p + "\n";
        return text;
    }

    const qamtest::TempTree& tree() const { return root_.tree(); }

    qamtest::QamRoot root_;
    Restore<std::string> rootGuard_;
    Restore<mode_t> umaskGuard_;
    CapturedLog log_;
    std::string home_, index_;
    UbeIni ini_;
};

TEST_F(Extraction, FreshInstallOfEveryPass) {
    const Files files = sample("v1");
    const std::string pkg = package("v1", files);
    Installer inst;
    inst.backup = true;
    // With true as the fourth argument config/Ube.properties is replaced too; the upgrade test
    // passes false and keeps the file.
    ASSERT_EQ(extractUbeFiles(pkg, inst, ini_, true, &index_), 0) << log_.text();
    for (const auto& [path, content] : files) EXPECT_EQ(qamtest::readFile(home_ + "/" + path), content) << path;
    EXPECT_FALSE(qamtest::exists(home_ + "/other"));
    EXPECT_EQ(qamtest::modeOf(home_ + "/bin/ubecfg"), 0755);
    EXPECT_EQ(qamtest::modeOf(home_ + "/install"), 0750);
    EXPECT_EQ(qamtest::modeOf(home_ + "/install/ubecfg.sh"), 0750);
    EXPECT_EQ(qamtest::modeOf(home_ + "/config/xss"), 0755);
    EXPECT_EQ(qamtest::readFile(index_), indexText(installedPaths(files)));
    EXPECT_EQ(qamtest::modeOf(index_), 0644);
    EXPECT_NE(log_.text().find("Starting file extraction...\n"), std::string::npos);
    EXPECT_NE(log_.text().find("Extracting configs to '" + home_ + "/config'\n"), std::string::npos);

    // The rollback takes back every file and directory the passes made; the
    // index file is outside the journal and keeps the home directory.
    inst.rollbackEventLog();
    EXPECT_FALSE(qamtest::exists(home_ + "/bin"));
    EXPECT_FALSE(qamtest::exists(home_ + "/config"));
    EXPECT_TRUE(qamtest::exists(index_));
}

TEST_F(Extraction, UpgradeKeepsUbePropertiesAndRollsBackToTheInstalledFiles) {
    {
        Installer first;
        ASSERT_EQ(extractUbeFiles(package("v1", sample("v1")), first, ini_, true, &index_), 0);
        // Committing makes v1 the installed state, so the rollback at the end of this test returns
        // to v1 and not to an empty home.
        first.commitEventLog();
    }
    tree().write("opt/zelvan/ube/config/Ube.properties", "customised");
    tree().write("opt/zelvan/ube/config/xss/s1.xml", "installed xss");
    // A path that the new package does not hold must survive, because the new index is the union
    // of the old one and the extracted files.
    appendToIndexFile(index_, "/gone/from/the/package");

    Files v2 = sample("v2");
    v2["bin/new-in-v2"] = "new";
    const std::string pkg = package("v2", v2);
    Installer inst;
    inst.backup = true;
    ASSERT_EQ(extractUbeFiles(pkg, inst, ini_, false, &index_), 0) << log_.text();
    EXPECT_EQ(qamtest::readFile(home_ + "/config/Ube.properties"), "customised");
    EXPECT_EQ(qamtest::readFile(home_ + "/config/xss/s1.xml"), "<s1>v2</s1>");
    EXPECT_EQ(qamtest::readFile(home_ + "/bin/ubecfg"), v2["bin/ubecfg"]);
    std::set<std::string> listed = installedPaths(v2);
    listed.insert("/gone/from/the/package");
    EXPECT_EQ(qamtest::readFile(index_), indexText(listed));

    // config/xss is written by two passes; the rollback still finds the
    // installed files in the backups of the first.
    inst.rollbackEventLog();
    EXPECT_EQ(qamtest::readFile(home_ + "/config/xss/s1.xml"), "installed xss");
    EXPECT_EQ(qamtest::readFile(home_ + "/bin/ubecfg"), sample("v1")["bin/ubecfg"]);
    EXPECT_EQ(qamtest::readFile(home_ + "/config/Ube.properties"), "customised");
    EXPECT_FALSE(qamtest::exists(home_ + "/bin/new-in-v2"));
    EXPECT_FALSE(qamtest::exists(home_ + "/config/xss/s1.xml.bak"));
    EXPECT_FALSE(qamtest::exists(home_ + "/bin/ubecfg.bak"));
}

TEST_F(Extraction, CommitDropsTheBackups) {
    Installer first;
    ASSERT_EQ(extractUbeFiles(package("v1", sample("v1")), first, ini_, true, &index_), 0);
    first.commitEventLog();
    Installer inst;
    inst.backup = true;
    ASSERT_EQ(extractUbeFiles(package("v2", sample("v2")), inst, ini_, true, &index_), 0);
    EXPECT_TRUE(qamtest::exists(home_ + "/bin/ubecfg.bak"));
    inst.commitEventLog();
    EXPECT_FALSE(qamtest::exists(home_ + "/bin/ubecfg.bak"));
    EXPECT_FALSE(qamtest::exists(home_ + "/config/xss/s2.xml.bak"));
    EXPECT_EQ(qamtest::readFile(home_ + "/config/Ube.properties"), sample("v2")["config/Ube.properties"]);
}

// A name with "..", ".", a backslash or a control character fails the whole extraction with code 7
// instead of skipping the entry, and no index is written.
TEST_F(Extraction, EntryNamesThatLeaveThePlainTreeAreRefused) {
    // From the home directory, "bin/../../../escaped" would end at /opt/escaped and
    // "bin/../escaped" in the home itself; the checks below look at those places. "\001" uses
    // three octal digits because "\x01e" would take the "e" as a hex digit.
    const char* const hostile[] = {
        "bin/../../../escaped", "bin/../escaped", "bin//../escaped", "bin/./escaped",
        "bin/sub\\escaped",     "bin/a/../escaped", "bin/\001escaped",
    };
    int n = 0;
    for (const char* rest : hostile) {
        SCOPED_TRACE(rest);
        Files files = {{"bin/aaa-first", "1"}, {"bin/victim", "x"}};
        const std::string pkg =
            package("hostile" + std::to_string(n++), files, {{"bin/victim", std::string(kImageRoot) + rest}});
        ZipFile zip(pkg);
        ASSERT_NE(zip.getEntry(std::string(kImageRoot) + rest), nullptr);
        Installer inst;
        inst.backup = true;
        EXPECT_EQ(extractUbeFiles(pkg, inst, ini_, true, &index_), 7);
        EXPECT_NE(log_.text().find("File extraction failed, error = 7 (Access denied)"), std::string::npos);
        EXPECT_FALSE(qamtest::exists(root_ / "/opt/zelvan/escaped"));
        EXPECT_FALSE(qamtest::exists(root_ / "/opt/escaped"));
        EXPECT_FALSE(qamtest::exists(home_ + "/escaped"));
        EXPECT_FALSE(qamtest::exists(index_));
        inst.rollbackEventLog();
        EXPECT_FALSE(qamtest::exists(home_ + "/bin"));
    }
}

// Only the doubled "/" is folded; together with ".." as in "bin//../escaped" above, the name is
// still refused. The index must hold the folded path too, as it is compared with the plain names.
TEST_F(Extraction, DoubledSlashesInEntryNamesFoldIntoOne) {
    Files files = {{"bin/lead", "1"}, {"bin/sub/f", "2"}};
    const std::string pkg = package("slashes", files,
                                    {{"bin/lead", std::string(kImageRoot) + "bin//lead"},
                                     {"bin/sub/f", std::string(kImageRoot) + "bin/sub//f"}});
    Installer inst;
    inst.backup = true;
    ASSERT_EQ(extractUbeFiles(pkg, inst, ini_, true, &index_), 0);
    EXPECT_EQ(qamtest::readFile(home_ + "/bin/lead"), "1");
    EXPECT_EQ(qamtest::readFile(home_ + "/bin/sub/f"), "2");
    EXPECT_EQ(qamtest::readFile(index_), indexText(installedPaths(files)));
}

// Three places for a link: the file itself, a directory on the way, and the directory of a whole
// pass. In each case what lies behind it must stay untouched.
TEST_F(Extraction, PlantedLinksAreNeverWrittenThrough) {
    const std::string outside = tree().mkdirs("outside");
    const std::string victim = tree().write("outside/victim", "keep");
    tree().mkdirs("opt/zelvan/ube/bin");
    ASSERT_EQ(::symlink(victim.c_str(), (home_ + "/bin/ubecfg").c_str()), 0);
    const std::string pkg = package("v1", sample("v1"));
    {
        Installer noBackups;
        // Without backups the run ends with code 2 when it meets the link, and the target keeps
        // its text.
        EXPECT_EQ(extractUbeFiles(pkg, noBackups, ini_, true, &index_), 2);
        EXPECT_EQ(qamtest::readFile(victim), "keep");
        noBackups.rollbackEventLog();
    }
    {
        Installer inst;
        inst.backup = true;
        ASSERT_EQ(extractUbeFiles(pkg, inst, ini_, true, &index_), 0);
        EXPECT_EQ(qamtest::readFile(victim), "keep");
        // With backups the link itself is set aside and a regular file takes its place; the
        // rollback brings the link back, not a copy of its target.
        EXPECT_FALSE(isLink(home_ + "/bin/ubecfg"));
        inst.rollbackEventLog();
        EXPECT_TRUE(isLink(home_ + "/bin/ubecfg"));
    }
    // A directory of the tree replaced by a link to elsewhere.
    ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/bin/etc").c_str()), 0);
    Installer inst;
    inst.backup = true;
    // bin/etc/ubehw/ubehw.cfg would have to pass through the link into outside; a link in the
    // middle of a path gives code 7.
    EXPECT_EQ(extractUbeFiles(pkg, inst, ini_, true, &index_), 7);
    EXPECT_FALSE(qamtest::exists(outside + "/ubehw"));
    inst.rollbackEventLog();

    // The directory a pass extracts to is itself a link.
    std::filesystem::remove(home_ + "/bin/etc");
    std::filesystem::remove_all(home_ + "/config");
    ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/config").c_str()), 0);
    Installer linked;
    linked.backup = true;
    EXPECT_EQ(extractUbeFiles(pkg, linked, ini_, true, &index_), 7);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
    linked.rollbackEventLog();
}

TEST_F(Extraction, CorruptOrMissingPackageFails) {
    Files files = sample("v1");
    const std::string pkg = package("v1", files);
    std::string bytes = qamtest::readFile(pkg);
    ZipFile zip(pkg);
    const ZipEntry* e = zip.getEntry(std::string(kImageRoot) + "config/xss/s2.xml");
    ASSERT_NE(e, nullptr);
    // Flips one bit in the middle of the compressed data. Headers and directory stay whole, so the
    // package opens and the error appears only when this entry is read: code 4, not the 1 of a
    // missing package.
    bytes[e->dataOffset + e->compressedSize / 2] ^= 0x20;
    const std::string bad = tree().write("bad.qpk", bytes);

    Installer inst;
    inst.backup = true;
    EXPECT_EQ(extractUbeFiles(bad, inst, ini_, true, &index_), 4);
    EXPECT_NE(log_.text().find("File extraction failed, error = 4 (Cannot read file)\n"), std::string::npos);
    EXPECT_FALSE(qamtest::exists(index_));
    inst.rollbackEventLog();
    EXPECT_FALSE(qamtest::exists(home_));

    Installer other;
    EXPECT_EQ(extractUbeFiles(tree() / "missing.qpk", other, ini_, true, &index_), 1);
    EXPECT_NE(log_.text().find("*** Error: package not found or not valid.\n"), std::string::npos);
    // The package is checked before anything is changed, so the journal has nothing to roll back.
    EXPECT_TRUE(other.eventLog.empty());
}

TEST_F(Extraction, WithoutAnIndex) {
    const std::string pkg = package("v1", sample("v1"));
    Installer inst;
    ASSERT_EQ(extractUbeFiles(pkg, inst, ini_, true, nullptr), 0);
    EXPECT_FALSE(qamtest::exists(index_));

    // An index location that cannot hold a file: a warning, and no index.
    tree().write("opt/zelvan/ube/blocker", "file");
    // blocker is a regular file, so no path below it can be created. The missing index costs only
    // a warning; the extraction still returns 0.
    const std::string unusable = home_ + "/blocker/UBE_files";
    Installer again;
    ASSERT_EQ(extractUbeFiles(pkg, again, ini_, true, &unusable), 0);
    EXPECT_NE(log_.text().find("Warning! Failed to create install log file: " + unusable + "\n"), std::string::npos);
}

TEST_F(Extraction, IndexFileHelpers) {
    apply_fix_to_ube_files(ini_, tree().write("idx", ""));
    EXPECT_EQ(qamtest::readFile(tree() / "idx"), indexText({}));
    std::set<std::string> files;
    load_indexed_files(tree().write("idx2", "# header\n\n/b\n/a\n/b\n"), files);
    // The comment line, the blank line and the second "/b" are dropped, which leaves two paths;
    // the file that does not exist then leaves the set as it is.
    EXPECT_EQ(files, (std::set<std::string>{"/a", "/b"}));
    load_indexed_files(tree() / "absent", files);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(appendToIndexFile(tree() / "idx2", "/c"), 0);
    EXPECT_EQ(qamtest::readFile(tree() / "idx2"), "# header\n\n/b\n/a\n/b\n/c\n");
}

TEST_F(Extraction, DirectoriesUnderTheHome) {
    Installer inst;
    ::umask(0);
    // With umask 0 nothing is masked off, so the 0750 checked below comes from the mode the code
    // asks for.
    EXPECT_EQ(createExtraDirectories(inst, home_), 0);
    ::umask(022);
    EXPECT_EQ(qamtest::modeOf(home_ + "/install"), 0750);
    EXPECT_EQ(makeDirectory(inst, home_, "cache_data", 0770), 0);
    // 0770 & ~022 is 0750: here the umask takes away the group's write bit.
    EXPECT_EQ(qamtest::modeOf(home_ + "/cache_data"), 0770 & ~022);
    tree().write("opt/zelvan/ube/plain", "");
    EXPECT_EQ(makeDirectory(inst, home_ + "/plain", "sub", 0755), 11);
    EXPECT_NE(log_.text().find("Error creating dir sub in " + home_ + "/plain result=11 (Cannot create directory)\n"),
              std::string::npos);
    inst.rollbackEventLog();
    EXPECT_FALSE(qamtest::exists(home_ + "/install"));
}

TEST_F(Extraction, InstallTypeFileAndCompatibility) {
    // The type is 0 without an install file, 1 for local and 2 for anything else. The value must
    // be exactly "local" once blanks are trimmed; "LOCAL" or a missing key gives 2. In the last
    // case a local line after a global one gives 1.
    struct Case {
        const char* content;  // null: no file
        int type;
    } cases[] = {
        {nullptr, 0},
        {"UBE_InstallType=local\n", 1},
        {"UBE_InstallType = local \n", 1},
        {"UBE_InstallType=global\n", 2},
        {"UBE_InstallType=LOCAL\n", 2},
        {"other=1\n", 2},
        {"UBE_InstallType\n", 2},
        {"UBE_InstallType=global\nUBE_InstallType=local\n", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string rel = std::string("h") + std::to_string(n++);
        const std::string home = tree() / rel;
        if (c.content) tree().write(rel + "/install/ube_install.properties", c.content);
        EXPECT_EQ(getExistingInstallType(home), c.type) << (c.content ? c.content : "(none)");
        // An installed type accepts itself, and a home without the file accepts both. For type 2
        // asking for global gives true and asking for local gives false; for type 0 both give
        // true.
        EXPECT_TRUE(isInstallationCompatible(c.type == 1, home));
        EXPECT_EQ(isInstallationCompatible(c.type != 1, home), c.type == 0);
    }
    EXPECT_NE(log_.text().find("*** Error: incompatible install type\nUBE already installed as local in " +
                               tree() / "h1" + "\n"),
              std::string::npos);
    EXPECT_STREQ(getInstallTypeName(true), "local");
    EXPECT_STREQ(getInstallTypeName(false), "global");
}

TEST_F(Extraction, ScriptTokens) {
    const std::string common = "/usr/vuq/zelvan/common";
    // The text has no final newline but the expected result below has one: the rewrite ends the
    // last line too.
    const std::string script = tree().write("opt/zelvan/ube/install/ubecfg.sh",
                                            "D=$(UBE_DestinationDir)\nC=$(UBE_ConfigRootDirectory)/x\n"
                                            "Z=$(ZelvanCommonDir)/UBE", 0750);
    const std::string plain = tree().write("opt/zelvan/ube/install/rmdirs.sh", "rm -rf stuff\n", 0750);
    EXPECT_EQ(updateVariablesInScriptFile("ubecfg.sh", home_, common), 0);
    EXPECT_EQ(qamtest::readFile(script), "D=" + home_ + "\nC=" + home_ + "/x\nZ=" + common + "/UBE\n");
    // The rewrite must keep the execute bits, or the script could no longer be run directly.
    EXPECT_EQ(qamtest::modeOf(script), 0750);
    EXPECT_EQ(updateVariablesInScriptFile("rmdirs.sh", home_, common), 0);
    EXPECT_EQ(qamtest::readFile(plain), "rm -rf stuff\n");
    EXPECT_EQ(updateVariablesInScriptFile("createlib.sh", home_, common), 0);
    EXPECT_NE(log_.text().find("Script do not exists" + home_ + "/install/createlib.sh\n"), std::string::npos);

    // A path the shell would split or expand is not spliced in.
    const std::string before = tree().write("opt/zelvan/ube/install/removelib.sh", "X=$(ZelvanCommonDir)\n");
    // The path is refused before the file is changed: code 1 leaves the token in place, so a later
    // call with an acceptable path can still replace it.
    for (const char* unsafe : {"/srv/my dir", "/srv/$(reboot)", "/srv/a;b", "/srv/`x`", "/srv/'q'", "/srv/*"}) {
        EXPECT_EQ(updateVariablesInScriptFile("removelib.sh", home_, unsafe), 1) << unsafe;
    }
    EXPECT_EQ(qamtest::readFile(before), "X=$(ZelvanCommonDir)\n");
    EXPECT_TRUE(isSafeScriptPath("/opt/zelvan/ube-2.7_x+y,z:1@h"));
    EXPECT_FALSE(isSafeScriptPath(""));
}

}  // namespace
