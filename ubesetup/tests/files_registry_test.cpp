// The registry file ube.ini, versions, build dates and the exploiter list;
// the common directory and the key=value line lists.
#include "common_dir.h"
#include "files_support.h"
#include "journal.h"
#include "registry.h"
#include "transaction.h"

using namespace filestest;

namespace {

// The fifth number defaults to zero, so the usual four-part versions stay short in the tables
// below.
UbeVersion v(int a, int b, int c, int d, int e = 0) { return UbeVersion{{a, b, c, d, e}}; }

bool same(const UbeVersion& x, const UbeVersion& y) { return x.compare(y) == 0; }

TEST(Version, Parse) {
    // The expected version counts only where rc is 0. Blanks are accepted around the text but not
    // inside it, missing parts become zero, and a sixth part is an error. 2147483647 is the
    // largest int; one more is refused rather than wrapped.
    struct Case {
        const char* text;
        int rc;
        UbeVersion expected;
    } cases[] = {
        {"2.7.0.2030", 0, v(2, 7, 0, 2030)},
        {"  2.7.0.2030 \t", 0, v(2, 7, 0, 2030)},
        {"2.7.", 0, v(2, 7, 0, 0)},
        {"1.2.3.4.5", 0, v(1, 2, 3, 4, 5)},
        {"", 0, v(0, 0, 0, 0)},
        {"   ", 0, v(0, 0, 0, 0)},
        {"1.2.3.4.5.6", -1, {}},
        {"v2.7", -1, {}},
        {"2.7a", -1, {}},
        {"2. 7", -1, {}},
        {"2147483647.1", 0, v(2147483647, 1, 0, 0)},
        {"2147483648.1", -1, {}},
        {"99999999999999999999999", -1, {}},
    };
    for (const Case& c : cases) {
        // The nines show that a successful parse sets all five parts: "2.7." must give 2.7.0.0.0
        // and not keep a 9 from before.
        UbeVersion out = v(9, 9, 9, 9, 9);
        EXPECT_EQ(parseVersionString(c.text, &out), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_TRUE(same(out, c.expected)) << c.text;
        }
    }
    EXPECT_EQ(parseVersionString(nullptr, nullptr), -1);
    // The output may be null, so the function can also be used just to check a text.
    EXPECT_EQ(parseVersionString("1.2", nullptr), 0);
}

TEST(Version, TextAndOrder) {
    EXPECT_EQ(getVersionString(v(2, 7, 0, 2030)), "2.7.0.2030");
    // The fifth number is printed only when it is not zero, and no part is padded here, unlike in
    // the saved registry file.
    EXPECT_EQ(getVersionString(v(2, 7, 0, 5, 3)), "2.7.0.5.3");
    EXPECT_EQ(getVersionString(v(2, 7, 0, 5, 0)), "2.7.0.5");
    EXPECT_LT(v(2, 7, 0, 2029).compare(v(2, 7, 0, 2030)), 0);
    EXPECT_GT(v(3, 0, 0, 0).compare(v(2, 9, 9, 9)), 0);
    // The result is the difference at the first unequal part, here 4 - 1 = 3, so callers should
    // test its sign and not compare it with 1 or -1.
    EXPECT_EQ(v(2, 7, 0, 1, 4).compare(v(2, 7, 0, 1, 1)), 3);
    // Differences beyond the int range keep their sign.
    EXPECT_LT(v(-2147483647 - 1, 0, 0, 0).compare(v(2147483647, 0, 0, 0)), 0);
    EXPECT_GT(v(2147483647, 0, 0, 0).compare(v(-2147483647 - 1, 0, 0, 0)), 0);
}

TEST(BuildDate, AsNumber) {
    // The slashes are dropped and the digits read as one number. Zero stands for a malformed date
    // as well as for "00/00/00", so the result cannot tell the two apart.
    EXPECT_EQ(convertBuildDate("13/04/09"), 130409);
    EXPECT_EQ(convertBuildDate("00/00/00"), 0);
    EXPECT_EQ(convertBuildDate("13-04-09"), 0);
    EXPECT_EQ(convertBuildDate("13/04/9"), 0);
    EXPECT_EQ(convertBuildDate("1a/04/09"), 0);
    EXPECT_EQ(convertBuildDate(""), 0);
}

TEST(Exploiters, ListRules) {
    UbeIni ini;
    // The return value says whether the entry was there already: false for the first addition,
    // true for the second, which leaves the list unchanged.
    EXPECT_FALSE(addExploiterToUbeIni(ini, "7713-K52"));
    EXPECT_TRUE(addExploiterToUbeIni(ini, "7713-K52"));
    EXPECT_EQ(ini.exploiters, "7713-K52:");
    // "AB:" is also the tail of "XAB:", so a plain substring search would hit the wrong entry.
    // Removal returns the number of entries left, or -1 if the name was not found: 1 after AB
    // goes, 0 after XAB.
    ini.exploiters = "XAB:AB:";
    EXPECT_TRUE(isExploiterInUbeIni(ini, "AB"));
    EXPECT_EQ(removeExploiterFromUbeIni(ini, "AB"), 1);
    EXPECT_EQ(ini.exploiters, "XAB:");
    EXPECT_EQ(removeExploiterFromUbeIni(ini, "AB"), -1);
    EXPECT_EQ(ini.exploiters, "XAB:");
    EXPECT_FALSE(isExploiterInUbeIni(ini, "AB"));
    EXPECT_EQ(removeExploiterFromUbeIni(ini, "XAB"), 0);
    EXPECT_EQ(ini.exploiters, "");
    // The bare ":" of an installation made with -n still counts as an entry.
    ini.exploiters = ":7713-K52:";
    EXPECT_EQ(removeExploiterFromUbeIni(ini, "7713-K52"), 1);
    EXPECT_EQ(ini.exploiters, ":");
    // An empty name is never found, even in a list made of empty entries.
    ini.exploiters = "::";
    EXPECT_FALSE(isExploiterInUbeIni(ini, ""));
    EXPECT_EQ(removeExploiterFromUbeIni(ini, ""), -1);
}

TEST(Trim, Rules) {
    struct Case {
        std::string in, out;
    } cases[] = {{" \t a b \r\n", "a b"}, {"   ", "   "}, {"", ""}, {"x", "x"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        trim(s);
        EXPECT_EQ(s, c.out);
    }
    EXPECT_EQ(trimmedCopy(" \t "), "");
    std::string s = "a/b/c";
    replace(s, '/', '\\');
    EXPECT_EQ(s, "a\\b\\c");
    // Replacing a character by itself has to finish and change nothing; a loop that searched again
    // from the start would not end.
    replaceChar(s, '\\', '\\');
    EXPECT_EQ(s, "a\\b\\c");
}

class RegistryFile : public ::testing::Test {
protected:
    // Puts the system paths below a temporary root, so the tests do not touch the real /etc or
    // /usr.
    qamtest::QamRoot root;
};

TEST_F(RegistryFile, LocationUnderTheRoot) {
    EXPECT_EQ(getUbeIniLocation(false), root / "/etc/ube");
    EXPECT_EQ(getUbeIniFilename(false), root / "/etc/ube/ube.ini");
    const std::string home = getHomeDir();
    // The home directory may be unknown, in which case the per-user name falls back to the
    // system-wide file.
    if (home.empty()) {
        EXPECT_EQ(getUbeIniFilename(true), root / "/etc/ube/ube.ini");
    } else {
        // Searching backwards from position 0 is a prefix test: the home directory must lie below
        // the temporary root.
        EXPECT_EQ(home.rfind(root.path(), 0), 0u);
        EXPECT_EQ(getUbeIniFilename(true), home + "/.ube/ube.ini");
    }
}

TEST_F(RegistryFile, SavedByteExactAndReadBack) {
    const std::string dir = root.tree().mkdirs("etc/ube");
    const std::string path = dir + "/ube.ini";
    UbeIni ini;
    ini.version = v(2, 7, 0, 5, 9);
    ini.buildDate = "13/04/09";
    ini.homeDir = "/opt/zelvan/ube";
    ini.exploiters = "7713-K52:";
    Installer inst;
    inst.backup = true;
    ::umask(0);
    // With the umask at zero, the 0644 checked below has to come from the code and not from the
    // mask.
    ASSERT_EQ(saveUbeIniToFile(inst, path, ini), 0);
    ::umask(022);
    // The fourth number is padded to four digits, so 5 becomes 0005. An empty value still gets its
    // line, with a blank after the equals sign.
    EXPECT_EQ(qamtest::readFile(path),
              "UBE_Version = 2.7.0.0005\n"
              "UBE_BuildDate = 13/04/09\n"
              "UBE_HomeDirectory = /opt/zelvan/ube\n"
              "UBE_Exploiters = 7713-K52:\n"
              "UBE_ConfigRootDirectory = \n");
    EXPECT_EQ(qamtest::modeOf(path), 0644);
    // There was no earlier file to save, so only the creation is journaled although backups are
    // on.
    ASSERT_EQ(inst.eventLog.size(), 1u);
    EXPECT_EQ(inst.eventLog[0].op, OpCreated);

    UbeIni back;
    ASSERT_EQ(loadUbeIniFromFile(path, &back), 0);
    EXPECT_TRUE(same(back.version, v(2, 7, 0, 5, 0)));  // the fifth number is not stored
    EXPECT_EQ(back.buildDate, "13/04/09");
    EXPECT_EQ(back.homeDir, "/opt/zelvan/ube");
    EXPECT_EQ(back.exploiters, "7713-K52:");
    EXPECT_EQ(back.configRootDir, "");
}

TEST_F(RegistryFile, RewriteIsJournaledAndRollsBack) {
    const std::string path = root.tree().write("etc/ube/ube.ini", "UBE_Version = 1.0.0.0001\n");
    UbeIni ini;
    ini.version = v(2, 0, 0, 0);
    ini.exploiters = "A:";
    ini.homeDir = "/h";
    Installer inst;
    inst.backup = true;
    ASSERT_EQ(saveUbeIniToFile(inst, path, ini), 0);
    ini.exploiters = "A:B:";
    // The second save adds no entries and leaves the backup alone, so the journal stays at two and
    // the .bak keeps version 1.0.0.0001, the state a rollback must restore.
    ASSERT_EQ(saveUbeIniToFile(inst, path, ini), 0);
    EXPECT_EQ(qamtest::readFile(path + ".bak"), "UBE_Version = 1.0.0.0001\n");
    EXPECT_EQ(inst.eventLog.size(), 2u);
    inst.rollbackEventLog();
    EXPECT_EQ(qamtest::readFile(path), "UBE_Version = 1.0.0.0001\n");
    EXPECT_FALSE(qamtest::exists(path + ".bak"));

    // The rollback emptied the journal, so this save starts afresh with its own backup, which the
    // commit then removes.
    ASSERT_EQ(saveUbeIniToFile(inst, path, ini), 0);
    inst.commitEventLog();
    EXPECT_FALSE(qamtest::exists(path + ".bak"));
    EXPECT_NE(qamtest::readFile(path).find("UBE_Exploiters = A:B:\n"), std::string::npos);

    Installer inst2;
    // A file that cannot be opened gives 2 and leaves the journal empty, as there is nothing to
    // undo.
    EXPECT_EQ(saveUbeIniToFile(inst2, root / "/no/such/dir/ube.ini", ini), 2);
    EXPECT_TRUE(inst2.eventLog.empty());
}

TEST_F(RegistryFile, LoadRules) {
    const qamtest::TempTree& t = root.tree();
    // Version, home directory and exploiters must be present, with exact case, or the result is 2;
    // a version that does not parse gives 3. Lines without a separator are skipped, and carriage
    // returns at line ends are accepted.
    struct Case {
        const char* text;
        int rc;
    } cases[] = {
        {"UBE_Version=2.7.0.1\nUBE_HomeDirectory=/h\nUBE_Exploiters=A:\n", 0},
        {"UBE_Version = 2.7.0.1\r\nUBE_HomeDirectory = /h\r\nUBE_Exploiters = A:\r\n", 0},
        {"UBE_Version = 2.7.x\nUBE_HomeDirectory=/h\nUBE_Exploiters=A:\n", 3},
        {"UBE_HomeDirectory=/h\nUBE_Exploiters=A:\n", 2},
        {"ube_version=2.7\nUBE_HomeDirectory=/h\nUBE_Exploiters=A:\n", 2},
        {"UBE_Version=2.7\nUBE_HomeDirectory=/h\n", 2},
        {"garbage without separator\nUBE_Version=2\nUBE_HomeDirectory=/a\nUBE_HomeDirectory=/b\nUBE_Exploiters=A:", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadUbeIniFromFile(t.write("ube.ini", c.text), nullptr), c.rc) << c.text;
    }
    UbeIni ini;
    // Reads the file left by the last case above. Of its two home directories the later one wins,
    // and its last line needs no newline.
    EXPECT_EQ(loadUbeIniFromFile(t / "ube.ini", &ini), 0);
    EXPECT_EQ(ini.homeDir, "/b");
    EXPECT_EQ(ini.exploiters, "A:");
    EXPECT_EQ(loadUbeIniFromFile(t / "absent.ini", &ini), 1);
    // A value that is empty stays empty (not a blank) over save and load.
    Installer inst;
    UbeIni empty;
    // The home directory is left empty as well, and loading still succeeds: a required key has to
    // be present but may have no value.
    empty.exploiters = ":";
    ASSERT_EQ(saveUbeIniToFile(inst, t / "e.ini", empty), 0);
    UbeIni back;
    ASSERT_EQ(loadUbeIniFromFile(t / "e.ini", &back), 0);
    EXPECT_EQ(back.buildDate, "");
    EXPECT_EQ(back.configRootDir, "");
}

class CommonDir : public ::testing::Test {
protected:
    qamtest::QamRoot root;
};

TEST_F(CommonDir, CreatedWithItsDirectoriesWhenMissing) {
    ::umask(0);
    // The first call finds no properties file, so it creates the file and its directories and
    // returns the default. The zero umask makes the modes checked below those the code asked for.
    const std::string dir = getZelvanCommonDir();
    ::umask(022);
    EXPECT_EQ(dir, root / "/usr/vuq/zelvan/common");
    const std::string file = root / "/etc/vuq/zelvan/common/cfg/log.properties";
    EXPECT_EQ(qamtest::readFile(file), "zelvan_common_dir=" + dir + "\n");
    EXPECT_EQ(qamtest::modeOf(file), 0644);
    EXPECT_EQ(qamtest::modeOf(root / "/etc/vuq/zelvan/common/cfg"), 0755);
    // This time the file exists, and the value read from it must match what the first call
    // returned.
    EXPECT_EQ(getZelvanCommonDir(), dir);
}

TEST_F(CommonDir, ReadFirstKeyOrDefault) {
    // Comments and other keys are passed over, blanks around key and value are cut, and the first
    // match wins, while the registry loader takes the last.
    const std::string file = root.tree().write("etc/vuq/zelvan/common/cfg/log.properties",
                                               "# comment\nother=1\n zelvan_common_dir = /srv/common \n"
                                               "zelvan_common_dir=/second\n");
    EXPECT_EQ(getZelvanCommonDir(), "/srv/common");
    // A blank value counts as no value, so the default is returned.
    root.tree().write("etc/vuq/zelvan/common/cfg/log.properties", "zelvan_common_dir =  \n");
    EXPECT_EQ(getZelvanCommonDir(), root / "/usr/vuq/zelvan/common");
    root.tree().write("etc/vuq/zelvan/common/cfg/log.properties", "other=1\nzelvan_common_dir\n");
    EXPECT_EQ(getZelvanCommonDir(), root / "/usr/vuq/zelvan/common");
    // Only a missing file is written; one without a usable value keeps its content.
    EXPECT_EQ(qamtest::readFile(file), "other=1\nzelvan_common_dir\n");
}

TEST(TextLines, KeyValueHelpers) {
    TextLines lines = {"a = 1", "#c=x", "b=2", "a=3", "plain", "  a  ", "x.loggers.trcLogger.level = INFO"};
    // The first equals sign separates key from value, so a value may itself contain one.
    EXPECT_EQ(findKeyValSeparator("k=v=w"), 1u);
    EXPECT_EQ(findKeyValSeparator("kv"), std::string::npos);
    EXPECT_EQ(getValueForKey(lines, "a"), "1");
    // These helpers do not treat "#" as a comment sign; "#c" is a key like the others.
    EXPECT_EQ(getValueForKey(lines, "#c"), "x");
    EXPECT_EQ(getValueForKey(lines, "plain"), "");
    EXPECT_EQ(getValueForKey(lines, "missing"), "");
    ASSERT_NE(findKeyInText(lines, "a"), nullptr);
    // The match is against the whole trimmed line, so "a = 1" is passed over and the bare "  a  "
    // is found.
    EXPECT_EQ(*findKeyInText(lines, "a"), "  a  ");
    EXPECT_EQ(findKeyInText(lines, "missing"), nullptr);

    TextLines edited = lines;
    // Every line with the key is rewritten without blanks, the bare "  a  " included, which makes
    // three changes.
    EXPECT_EQ(setValueForKey(edited, "a", "9"), 3);
    EXPECT_EQ(edited, (TextLines{"a=9", "#c=x", "b=2", "a=9", "plain", "a=9", "x.loggers.trcLogger.level = INFO"}));
    // The search text only has to occur in the key. The full key, with its leading "x", is kept
    // and just the value changes.
    EXPECT_EQ(searchStringInKeyAndReplaceValue(edited, ".loggers.trcLogger.level", "DEBUG_MIN"), 1);
    EXPECT_EQ(edited.back(), "x.loggers.trcLogger.level=DEBUG_MIN");

    TextLines tokens = {"$(T)/bin:$(T)/lib", "none", "$(T)$(T)"};
    // The new text contains the token itself, so the search must continue after each insertion.
    // The result adds up all lines: 2 + 0 + 2 = 4.
    EXPECT_EQ(searchAndReplaceString(tokens, "$(T)", "<$(T)>"), 4);
    EXPECT_EQ(tokens, (TextLines{"<$(T)>/bin:<$(T)>/lib", "none", "<$(T)><$(T)>"}));
}

TEST(TextLines, LoadAndSave) {
    qamtest::TempTree t;
    TextLines lines = {"stale"};
    // A failed load still clears the list, so stale lines cannot be mistaken for the file's
    // content.
    EXPECT_EQ(loadTextFile(lines, t / "absent"), 1);
    EXPECT_TRUE(lines.empty());
    const std::string script = t.write("s.sh", "#!/bin/sh\necho hi", 0750);
    ASSERT_EQ(loadTextFile(lines, script), 0);
    EXPECT_EQ(lines, (TextLines{"#!/bin/sh", "echo hi"}));
    ::umask(0);
    // An existing file keeps its mode, so the script stays executable, while a new file gets 0644
    // even with the umask at zero. A newline is written after each line, including the last, which
    // had none.
    EXPECT_EQ(saveTextFile(lines, script), 0);
    EXPECT_EQ(saveTextFile(lines, t / "new.txt"), 0);
    ::umask(022);
    EXPECT_EQ(qamtest::readFile(script), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(qamtest::modeOf(script), 0750);
    EXPECT_EQ(qamtest::modeOf(t / "new.txt"), 0644);
    EXPECT_EQ(saveTextFile(lines, t / "no/dir/x"), 1);

    // A link at the path is replaced, never written through.
    const std::string victim = t.write("victim", "keep");
    ASSERT_EQ(::symlink(victim.c_str(), (t / "link").c_str()), 0);
    EXPECT_EQ(saveTextFile(lines, t / "link"), 0);
    EXPECT_EQ(qamtest::readFile(victim), "keep");
    EXPECT_FALSE(isLink(t / "link"));
}

}  // namespace
