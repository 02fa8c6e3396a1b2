/*
 * Checks the agent and schedule caches against real files: what a new directory gets, which
 * damaged files are taken or replaced, the limits of the setters and getters, and whether a file
 * stays whole through failed writes, kills and concurrent threads. Expected file text is built as
 * a list of name and value pairs, altered by small helpers and rendered in the files' own format.
 * The fixture points the global cacheDir at the test's own directory before a cache is opened, and
 * closes both caches afterwards. The caches are process-wide, so a test that must see values come
 * from disk has to close and initialise again.
 */
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "qamtest.h"

namespace {

// The names of agent.properties in file order, with their defaults.
std::vector<std::pair<std::string, std::string>> agentDefaults() {
    // The ids run without a gap from the first number to the last text value, so walking them in
    // order gives the file order. The names come from the cache itself; a test that must pin a
    // name also searches for it as a literal.
    std::vector<std::pair<std::string, std::string>> out;
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR; ++id) {
        char name[AGENT_CACHE_NAME_SIZE];
        EXPECT_EQ(getAgentPropertiesKeyName(id, name), 0);
        // Three kinds of default: 30 for the service timeout, nothing for a text value, 0 for
        // every other number.
        out.emplace_back(name, id == AGENT_CACHE_SERVICE_TIMEOUT ? "30" : id >= AGENT_CACHE_FIRST_CHAR ? "" : "0");
    }
    return out;
}

// The schedule counterpart: 6 general values, then 12 commands of 10 fields, 126 pairs in all.
// STAT_STATUS starts at -1, and each ID field holds its command's own number, such as 214 for
// UploadData.
std::vector<std::pair<std::string, std::string>> cmdsDefaults() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int id = CMDS_CACHE_FIRST_GENERAL; id <= CMDS_CACHE_LAST_GENERAL; ++id) {
        char name[CMDS_CACHE_NAME_SIZE];
        EXPECT_EQ(getCmdsGeneralPropertiesKeyName(id, name), 0);
        out.emplace_back(name, id == CMDS_CACHE_STAT_STATUS ? "-1" : "0");
    }
    for (int c = CMDS_CACHE_FIRST_COMMAND; c <= CMDS_CACHE_LAST_COMMAND; ++c)
        for (int f = CMDS_FIELD_ID; f <= CMDS_FIELD_HIST_LAST_EXEC; ++f) {
            char name[CMDS_CACHE_NAME_SIZE];
            EXPECT_EQ(getCmdsCommandPropertiesKeyName(c, f, name), 0);
            out.emplace_back(name, f == CMDS_FIELD_ID ? std::to_string(c) : "0");
        }
    return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// The text starts with a line break, so even the first entry can be found by searching for
// "\nname=value\n", which cannot match the tail of a longer name. It also makes the line breaks
// one more than the entries.
std::string render(const Lines& lines) {
    std::string text = "\n";
    for (const auto& [k, v] : lines) text += k + "=" + v + "\n";
    return text;
}

// Works on its own copy and replaces the values of names already present. A name that matches no
// line is ignored without an error, so a misspelt change leaves the case testing the unchanged
// list.
Lines with(Lines lines, const std::map<std::string, std::string>& changes) {
    for (auto& [k, v] : lines)
        if (auto it = changes.find(k); it != changes.end()) v = it->second;
    return lines;
}

// Drops the entry altogether, which lowers the entry count. That is a different fault from a
// present entry with a bad value.
Lines without(Lines lines, const std::string& name) {
    std::erase_if(lines, [&](const auto& l) { return l.first == name; });
    return lines;
}

// The odd starting value exposes a getter that reports success without storing anything; starting
// from 0 would look like a valid default.
ZorInt64 agentInt(int id) {
    ZorInt64 v = 12345;
    EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
    return v;
}

// The buffer is larger than AGENT_CACHE_CHAR_SIZE, so a shortened result comes from the limit of
// the cache and not from the room offered here.
std::string agentText(int id) {
    char buf[AGENT_CACHE_CHAR_SIZE + 8];
    EXPECT_EQ(getAgentCacheCharValue(id, buf, sizeof buf), 0);
    return buf;
}

ZorInt64 cmdsField(int command, int field) {
    ZorInt64 v = 12345;
    EXPECT_EQ(getCmdsCacheCommandIntValue(command, field, &v), 0);
    return v;
}

// Counts with the property parser rather than by lines, so the result also shows that the file can
// be parsed. A failed parse gives -1, which no expected count equals.
int entriesIn(const std::string& path) {
    List* list = nullptr;
    if (createPropList(path.c_str(), &list) != 0) return -1;
    const int n = entries(list);
    deletePropList(list);
    return n;
}

class Caches : public ::testing::Test {
protected:
    // The length must be strictly smaller than the array to leave room for the terminating null.
    // The assertion returns before the copy, so a path that is too long never overruns cacheDir.
    void SetUp() override {
        dir = root.tree().mkdirs("var/agent/cache", 0700);
        ASSERT_LT(dir.size(), sizeof cacheDir);
        std::strcpy(cacheDir, dir.c_str());
        agentFile = dir + "/agent.properties";
        cmdsFile = dir + "/cmds.properties";
    }
    // Runs for tests that opened one cache, both, or had already closed them, so both close
    // functions have to accept a cache that is not open.
    void TearDown() override {
        closeAgentCache();
        closeCmdsCache();
        cacheDir[0] = '\0';
    }
    static void write(const std::string& path, const std::string& text) { qamtest::writeFile(path, text, 0600); }

    qamtest::QamRoot root;
    std::string dir, agentFile, cmdsFile;
};

// ---- agent.properties ----

TEST_F(Caches, ANewCacheDirectoryGetsTheAgentDefaults) {
    ASSERT_EQ(initAgentCache(), 0);
    const std::string text = qamtest::readFile(agentFile);
    EXPECT_EQ(text, render(agentDefaults()));
    // 49 entries and the leading line break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
    // A literal check, because the names in the rendered text come from the code under test and a
    // wrong name there would agree with itself.
    EXPECT_NE(text.find("\nserviceTimeout=30\n"), std::string::npos);
    EXPECT_EQ(qamtest::modeOf(agentFile), 0600);
}

// One damaged or valid file and what must follow from it. The values are held as text for both
// kinds, so numbers are compared in decimal form.
struct AgentCase {
    const char* what;
    std::function<std::string(const Lines&)> file;
    bool rewrittenWithDefaults;                 // else the file stays as it was
    std::map<int, std::string> values;          // expected values afterwards
};

// The table separates two levels of damage. A wrong entry count or an unparsable line discards the
// whole file and writes defaults over it; with 49 entries, a bad or missing value is defaulted
// alone and the file is left untouched. The count does not look at names: 48 known entries and one
// unknown make 49 and pass.
TEST_F(Caches, AgentFileCorruptionTable) {
    const std::string kChecksum = "FFFFFFFFFFFFFFFF0123456789ABCDEF";
    const Lines defaults = agentDefaults();
    // Three values that differ from their defaults, so a file that was taken can be told from one
    // that was thrown away.
    const Lines custom = with(defaults, {{"pingPeriod", "600"}, {"serverGUID", "G-1"}, {"agentStatus", "-5"}});
    const AgentCase cases[] = {
        {"49 valid entries are taken", [&](const Lines&) { return render(custom); }, false,
         {{AGENT_CACHE_PING_PERIOD, "600"}, {AGENT_CACHE_SERVER_GUID, "G-1"}, {AGENT_CACHE_AGENT_STATUS, "-5"}}},
        {"48 entries: defaults", [&](const Lines&) { return render(without(custom, "pingPeriod")); }, true,
         {{AGENT_CACHE_AGENT_STATUS, "0"}, {AGENT_CACHE_SERVER_GUID, ""}}},
        {"50 entries: defaults", [&](const Lines&) { return render(custom) + "extra=1\n"; }, true,
         {{AGENT_CACHE_PING_PERIOD, "0"}}},
        {"48 known and one unknown: the missing one defaulted",
         [&](const Lines&) { return render(without(custom, "pingPeriod")) + "unknown=1\n"; }, false,
         {{AGENT_CACHE_PING_PERIOD, "0"}, {AGENT_CACHE_AGENT_STATUS, "-5"}}},
        {"any order", [&](const Lines&) { Lines r(custom.rbegin(), custom.rend()); return render(r); }, false,
         {{AGENT_CACHE_PING_PERIOD, "600"}}},
        {"an invalid line: defaults", [&](const Lines&) { return render(custom) + "garbage\n"; }, true,
         {{AGENT_CACHE_PING_PERIOD, "0"}}},
        {"single bad values are defaulted",
         [&](const Lines&) {
             // "1a", "12 3" and "0x10" are not plain decimal numbers, and the service timeout
             // falls back to 30, not 0. The checksums fail on length (31 characters) and on lower
             // case. 99999999999 is the exception: it does not fit 32 bits but is valid and must
             // survive.
             return render(with(custom, {{"useScan", "1a"},
                                         {"hwScanPeriod", "12 3"},
                                         {"serviceTimeout", "0x10"},
                                         {"certificateStartDate", "99999999999"},
                                         {"hwScanChecksum", std::string(31, 'A')},
                                         {"qamSubcapacityChecksum", std::string(32, 'a')}}));
         },
         false,
         {{AGENT_CACHE_USE_SCAN, "0"},
          {AGENT_CACHE_HW_SCAN_PERIOD, "0"},
          {AGENT_CACHE_SERVICE_TIMEOUT, "30"},
          {AGENT_CACHE_CERTIFICATE_START_DATE, "99999999999"},
          {AGENT_CACHE_HW_SCAN_CHECKSUM, ""},
          {AGENT_CACHE_QAM_SUBCAPACITY_CHECKSUM, ""},
          {AGENT_CACHE_PING_PERIOD, "600"}}},
        {"a valid checksum",
         [&](const Lines&) { return render(with(custom, {{"hwScanChecksum", kChecksum}})); }, false,
         {{AGENT_CACHE_HW_SCAN_CHECKSUM, kChecksum}}},
    };
    for (const AgentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.file(defaults);
        write(agentFile, text);
        // The file has to be in place before this call, which reads it, and the cache was closed
        // at the end of the previous case.
        ASSERT_EQ(initAgentCache(), 0);
        // Initialising must not rewrite a file it accepted, even when some of its values were
        // defaulted in memory.
        EXPECT_EQ(qamtest::readFile(agentFile), c.rewrittenWithDefaults ? render(defaults) : text);
        for (const auto& [id, value] : c.values)
            EXPECT_EQ(id >= AGENT_CACHE_FIRST_CHAR ? agentText(id) : std::to_string(agentInt(id)), value) << id;
        // The next write puts the corrected values in place.
        ASSERT_EQ(writeAllToAgentCache(), 0);
        // Back to 49 known entries, also for the case whose file had one missing and one unknown
        // name.
        EXPECT_EQ(entriesIn(agentFile), AGENT_CACHE_ENTRIES);
        // Without this the next case would initialise a cache that is still open instead of
        // starting afresh from its own file.
        closeAgentCache();
    }
}

TEST_F(Caches, AgentValues) {
    ASSERT_EQ(initAgentCache(), 0);
    ZorInt64 v = 0;
    // Ids outside the range (100 and 150) are refused, and so are ids of the wrong kind: 147 by
    // the number setter and 146 by the text setter.
    EXPECT_EQ(getAgentCacheIntValue(150, &v), 1);
    EXPECT_EQ(setAgentCacheIntValue(147, 1), 1);
    EXPECT_EQ(setAgentCacheCharValue(146, "x"), 1);
    // The smallest 64-bit value, written as a subtraction because 9223372036854775808 does not fit
    // a long long literal before the minus is applied.
    EXPECT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_PID, -9223372036854775807LL - 1), 0);
    EXPECT_EQ(agentInt(AGENT_CACHE_AGENT_PID), -9223372036854775807LL - 1);
    char name[AGENT_CACHE_NAME_SIZE];
    EXPECT_EQ(getAgentPropertiesKeyName(100, name), 1);
    EXPECT_EQ(setAgentCacheDefaultValue(150), 1);
    // A line break could add an entry to the file, which would then be thrown away.
    EXPECT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, "g\nagentStatus=1"), 1);
    // The refused text was not stored in part either: the value is still the default.
    EXPECT_EQ(agentText(AGENT_CACHE_SERVER_GUID), "");
}

// A text value keeps 63 characters, set or read back from the file.
TEST_F(Caches, TextValuesKeepTheSameLimitWhenReadBack) {
    ASSERT_EQ(initAgentCache(), 0);
    const std::string seventy(70, 'g');
    // Text that is too long is cut and still counts as success, so the return value does not tell
    // a caller that characters were lost.
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, seventy.c_str()), 0);
    EXPECT_EQ(agentText(AGENT_CACHE_SERVER_GUID), seventy.substr(0, 63));
    // Room for four characters and the null. A short buffer also gives a cut, terminated copy and
    // a result of 0.
    char small[5];
    EXPECT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, small, sizeof small), 0);
    EXPECT_STREQ(small, "gggg");
    ASSERT_EQ(writeAllToAgentCache(), 0);
    // Closing first makes the value below come from the file and not from memory.
    closeAgentCache();
    ASSERT_EQ(initAgentCache(), 0);
    EXPECT_EQ(agentText(AGENT_CACHE_SERVER_GUID), seventy.substr(0, 63));
}

// ---- cmds.properties ----

TEST_F(Caches, ANewCacheDirectoryGetsTheScheduleDefaults) {
    ASSERT_EQ(initCmdsCache(), 0);
    const std::string text = qamtest::readFile(cmdsFile);
    EXPECT_EQ(text, render(cmdsDefaults()));
    // 126 entries and the leading line break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 127);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and fixes the order of the first two entries.
    EXPECT_EQ(text.rfind("\ncommandQueueCacheStatStatus=-1\ncommandQueueCacheStatOn=0\n", 0), 0u);
    EXPECT_NE(text.find("\nUploadData.ID=214\nUploadData.Active=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nSelfUpdate.HistLastExec=0\n"), std::string::npos);
}

// Like the agent cases, but the file text is rendered in advance and the values are numbers
// addressed by command and field.
struct CmdsCase {
    const char* what;
    std::string text;
    bool rewrittenWithDefaults;
    std::vector<std::tuple<int, int, ZorInt64>> fields;  // command, field, value
};

// The same two levels of damage for the schedule, with 126 as the required count. An ID field is
// special: a bad one in an accepted file becomes 0, while a discarded file leaves each ID at its
// command number.
TEST_F(Caches, ScheduleFileCorruptionTable) {
    const Lines defaults = cmdsDefaults();
    // Two values in different commands, so a case can damage PlugIn.Period and see that
    // UploadData.LastExec keeps 1700000000.
    const Lines custom = with(defaults, {{"PlugIn.Period", "3600"}, {"UploadData.LastExec", "1700000000"}});
    const CmdsCase cases[] = {
        {"126 valid entries are taken", render(custom), false,
         {{208, CMDS_FIELD_PERIOD, 3600}, {214, CMDS_FIELD_LAST_EXEC, 1700000000}}},
        {"125 entries: defaults", render(without(custom, "PlugIn.Period")), true,
         {{214, CMDS_FIELD_LAST_EXEC, 0}, {214, CMDS_FIELD_ID, 214}}},
        {"127 entries: defaults", render(custom) + "Extra.Field=1\n", true, {{208, CMDS_FIELD_PERIOD, 0}}},
        {"an invalid PlugIn.Period alone becomes 0", render(with(custom, {{"PlugIn.Period", "0x10"}})), false,
         {{208, CMDS_FIELD_PERIOD, 0}, {214, CMDS_FIELD_LAST_EXEC, 1700000000}}},
        {"an invalid UploadData.ID becomes 0, not 214", render(with(custom, {{"UploadData.ID", "1a"}})), false,
         {{214, CMDS_FIELD_ID, 0}, {213, CMDS_FIELD_ID, 213}}},
        {"-1 is accepted", render(with(custom, {{"PlugIn.End", "-1"}})), false, {{208, CMDS_FIELD_END, -1}}},
        {"an unclosed quote: defaults", render(custom) + "x=\"open\n", true, {{208, CMDS_FIELD_PERIOD, 0}}},
    };
    for (const CmdsCase& c : cases) {
        SCOPED_TRACE(c.what);
        write(cmdsFile, c.text);
        ASSERT_EQ(initCmdsCache(), 0);
        EXPECT_EQ(qamtest::readFile(cmdsFile), c.rewrittenWithDefaults ? render(defaults) : c.text);
        for (const auto& [command, field, value] : c.fields) EXPECT_EQ(cmdsField(command, field), value);
        closeCmdsCache();
    }
}

TEST_F(Caches, ScheduleValues) {
    ASSERT_EQ(initCmdsCache(), 0);
    ZorInt64 v = 0;
    // Just outside each range: command 219 after the last one, field 11 after the last one,
    // general id 200 before the first.
    EXPECT_EQ(setCmdsCacheCommandIntValue(219, 1, 5), 1);
    EXPECT_EQ(getCmdsCacheCommandIntValue(207, 11, &v), 1);
    EXPECT_EQ(getCmdsCacheGeneralIntValue(200, &v), 1);
    ASSERT_EQ(setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN_P, 77), 0);
    EXPECT_EQ(getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN_P, &v), 0);
    EXPECT_EQ(v, 77);
    ASSERT_EQ(setCmdsCacheCommandIntValue(217, CMDS_FIELD_LAST_TRY, 6), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(217, CMDS_FIELD_LAST_EXEC, 7), 0);
    const int fields[] = {CMDS_FIELD_LAST_TRY, CMDS_FIELD_LAST_EXEC, 11};
    // The last element is a marker: it must keep -42 when its field turns out to be invalid.
    ZorInt64 values[3] = {0, 0, -42};
    EXPECT_EQ(getCmdsCacheCommandIntValues(217, fields, 2, values), 0);
    EXPECT_EQ(values[0], 6);
    EXPECT_EQ(values[1], 7);
    // Cleared so that the next call has to fill them again and cannot pass on the results of the
    // previous one.
    values[0] = values[1] = 0;
    // Field 11 fails only after the two before it were read, so a result of 1 does not mean the
    // array is untouched.
    EXPECT_EQ(getCmdsCacheCommandIntValues(217, fields, 3, values), 1);
    EXPECT_EQ(values[0], 6);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], -42);
    EXPECT_EQ(getCmdsCacheCommandIntValues(217, fields, 0, values), 0);
    char name[CMDS_CACHE_NAME_SIZE];
    // 206 is a valid general id but not a command, and fields start at 1.
    EXPECT_EQ(getCmdsCommandPropertiesKeyName(206, 1, name), 1);
    EXPECT_EQ(getCmdsCommandPropertiesKeyName(207, 0, name), 1);
    ASSERT_EQ(getCmdsCommandPropertiesKeyName(216, CMDS_FIELD_CURRENT_PERIOD, name), 0);
    EXPECT_STREQ(name, "UseSnapshot.CurrentPeriod");
    EXPECT_EQ(setCmdsCacheCommandDefaultValue(218, 11), 1);
}

// The schedule reset removes the file and opens the open cache again: every
// value returns to its default, the IDs to the command ids.
TEST_F(Caches, ResetOfAnOpenSchedule) {
    write(cmdsFile, render(with(cmdsDefaults(), {{"UploadData.ID", "bad"}, {"PlugIn.Period", "60"}})));
    ASSERT_EQ(initCmdsCache(), 0);
    EXPECT_EQ(cmdsField(214, CMDS_FIELD_ID), 0);
    ASSERT_EQ(::unlink(cmdsFile.c_str()), 0);
    // There is no close before this second call, so it works on the open cache. The ID is the
    // telling value: setCmdsCacheAllDefaultValues leaves the ID fields alone, so the reset needs a
    // further step to turn 0 back into 214.
    ASSERT_EQ(initCmdsCache(), 0);
    EXPECT_EQ(cmdsField(214, CMDS_FIELD_ID), 214);
    EXPECT_EQ(cmdsField(208, CMDS_FIELD_PERIOD), 0);
    EXPECT_EQ(qamtest::readFile(cmdsFile), render(cmdsDefaults()));
}

TEST_F(Caches, CreateAndDeleteBoth) {
    ASSERT_EQ(createCache(), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 3), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(211, CMDS_FIELD_START, 99), 0);
    // The test calls no write function itself, so both changed values must have reached their
    // files by the time this returns.
    EXPECT_EQ(deleteCache(), 0);
    EXPECT_NE(qamtest::readFile(agentFile).find("\nagentState=3\n"), std::string::npos);
    EXPECT_NE(qamtest::readFile(cmdsFile).find("\nInventoryScan.Start=99\n"), std::string::npos);
    cacheDir[0] = '\0';
    std::strcpy(cacheDir, (dir + "/missing").c_str());
    EXPECT_EQ(createCache(), 1);  // the directory is not there: nothing can be written
}

// ---- failed and interrupted writes ----

TEST_F(Caches, AFailedWriteIsReportedAndLeavesTheOldFile) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(initCmdsCache(), 0);
    const std::string agentBefore = qamtest::readFile(agentFile);
    const std::string cmdsBefore = qamtest::readFile(cmdsFile);
    // The limit applies in a child process, so the test's own writes stay unlimited. 64 bytes is
    // far less than either file needs. Both values are changed first, so a write that got through
    // would show as a difference; the child returns 0 only if both writes report failure.
    EXPECT_EQ(qamtest::inChildWithFileSizeLimit(64,
                             [] {
                                 setAgentCacheIntValue(AGENT_CACHE_PING_PERIOD, 123456);
                                 setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, 1);
                                 return writeAllToAgentCache() == 1 && writeAllToCmdsCache() == 1 ? 0 : 1;
                             }),
              0);
    EXPECT_EQ(qamtest::readFile(agentFile), agentBefore);
    EXPECT_EQ(qamtest::readFile(cmdsFile), cmdsBefore);
}

// On a disk that fills up, the write fails, says so, and the old file stays.
// The small file system is mounted in a mount namespace of the child's own,
// so nothing outside the test sees it.
TEST_F(Caches, AFullDiskLeavesTheOldFile) {
    ASSERT_EQ(initAgentCache(), 0);
    const std::string cache = dir;
    const std::string file = agentFile;
    const int rc = qamtest::inChildWithFileSizeLimit(RLIM_INFINITY, [&] {
        // Making the mounts private keeps the new one from spreading back to the parent's
        // namespace. Any of these steps can be refused for lack of privilege, which gives 77 and a
        // skipped test rather than a failure.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            return 77;
        // The new mount hides the file written before, so the old file of this test has to be
        // created here, while there is still room.
        if (writeAllToAgentCache() != 0) return 1;
        const std::string before = qamtest::readFile(file);
        // Fill what is left of the file system.
        FILE* filler = std::fopen((cache + "/filler").c_str(), "w");
        const std::string block(1024, 'f');
        // Flushing each block matters: stdio would otherwise hold the data in its buffer and the
        // full disk would be noticed late.
        while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr) std::fclose(filler);
        setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, std::string(63, 'g').c_str());
        // Every number grows from one character to two, or stays at two for the timeout, so the
        // new content differs from the old and is longer.
        for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_INT; ++id) setAgentCacheIntValue(id, -1);
        // The codes tell the failures apart: 1 the first write failed, 2 the full disk was not
        // reported, 3 the old file was changed.
        if (writeAllToAgentCache() != 1) return 2;
        return qamtest::readFile(file) == before ? 0 : 3;
    });
    if (rc == 77) GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_EQ(rc, 0);
}

// A writer killed at any moment leaves the previous file or the new one,
// never a part of either.
TEST_F(Caches, AKilledWriterNeverLeavesAShortFile) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(initCmdsCache(), 0);
    // A fixed seed repeats the same delays in each run, although the point at which the kill lands
    // still varies.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the parent's checks. Each
            // pass changes the length of the agent file, with a text of 0 to 62 characters, so
            // that a mixture of old and new content would be easier to notice.
            for (ZorInt64 i = 0;; ++i) {
                setAgentCacheIntValue(AGENT_CACHE_PING_PERIOD, i * 1000003);
                setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, std::string(static_cast<size_t>(i % 63), 'g').c_str());
                setCmdsCacheCommandIntValue(210, CMDS_FIELD_LAST_EXEC, i * 7919);
                writeAllToAgentCache();
                writeAllToCmdsCache();
            }
        }
        // Between 200 and 5199 microseconds, to spread the kills over different stages of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 5000));
        ::kill(child, SIGKILL);
        int status = 0;
        // The files are read only after the child is gone, so nothing can change them during the
        // checks.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(entriesIn(agentFile), AGENT_CACHE_ENTRIES) << "round " << round;
        ASSERT_EQ(entriesIn(cmdsFile), CMDS_CACHE_RECORDS) << "round " << round;
        const std::string text = qamtest::readFile(agentFile);
        // The count alone could miss a file cut within its last value; the closing line break
        // shows that the last line is complete. The count checked above also means the text is not
        // empty here.
        ASSERT_EQ(text.back(), '\n');
    }
}

// ---- threads ----

// Setters, writers and the schedule reset run together; every file written
// is whole and the last value set is what a final write records.
TEST_F(Caches, ThreadedSettersWritersAndResetTogether) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(initCmdsCache(), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Each setter has a command and an agent number of its own, but both compete for STAT_UPDATE
    // and the GUID. The index is captured by value because the loop changes it while the threads
    // run.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (ZorInt64 i = 0; !stop; ++i) {
                setCmdsCacheCommandIntValue(208 + t, CMDS_FIELD_LAST_TRY, i);
                setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, i);
                setAgentCacheIntValue(AGENT_CACHE_PING_PERIOD + t, i);
                setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, t == 0 ? "first" : "second");
                ZorInt64 v = 0;
                getCmdsCacheCommandIntValue(214, CMDS_FIELD_ID, &v);
                char guid[AGENT_CACHE_CHAR_SIZE];
                getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, guid, sizeof guid);
            }
        });
    // Writes must succeed even while the reset thread removes and recreates the schedule file.
    threads.emplace_back([&] {
        while (!stop) {
            EXPECT_EQ(writeAllToCmdsCache(), 0);
            EXPECT_EQ(writeAllToAgentCache(), 0);
        }
    });
    // This thread alone ends the test, by setting stop after 30 resets. The check inside must not
    // be a fatal assertion: that would return before stop is set, and the other threads would loop
    // for ever.
    threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            ::unlink(cmdsFile.c_str());
            EXPECT_EQ(initCmdsCache(), 0);
        }
        stop = true;
    });
    // With all writers finished, the files and values below no longer change underneath the
    // checks.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(entriesIn(cmdsFile), CMDS_CACHE_RECORDS);
    EXPECT_EQ(entriesIn(agentFile), AGENT_CACHE_ENTRIES);
    // Which value the race left behind is not predictable, so a known one is set before the final
    // write.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_PING_PERIOD, 4242), 0);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    EXPECT_NE(qamtest::readFile(agentFile).find("\npingPeriod=4242\n"), std::string::npos);
}

}  // namespace
