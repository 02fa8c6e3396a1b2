// Journaled file operations and the transaction, against a real temporary tree.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "fileio.h"
#include "files_support.h"
#include "journal.h"
#include "transaction.h"

using namespace filestest;

namespace {

// Flattens the journal to one "op path" line per entry, so a test can check operations, paths and
// their order in a single comparison. The op appears as its number: 1 for a backup, 2 for a
// created file, 4 for a created directory.
std::string journalText(const Installer& inst) {
    std::string s;
    for (const EventLogEntry& e : inst.eventLog) s += std::to_string(e.op) + " " + e.path + "\n";
    return s;
}

TEST(FileNames, JoinBackupAndLists) {
    EXPECT_EQ(makeFileName("a", "b"), "a/b");
    EXPECT_EQ(makeFileName("a/", "b"), "a/b");
    EXPECT_EQ(makeFileName_new("a", ""), "a");
    EXPECT_EQ(makeFileName_new("a", "b"), "a/b");
    EXPECT_TRUE(hasTrailingPathSeparator("a/b/"));
    EXPECT_FALSE(hasTrailingPathSeparator("a/b"));
    Installer inst;
    EXPECT_EQ(getBackupName(inst, "/x/y"), "/x/y.bak");

    // Each item gets its own pair of bars, which lets the search match whole items: "ab" is not
    // found in "|a||b|" although both letters are there.
    std::string list;
    addToList(list, "a");
    addToList(list, "b");
    EXPECT_EQ(list, "|a||b|");
    EXPECT_TRUE(isInList(list, "a"));
    EXPECT_TRUE(isInList(list, "b"));
    EXPECT_FALSE(isInList(list, "c"));
    EXPECT_FALSE(isInList(list, "ab"));
    EXPECT_FALSE(isInList("", "a"));
}

TEST(FileNames, TemporaryNamesOfTheInstaller) {
    // The 300-character name is longer than the 255 bytes a path component may usually have, so
    // the base must be cut to leave room for the marker and suffix.
    for (const std::string& name : {std::string("ube.ini"), std::string("a"), std::string(300, 'x')}) {
        const std::string temp = temporaryName(name);
        EXPECT_TRUE(isTemporaryName(temp)) << temp;
        EXPECT_LE(temp.size(), 255u);
        // Two calls with the same name must give different results, so one temporary file cannot
        // collide with another for the same target.
        EXPECT_NE(temp, temporaryName(name));
    }
    // The near misses are a name without the marker, a suffix of five characters, a trailing
    // slash, a hyphen in the suffix, and a marker with no base name and dot before it.
    for (const char* name : {"ube.ini", "x.ubetmp.Ab12C", "x.ubetmp.Ab12Cd/", "x.ubetmp.Ab-2Cd", "ubetmp.Ab12Cd"})
        EXPECT_FALSE(isTemporaryName(name)) << name;
    EXPECT_TRUE(isLegacyTemporaryName("ube.ini.Ab12Cd", "ube.ini"));
    EXPECT_TRUE(isLegacyTemporaryName("ube.ini.a1b2c3", "ube.ini"));
    // "backup" has exactly six letters and is still refused, so a matching length alone does not
    // make a legacy temporary name.
    for (const char* name : {"ube.ini.backup", "ube.ini.Ab12C", "ube.ini.Ab12Cde", "ube.inixAb12Cd", "ube.ini.bak"})
        EXPECT_FALSE(isLegacyTemporaryName(name, "ube.ini")) << name;
}

TEST(FileNames, ErrorTexts) {
    const char* const texts[] = {"Ok", "Cannot open file for reading", "Cannot open file for writing",
                                 "Cannot create file", "Cannot read file", "Cannot write file",
                                 "Cannot write file (out of space)", "Access denied", "Cannot close file",
                                 "Cannot rename file", "Cannot delete file", "Cannot create directory",
                                 "Cannot remove directory", "Cannot change file permissions"};
    // Codes 0 to 13 index the texts directly; 14 and -1 are the nearest values outside on either
    // side. The file functions tested below return these same codes.
    for (int code = 0; code < 14; ++code) EXPECT_STREQ(fmErrorToString(code), texts[code]);
    EXPECT_STREQ(fmErrorToString(14), "Unknown error");
    EXPECT_STREQ(fmErrorToString(-1), "Unknown error");
    // The function takes no argument and reads errno, so it has to run before another call can
    // change that value. Errors without a code of their own, such as EIO here, become the general
    // write error 5.
    errno = EACCES;
    EXPECT_EQ(writeErrorCode(), 7);
    errno = ENOSPC;
    EXPECT_EQ(writeErrorCode(), 6);
    errno = EIO;
    EXPECT_EQ(writeErrorCode(), 5);
}

TEST(CreatePath, StopsAtTheLastSlashOrGoesThrough) {
    qamtest::TempTree t;
    Installer inst;
    const std::string base = t / "opt";
    // What follows the last slash is taken as a file name and not created. Each new directory is
    // journaled with the parent before the child, the order a backward rollback needs.
    EXPECT_EQ(createPath(inst, base + "/ube/bin/x", 0755), 0);
    EXPECT_TRUE(qamtest::exists(base + "/ube/bin"));
    EXPECT_FALSE(qamtest::exists(base + "/ube/bin/x"));
    EXPECT_EQ(journalText(inst), "4 " + base + "\n4 " + base + "/ube\n4 " + base + "/ube/bin\n");

    // Starting at -1 shows that the call itself writes the count, even when it is zero. Only
    // directories really made are counted: one for the first call, none for the repeat.
    int count = -1;
    EXPECT_EQ(createPathNew(inst, base + "/ube/logs", 0750, &count), 0);
    EXPECT_EQ(count, 1);
    // 0750 has none of the bits that a umask of 022 clears, so the expected mode is the same with
    // or without that mask.
    EXPECT_EQ(qamtest::modeOf(base + "/ube/logs"), 0750 & ~0);
    EXPECT_EQ(createPathNew(inst, base + "/ube/logs", 0750, &count), 0);
    EXPECT_EQ(count, 0);
    // Without a slash there is no directory part, so the call succeeds with nothing to create.
    EXPECT_EQ(createPath(inst, "relative-without-slash", 0755), 0);

    // A regular file in the middle of the path cannot hold a directory, which gives code 11. The
    // null pointer shows that the count is optional.
    t.write("file", "x");
    EXPECT_EQ(createPathNew(inst, t / "file/below", 0755, nullptr), 11);
}

TEST(MoveToBackup, OnlyWithBackupsOn) {
    qamtest::TempTree t;
    const std::string x = t.write("x", "old");
    t.write("x.bak", "older");
    Installer off;
    // With backups off the call reports success but moves nothing, so a caller must not take 0 to
    // mean that the path is now free.
    EXPECT_EQ(moveToBackup(off, x), 0);
    EXPECT_EQ(qamtest::readFile(x), "old");
    EXPECT_TRUE(off.eventLog.empty());

    Installer on;
    on.backup = true;
    // The x.bak already there comes from before this journal, so it is replaced: "older" gives way
    // to "old".
    EXPECT_EQ(moveToBackup(on, x), 0);
    EXPECT_FALSE(qamtest::exists(x));
    EXPECT_EQ(qamtest::readFile(x + ".bak"), "old");
    EXPECT_EQ(journalText(on), "1 " + x + "\n");
    // A missing file is no error and adds no entry; there would be no backup for a rollback to
    // restore.
    EXPECT_EQ(moveToBackup(on, t / "absent"), 0);
    EXPECT_EQ(on.eventLog.size(), 1u);
}

TEST(Transaction, RollbackAndCommitOnARealTree) {
    qamtest::TempTree t;
    // Backed up, then rewritten: rollback brings the old content back, commit
    // keeps the new; neither leaves the backup.
    for (bool commit : {false, true}) {
        // Sets up by hand the state after a rewrite, with the new content at x and the old in
        // x.bak, so only the transaction itself is under test.
        const std::string x = t.write("x", "new");
        t.write("x.bak", "old");
        Installer inst;
        // The backup must be logged before the creation. Undone backwards, the new x goes first
        // and x.bak then takes its place; the opposite order would delete the restored file.
        logEvent(inst.eventLog, OpBackedUp, x);
        logEvent(inst.eventLog, OpCreated, x);
        EXPECT_EQ(commit ? inst.commitEventLog() : inst.rollbackEventLog(), 0);
        EXPECT_EQ(qamtest::readFile(x), commit ? "new" : "old");
        EXPECT_FALSE(qamtest::exists(x + ".bak"));
        EXPECT_TRUE(inst.eventLog.empty());
    }
    {
        // Directories go child first, after the files in them; a directory
        // still holding an unrecorded file stays and the walk goes on.
        Installer inst;
        // Only a and a/b are created and journaled here, since f counts as the file name. The test
        // then writes and logs f itself.
        ASSERT_EQ(createPath(inst, t / "a/b/f", 0755), 0);
        t.write("a/b/f", "f");
        logEvent(inst.eventLog, OpCreated, t / "a/b/f");
        ASSERT_EQ(createPathNew(inst, t / "c/d", 0755, nullptr), 0);
        // The stray file is not journaled, so c cannot be removed. Walking backwards the order is
        // c/d, c, a/b/f, a/b, a: the failure at c comes in the middle, and a must still disappear.
        t.write("c/stray", "s");
        inst.rollbackEventLog();
        EXPECT_FALSE(qamtest::exists(t / "a"));
        EXPECT_FALSE(qamtest::exists(t / "c/d"));
        EXPECT_TRUE(qamtest::exists(t / "c/stray"));
    }
    Installer empty;
    EXPECT_EQ(empty.commitEventLog(), 0);
    EXPECT_EQ(empty.rollbackEventLog(), 0);
}

TEST(Transaction, APathWrittenTwiceKeepsItsFirstBackup) {
    qamtest::TempTree t;
    const std::string ini = t.write("ube.ini", "original");
    const std::string data = t.write("data", "original data");
    Installer inst;
    inst.backup = true;
    // A copy backup and a move backup, each taken twice over changed content.
    ASSERT_EQ(backupFile(inst, ini), 0);
    t.write("ube.ini", "first rewrite");
    // The second backup must succeed without touching ube.ini.bak. Copying again would save "first
    // rewrite", and a rollback would then restore that instead of "original".
    ASSERT_EQ(backupFile(inst, ini), 0);
    t.write("ube.ini", "second rewrite");
    ASSERT_EQ(moveToBackup(inst, data), 0);
    t.write("data", "first");
    logEvent(inst.eventLog, OpCreated, data);
    // The same rule holds for a move: what lies at the path now was written during this run, so
    // data.bak has to keep "original data".
    ASSERT_EQ(moveToBackup(inst, data), 0);
    t.write("data", "second");
    EXPECT_EQ(qamtest::readFile(ini + ".bak"), "original");
    EXPECT_EQ(qamtest::readFile(data + ".bak"), "original data");
    // The test logs no creation for ube.ini, so the rollback has to put its backup over a file
    // that still exists.
    inst.rollbackEventLog();
    EXPECT_EQ(qamtest::readFile(ini), "original");
    EXPECT_EQ(qamtest::readFile(data), "original data");
    EXPECT_FALSE(qamtest::exists(ini + ".bak"));
}

TEST(CopyFileData, NeverWritesThroughALink) {
    qamtest::TempTree t;
    const std::string src = t.write("src", "payload", 0640);
    const std::string victim = t.write("victim", "keep");
    // An ordinary open for writing would follow this link and overwrite the victim. The copy has
    // to fail with code 2 instead.
    ASSERT_EQ(::symlink(victim.c_str(), (t / "dst").c_str()), 0);
    EXPECT_EQ(copyFileData(src, t / "dst"), 2);
    EXPECT_EQ(qamtest::readFile(victim), "keep");
    EXPECT_EQ(copyFileData(src, t / "copy"), 0);
    EXPECT_EQ(qamtest::readFile(t / "copy"), "payload");
    // The mode comes from the source: 0640 is neither the default of a new file nor passed to the
    // call.
    EXPECT_EQ(qamtest::modeOf(t / "copy"), 0640);
    EXPECT_EQ(copyFileData(t / "absent", t / "copy2"), 1);

    Installer inst;
    // A plain chmod follows links and would change the victim, so a link is refused with code 13.
    EXPECT_EQ(changeFileMode(inst, t / "dst", 0600), 13);
    EXPECT_EQ(qamtest::modeOf(victim), 0644);
    EXPECT_EQ(changeFileMode(inst, src, 0600), 0);
    EXPECT_EQ(qamtest::modeOf(src), 0600);
}

TEST(CopyFile, JournalsTheTargetAndItsBackup) {
    qamtest::TempTree t;
    const std::string src = t.write("src", "new");
    const std::string dst = t.write("dst", "old");
    Installer inst;
    inst.backup = true;
    EXPECT_EQ(copyFile(inst, src, dst), 0);
    // The backup entry stands before the creation entry, which is what lets the rollback below
    // return "old".
    EXPECT_EQ(journalText(inst), "1 " + dst + "\n2 " + dst + "\n");
    inst.rollbackEventLog();
    EXPECT_EQ(qamtest::readFile(dst), "old");
}

TEST(JournalText, SaveAndLoad) {
    qamtest::TempTree t;
    Installer inst;
    logEvent(inst.eventLog, OpBackedUp, "/a b/x");
    logEvent(inst.eventLog, OpCreated, "/a b/x");
    logEvent(inst.eventLog, OpDirCreated, "/d");
    // The value 3 has no letter in the text form, so it is saved with a blank in the letter
    // column. Loading accepts the three lines before it, then stops there with code 4.
    logEvent(inst.eventLog, static_cast<EventLogOp>(3), "/odd");
    const std::string file = t / "journal.txt";
    ASSERT_EQ(inst.saveEventLogToFile(file), 0);
    EXPECT_EQ(qamtest::readFile(file), "B /a b/x\nC /a b/x\nD /d\n  /odd\n");
    EXPECT_EQ(qamtest::modeOf(file), 0644);

    Installer loaded;
    EXPECT_EQ(loaded.loadEventLogFromFile(file), 4);
    EXPECT_EQ(journalText(loaded), "1 /a b/x\n2 /a b/x\n4 /d\n");

    // The entry count is checked on failure too, because entries read before a bad line are kept:
    // "C /p" stays when the following "B" lacks a path. An empty file is a valid empty journal,
    // and the last line needs no newline.
    struct Case {
        const char* text;
        int rc;
        size_t entries;
    } cases[] = {
        {"B /p\n", 0, 1}, {"", 0, 0}, {"C /p\nB\n", 4, 1}, {"X /p\n", 4, 0}, {"D /p\nC /q", 0, 2},
    };
    for (const Case& c : cases) {
        Installer in;
        EXPECT_EQ(in.loadEventLogFromFile(t.write("case", c.text)), c.rc) << c.text;
        EXPECT_EQ(in.eventLog.size(), c.entries) << c.text;
    }
    Installer none;
    EXPECT_EQ(none.loadEventLogFromFile(t / "absent"), 1);
    EXPECT_EQ(inst.saveEventLogToFile(t / "no/such/dir/j"), 2);
}

TEST(Variables, TableAndResolution) {
    Installer inst;
    EXPECT_EQ(inst.getVariable("HOME"), "");
    // An unset name gives an empty string from getVariable but null here, so only this call can
    // tell unset from set to nothing.
    EXPECT_EQ(inst.lookupVariable("HOME"), nullptr);
    EXPECT_EQ(inst.resolveVariables(nullptr), 0);
    std::string text = "$HOME/x";
    EXPECT_EQ(inst.resolveVariables(&text), 0);

    inst.setVariable("HOME", "/opt");
    inst.setVariable("HOME", "/srv");
    // The value contains its own reference. Inserted text must not be scanned again, or the
    // replacement would never end.
    inst.setVariable("SELF", "[$SELF]");
    ASSERT_NE(inst.lookupVariable("HOME"), nullptr);
    EXPECT_EQ(inst.variables.size(), 2u);
    EXPECT_EQ(inst.getVariable("HOME"), "/srv");
    EXPECT_EQ(inst.getVariable("home"), "");
    text = "$HOME/a:$HOME/b $SELF";
    // The result counts replacements, not variables: two for HOME and one for SELF.
    EXPECT_EQ(inst.resolveVariables(&text), 3);
    EXPECT_EQ(text, "/srv/a:/srv/b [$SELF]");
}

TEST(Enumerate, ListsEntriesButDots) {
    qamtest::TempTree t;
    t.write("d/a", "");
    t.write("d/b", "");
    t.mkdirs("d/c");
    std::vector<std::string> names;
    EXPECT_EQ(enumerateFiles(t / "d", names), 3);
    // The system returns directory entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(enumerateFiles(t / "absent", names), 0);
}

}  // namespace

namespace {

// A small archive of entries below "p/", one of them encrypted.
class ExtractFile : public ::testing::Test {
protected:
    void SetUp() override {
        t_.write("src/p/a.txt", "new content\n");
        t_.write("src/p/secret.txt", "hidden\n");
        // Both commands run inside src, so the entries are stored as "p/...". The password applies
        // to the second command only, which leaves one readable entry and one that cannot be
        // opened without it.
        shell("zip -q ../pkg.zip p/a.txt && zip -q -P pass ../pkg.zip p/secret.txt", t_ / "src");
        zip_ = std::make_unique<ZipFile>(t_ / "pkg.zip");
        ASSERT_EQ(zip_->entries.size(), 2u);
    }
    qamtest::TempTree t_;
    // Held by pointer because the archive exists only once SetUp has made it. Declared after the
    // tree, it is destroyed before the tree.
    std::unique_ptr<ZipFile> zip_;
};

TEST_F(ExtractFile, OverAnExistingFileWithAndWithoutBackups) {
    const std::string target = t_.write("out/a.txt", "old");
    t_.write("out/a.txt.bak", "older");
    Installer on;
    on.backup = true;
    ASSERT_EQ(extractFile(on, *zip_, *zip_->getEntry("p/a.txt"), target, 0640), 0);
    EXPECT_EQ(qamtest::readFile(target), "new content\n");
    EXPECT_EQ(qamtest::readFile(target + ".bak"), "old");
    EXPECT_EQ(qamtest::modeOf(target), 0640);
    EXPECT_EQ(journalText(on), "1 " + target + "\n2 " + target + "\n");

    Installer off;
    t_.write("out/a.txt", "again");
    // With backups off the journal gets the creation alone, with no backup entry before it.
    ASSERT_EQ(extractFile(off, *zip_, *zip_->getEntry("p/a.txt"), target, 0), 0);
    EXPECT_EQ(qamtest::readFile(target), "new content\n");
    EXPECT_EQ(journalText(off), "2 " + target + "\n");
}

// A write that fails part-way (here past the file size limit) never leaves
// a part of the entry at the target: the file it was to replace stays, with
// its mode, and no temporary file is left beside it.
TEST_F(ExtractFile, AFailedWriteLeavesTheTargetWhole) {
    for (bool backups : {false, true}) {
        SCOPED_TRACE(backups ? "with backups" : "without backups");
        // The old mode differs from the 0644 requested below, so the mode check also notices a
        // target that was changed without its content being touched.
        const std::string target = t_.write("out/a.txt", "old", 0750);
        Installer inst;
        inst.backup = backups;
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // The entry holds 12 bytes, so a limit of 4 stops the write part-way.
        small.rlim_cur = 4;
        // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error that the code can handle.
        auto previous = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked only after the limit and the signal handler are restored,
        // since both apply to the whole process and would affect later writes.
        const int rc = extractFile(inst, *zip_, *zip_->getEntry("p/a.txt"), target, 0644);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        EXPECT_EQ(rc, 5);
        EXPECT_EQ(qamtest::readFile(target), "old");
        EXPECT_EQ(qamtest::modeOf(target), 0750);
        std::vector<std::string> names;
        enumerateFiles(t_ / "out", names);
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            backups ? std::vector<std::string>{"a.txt", "a.txt.bak"} : std::vector<std::string>{"a.txt"};
        EXPECT_EQ(names, expected);
        // A creation entry left by the failed extraction would make this rollback delete the old
        // file when there is no backup.
        inst.rollbackEventLog();
        EXPECT_EQ(qamtest::readFile(target), "old");
        EXPECT_FALSE(qamtest::exists(target + ".bak"));
    }
}

TEST_F(ExtractFile, AnEntryWithoutAStreamLeavesItsTargetAlone) {
    const std::string dest = t_.mkdirs("dest");
    const std::string kept = t_.write("dest/secret.txt", "kept");
    Installer inst;
    inst.backup = true;
    std::vector<std::string> index;
    // The encrypted entry makes the call return 1, yet a.txt is extracted. The "p/" prefix is
    // dropped from the target paths, and the index names both targets, including the one not
    // written.
    EXPECT_EQ(extractFiles(inst, *zip_, "p/", dest, 0644, nullptr, &index), 1);
    EXPECT_EQ(qamtest::readFile(dest + "/a.txt"), "new content\n");
    EXPECT_EQ(qamtest::readFile(kept), "kept");
    EXPECT_EQ(index, (std::vector<std::string>{dest + "/a.txt", dest + "/secret.txt"}));

    // Excluded by its full name, the entry is not touched at all.
    std::string exclusions;
    // Exclusions are matched against the name inside the archive, prefix included, not against the
    // target path.
    addToList(exclusions, "p/secret.txt");
    index.clear();
    EXPECT_EQ(extractFiles(inst, *zip_, "p/", dest, 0644, &exclusions, &index), 0);
    EXPECT_EQ(index, (std::vector<std::string>{dest + "/a.txt"}));
    inst.rollbackEventLog();
    EXPECT_FALSE(qamtest::exists(dest + "/a.txt"));
    EXPECT_EQ(qamtest::readFile(kept), "kept");
}

}  // namespace
