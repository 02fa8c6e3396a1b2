/*
 * Tests the qamagent.ini module through its public functions: files are written below a scratch
 * root, loaded, changed one key at a time and compared byte for byte. The ConfFile fixture builds
 * many inputs from one complete set of keys with small changes, and tables of cases drive the
 * rewrite, the validation modes and the helpers for setting values. The module keeps its values,
 * file name and key count in process-wide state, so the fixture clears them around each test, and
 * loops clear them where a case must not inherit from the one before. The last tests swap the
 * shared UTF-8 handle and put it back.
 */
#include "agent/common/configuration/zor_conf.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/common/localisation/localisation.h"
#include "agent/common/utility/stream.h"
#include "qamtest.h"

namespace {

// The keys of a file that loads cleanly in mode 3, in table order.
const std::vector<std::pair<std::string, std::string>> kComplete = {
    {"agent_version", "7.2.2.21"},
    {"agentid", "1234567890123"},
    {"scan_group", "DEFAULT"},
    {"organization", "ACME"},
    {"server", "server.example"},
    {"port", "9988"},
    {"path", "/msghandler/service"},
    {"security_level", "0"},
    {"secure_port", "9999"},
    {"client_auth_secure_port", "9977"},
    {"fips_enabled", "n"},
    {"use_proxy", "n"},
    {"proxy", "none"},
    {"proxy_port", "3128"},
    {"trace_level", "MIN"},
    {"trace_size", "1000000"},
    {"trace_files", "10"},
    {"msglog_size", "1000000"},
    {"msglog_files", "4"},
    {"agent_base_dir", "/opt/agent/"},
    {"agent_base_data_dir", "/var/agent/"},
    {"zelvan_common_dir", "/var/zelvan"},
    {"agent_temp_dir", "/tmp/varq/"},
    {"scan_exclude_dirs", "/proc"},
    {"assume_auto_fs", "local"},
    {"userdata1", "u1"},
    {"userdata2", "u2"},
    {"userdata3", "u3"},
    {"dsd_enabled", "n"},
};

// A configuration file built from kComplete: changes replace a key's value,
// an empty optional value removes the key's line.
std::string confText(const std::map<std::string, std::optional<std::string>>& changes = {},
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::string text = "# agent configuration\n";
    for (const auto& [key, value] : kComplete) {
        // Only keys of kComplete are looked up, so a change for another key, such as division, has
        // no effect; lines of that kind go into extra.
        auto it = changes.find(key);
        if (it == changes.end())
            text += key + " = " + value + "\n";
        else if (it->second)
            text += key + " = " + *it->second + "\n";
    }
    // These lines come last, so a key repeated here wins over the one above: with an extra "server
    // = second" the loader ends up with "second".
    for (const auto& [key, value] : extra) text += key + " = " + value + "\n";
    return text;
}

// An empty value and a missing one both come back as the empty text; rc tells them apart, 1 for
// the first and ZOR_CONF_ERR_NO_VALUE for the second. A value longer than 1023 bytes comes back
// cut.
std::string valueOf(unsigned key, int* rc = nullptr) {
    char buf[1024];
    const int r = getConfigurationValue(key, buf, sizeof buf);
    if (rc != nullptr) *rc = r;
    return buf;
}

// Gives each test an initialised module with no values, no remembered file and 29 keys, plus a
// scratch root whose etc/qamagent.ini the helpers write. A test that sets a key has to call load
// first, even with an empty text, because setting works on the file loaded last.
class ConfFile : public ::testing::Test {
protected:
    void SetUp() override {
        zor_conf_use_division_key(false);
        // The directory given here is the default of agent_temp_dir, which the load table writes
        // as "<temp>". Initialising has to come before deleteConfigurationVariables, which returns
        // at once on a module that is not initialised.
        ASSERT_EQ(zor_conf_init((root / "/tmp/varq").c_str()), 1);
        deleteConfigurationVariables();
        path = root / "/etc/qamagent.ini";
    }
    void TearDown() override {
        // Values and key count belong to the process and outlive the fixture object, so a test
        // that switched the division key on must not leave 30 keys to the next one.
        deleteConfigurationVariables();
        zor_conf_use_division_key(false);
    }
    std::string write(const std::string& text) { return root.tree().write("etc/qamagent.ini", text); }
    // Values of an earlier load are not cleared first; a test that needs a clean start calls
    // deleteConfigurationVariables itself. The result is that of loadConfFile: 1, -12 when a value
    // was missing or refused without being mandatory, or -2 when a mandatory key fails.
    int load(const std::string& text, int mode = 3, int reload = 0) {
        write(text);
        return loadConfFile(path.c_str(), reload, mode);
    }
    // Compares the file with the expected bytes through cmp.
    void expectFileIs(const std::string& expected) {
        const std::string want = root.tree().write("expected.ini", expected);
        // cmp exits with 0 only when both files hold the same bytes, so padding blanks and CRs
        // count too. On a difference the message shows its output and the file as it is.
        const qamtest::RunResult r = qamtest::run({"/usr/bin/cmp", want, path});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << "\nfile:\n" << qamtest::readFile(path);
    }

    qamtest::QamRoot root;
    std::string path;
};

// ---- the rewrite of one key, byte for byte ----

struct RewriteCase {
    const char* what;
    // The whole file before the change, usually far from a complete configuration.
    const char* before;
    unsigned key;
    const char* value;
    // The whole file after the change, padding blanks included.
    const char* after;
};

// The text after "=" is replaced by a blank and the value, padded to the old length. For "port =
// 9988" and 443, five bytes follow the "="; the blank and 443 take four, so one blank is left at
// the end. Where no line holds the key, a line feed, the key's comment if it has one, and the new
// line are appended.
const RewriteCase kRewrites[] = {
    {"shorter value keeps the rest in place", "a = 1\nport = 9988\nz = 2\n", ZOR_CONF_PORT, "80",
     "a = 1\nport = 80  \nz = 2\n"},
    {"equal length", "port = 9988\n", ZOR_CONF_PORT, "1234", "port = 1234\n"},
    {"longer value moves the rest right", "port=1\nserver = s\n", ZOR_CONF_PORT, "65535",
     "port= 65535\nserver = s\n"},
    {"CRLF lines keep their CR", "server = s\r\nport = 9988\r\nz = 1\r\n", ZOR_CONF_PORT, "80",
     "server = s\r\nport = 80  \r\nz = 1\r\n"},
    {"a key twice: the line the loader takes (the last) changes", "port = 1\nx = y\nport = 2\n", ZOR_CONF_PORT,
     "3", "port = 1\nx = y\nport = 3\n"},
    {"last line without LF", "server = s\nport = 9988", ZOR_CONF_PORT, "443", "server = s\nport = 443 "},
    {"blanks around the key", "  port\t= 9988\n", ZOR_CONF_PORT, "22", "  port\t= 22  \n"},
    {"only in a comment: appended", "#port = 1\n", ZOR_CONF_PORT, "80", "#port = 1\n\nport = 80\n"},
    {"empty file: appended with the key's comment", "", ZOR_CONF_AGENTID, "42",
     "\n\n\n# Agent Identifier\nagentid = 42\n"},
    {"appended after a last line without LF", "server = s", ZOR_CONF_SECURITY_LEVEL, "1",
     "server = s\nsecurity_level = 1\n"},
    {"a longer key that starts with the name is another key", "portx = 5\n", ZOR_CONF_PORT, "6",
     "portx = 5\n\nport = 6\n"},
    {"after a lone CR the loader sees no new line: appended", "x = 1\rport = 5\n", ZOR_CONF_PORT, "80",
     "x = 1\rport = 5\n\nport = 80\n"},
    {"a lone CR inside the value is part of the old value", "port = 5\r junk\nz\n", ZOR_CONF_PORT, "80",
     "port = 80     \nz\n"},
};

TEST_F(ConfFile, RewriteGivesTheDocumentedBytes) {
    for (const RewriteCase& c : kRewrites) {
        SCOPED_TRACE(c.what);
        // Without this a case would start with the values and the remembered file of the case
        // before.
        deleteConfigurationVariables();
        // The result is not checked, because these files lack mandatory keys and the load ends in
        // -2. The path is remembered all the same, and that is what the next call needs.
        load(c.before);
        ASSERT_EQ(setConfigurationValue(c.key, c.value), 1);
        expectFileIs(c.after);
        // The value in memory must follow the file without another load.
        EXPECT_EQ(valueOf(c.key), c.value);
    }
}

TEST_F(ConfFile, ScanGroupIsAppendedWithItsEightCommentLines) {
    load("");
    ASSERT_EQ(setConfigurationValue(ZOR_CONF_SCAN_GROUP, "G"), 1);
    const std::string text = qamtest::readFile(path);
    // Searching backwards from position 0 tests that the file starts with this text. One of the
    // three line feeds comes from the append itself, the other two from the key's comment.
    EXPECT_EQ(text.rfind("\n\n\n# Scan Group (division) that the agent should be a member of.\n", 0), 0u) << text;
    EXPECT_NE(text.find("# reassigned on the server.\nscan_group = G\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 8);
}

TEST_F(ConfFile, TheRewrittenValueIsWhatTheNextLoadReads) {
    // The file now has two server lines, "server.example" and after it "second". Changing the
    // first of them would not be enough, since the loader would still end up with "second".
    ASSERT_EQ(load(confText({}, {{"server", "second"}})), 1);
    ASSERT_EQ(setConfigurationValue(ZOR_CONF_SERVER, "third"), 1);
    // Clears the value in memory, so that "third" below can only come from the file.
    deleteConfigurationVariables();
    ASSERT_EQ(loadConfFile(path.c_str(), 0, 3), 1);
    EXPECT_EQ(valueOf(ZOR_CONF_SERVER), "third");
}

TEST_F(ConfFile, AValueWithALineBreakIsRefusedAndTheFileStays) {
    const std::string text = confText();
    load(text);
    // The first value would put a line of its own into the file and so change server as well. The
    // other two hold a CR, which is refused at the end and in the middle alike.
    for (const char* bad : {"80\nserver = evil", "80\r", "a\rb"}) {
        EXPECT_EQ(setConfigurationValue(ZOR_CONF_PORT, bad), ZOR_CONF_ERR_INVALID);
        EXPECT_EQ(acceptReloadableVal(bad, ZOR_CONF_PORT), 0);
        // userdata1 takes any other text, so here the line break alone is the reason for the
        // refusal.
        EXPECT_EQ(acceptReloadableVal(bad, ZOR_CONF_USERDATA1), 0);
    }
    // The refusal has to come before the file is touched, so not even the padding may differ.
    EXPECT_EQ(qamtest::readFile(path), text);
    EXPECT_EQ(valueOf(ZOR_CONF_PORT), "9988");
}

TEST_F(ConfFile, RewriteKeepsOwnerAndModeAndReplacesALinkInPlaceOfWritingThroughIt) {
    load(confText());
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Giving a file to another owner needs privilege on Linux, so this test has to run as root or
    // with the matching capability.
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    ASSERT_EQ(setConfigurationValue(ZOR_CONF_PORT, "1"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);

    // From here on the configuration path is a symbolic link to this second file. The rewrite
    // reads "port = 7" through the link, but must put a regular file in the link's place and leave
    // the link's target alone.
    const std::string other = root.tree().write("other.ini", "port = 7\n");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(setConfigurationValue(ZOR_CONF_PORT, "8"), 1);
    EXPECT_EQ(qamtest::readFile(other), "port = 7\n");
    EXPECT_EQ(qamtest::readFile(path), "port = 8\n");
    struct stat lst {};
    // lstat looks at the path itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(path.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISREG(lst.st_mode));
}

// A write that fails (here: over the process's file-size limit) leaves the
// old file whole and the value in memory unchanged.
TEST_F(ConfFile, AFailedRewriteLeavesFileAndMemoryAsTheyWere) {
    const std::string text = confText();
    load(text);
    // The limit is the present size of the file, so a rewrite that makes it longer fails while one
    // of the same length goes through.
    EXPECT_EQ(qamtest::inChildWithFileSizeLimit(text.size(),
                                                [] {
                                                    // After "userdata1 =" there are 3 bytes, a blank and
                                                    // "u1". A blank and 100 characters need 101, so the
                                                    // file would grow by 98 bytes and pass the limit.
                                                    const int longer = setConfigurationValue(
                                                        ZOR_CONF_USERDATA1, std::string(100, 'x').c_str());
                                                    // The row is changed only after the file has been
                                                    // written, so the old value must still be there.
                                                    const bool kept = valueOf(ZOR_CONF_USERDATA1) == "u1";
                                                    const int same = setConfigurationValue(ZOR_CONF_DSD_ENABLED, "y");
                                                    return longer == ZOR_CONF_ERR_INTERNAL && kept && same == 1 ? 0 : 1;
                                                }),
              0);
    // The in-place change of the same length went through; nothing else changed.
    std::string expected = text;
    // "dsd_enabled = n" is 15 characters long, and its replacement is too.
    expected.replace(expected.find("dsd_enabled = n"), 15, "dsd_enabled = y");
    EXPECT_EQ(qamtest::readFile(path), expected);
}

TEST_F(ConfFile, AFailedAppendIsReported) {
    const std::string text = "server = s\n";
    load(text);
    // The file has 11 bytes and the append adds 11 more: a line feed, "port = 80" and a line feed.
    // Unlike a failed rewrite of an existing line, which gives ZOR_CONF_ERR_INTERNAL, a failed
    // append gives ZOR_CONF_ERR_OPEN.
    EXPECT_EQ(qamtest::inChildWithFileSizeLimit(text.size(),
                                                [] {
                                                    return setConfigurationValue(ZOR_CONF_PORT, "80") == ZOR_CONF_ERR_OPEN &&
                                                                   valueOf(ZOR_CONF_PORT).empty()
                                                               ? 0
                                                               : 1;
                                                }),
              0);
    EXPECT_EQ(qamtest::readFile(path), text);
}

TEST_F(ConfFile, SettingNeedsAnInitialisedModuleALoadedFileAndAKnownKey) {
    EXPECT_EQ(setConfigurationValue(ZOR_CONF_PORT, "1"), ZOR_CONF_ERR_INTERNAL);  // no file remembered yet
    load("port = 2\n");
    // division has number 29, which is out of range while only keys 0 to 28 are in use.
    EXPECT_EQ(setConfigurationValue(ZOR_CONF_DIVISION, "x"), ZOR_CONF_ERR_KEY);
    EXPECT_EQ(setConfigurationValue(99, "x"), ZOR_CONF_ERR_KEY);
    ::unlink(path.c_str());
    // The name is still remembered but the file is gone, so reading it fails. The key is not
    // appended to a new file, and the value in memory stays.
    EXPECT_EQ(setConfigurationValue(ZOR_CONF_PORT, "1"), ZOR_CONF_ERR_INTERNAL);
    EXPECT_EQ(valueOf(ZOR_CONF_PORT), "2");
}

// ---- loading and validation ----

struct LoadCase {
    const char* what;
    // Applied to kComplete by confText; an entry with std::nullopt leaves the key's line out.
    std::map<std::string, std::optional<std::string>> changes;
    int mode;
    // 1 when nothing had to be corrected, -12 when a key that is not mandatory was missing or
    // refused, -2 when a mandatory key failed.
    int result;
    unsigned key;          // a key to look at afterwards
    const char* value;     // its value, or nullptr for missing
};

// A refused value of a mandatory key stays in memory, so port "65536" can still be read after the
// -2. A key that is not mandatory gets its default instead: security_level "5" is outside 0 to 2
// and reads "0" afterwards. "<temp>" stands for the directory given to zor_conf_init, which is
// known only at run time.
const LoadCase kLoads[] = {
    {"complete 7.2.2.21 file in mode 9", {}, 9, 1, ZOR_CONF_AGENT_VERSION, "7.2.2.21"},
    {"mode 8 pins another release", {}, 8, -2, ZOR_CONF_AGENT_VERSION, "7.2.2.21"},
    {"mode 4 pins 7.2.1.0", {{"agent_version", "7.2.1.0"}}, 4, 1, ZOR_CONF_AGENT_VERSION, "7.2.1.0"},
    {"mode 3 takes any release", {{"agent_version", "7.2.2.27"}}, 3, 1, ZOR_CONF_AGENT_VERSION, "7.2.2.27"},
    {"mode 1 does not look at the release", {{"agent_version", "junk"}}, 1, 1, ZOR_CONF_AGENT_VERSION, "junk"},
    {"missing client_auth_secure_port in mode 3 is defaulted", {{"client_auth_secure_port", std::nullopt}}, 3, -12,
     ZOR_CONF_CLIENT_AUTH_SECURE_PORT, "9977"},
    {"missing client_auth_secure_port in mode 1 stays missing", {{"client_auth_secure_port", std::nullopt}}, 1, 1,
     ZOR_CONF_CLIENT_AUTH_SECURE_PORT, nullptr},
    {"missing agent_base_data_dir fails mode 6", {{"agent_base_data_dir", std::nullopt}}, 6, -2,
     ZOR_CONF_AGENT_BASE_DATA_DIR, nullptr},
    {"missing agent_base_data_dir passes mode 5", {{"agent_base_data_dir", std::nullopt}, {"agent_version", "7.2.2.0"}},
     5, 1, ZOR_CONF_AGENT_BASE_DATA_DIR, nullptr},
    {"missing zelvan_common_dir has no default", {{"zelvan_common_dir", std::nullopt}}, 3, -12,
     ZOR_CONF_ZELVAN_COMMON_DIR, nullptr},
    {"port 0x50 is not a whole integer", {{"port", "0x50"}}, 3, -2, ZOR_CONF_PORT, "0x50"},
    {"port 65536 is out of range", {{"port", "65536"}}, 3, -2, ZOR_CONF_PORT, "65536"},
    {"port with blanks and a sign", {{"port", "+80"}}, 3, 1, ZOR_CONF_PORT, "+80"},
    {"security_level 5 becomes 0", {{"security_level", "5"}}, 3, -12, ZOR_CONF_SECURITY_LEVEL, "0"},
    {"agentid placeholder", {{"agentid", "%agent_ID"}}, 3, 1, ZOR_CONF_AGENTID, "%agent_ID"},
    {"agentid 0", {{"agentid", "0"}}, 3, 1, ZOR_CONF_AGENTID, "0"},
    {"agentid abc", {{"agentid", "abc"}}, 3, -2, ZOR_CONF_AGENTID, "abc"},
    {"agentid that wraps to 0", {{"agentid", "18446744073709551616"}}, 3, -2, ZOR_CONF_AGENTID,
     "18446744073709551616"},
    {"relative agent_temp_dir gets the default", {{"agent_temp_dir", "relative"}}, 3, -12, ZOR_CONF_AGENT_TEMP_DIR,
     "<temp>"},
    {"missing scan_group passes mode 2", {{"scan_group", std::nullopt}}, 2, 1, ZOR_CONF_SCAN_GROUP, nullptr},
    {"missing scan_group fails mode 3", {{"scan_group", std::nullopt}}, 3, -2, ZOR_CONF_SCAN_GROUP, nullptr},
    {"yes is not a use_proxy value", {{"use_proxy", "yes"}}, 3, -2, ZOR_CONF_USE_PROXY, "yes"},
    {"trace_level is case-sensitive", {{"trace_level", "max"}}, 3, -2, ZOR_CONF_TRACE_LEVEL, "max"},
    {"trace_files 11 becomes 6", {{"trace_files", "11"}}, 3, -12, ZOR_CONF_TRACE_FILES, "6"},
    {"dsd_enabled is never validated", {{"dsd_enabled", "maybe"}}, 3, 1, ZOR_CONF_DSD_ENABLED, "maybe"},
    {"missing userdata is defaulted without a warning", {{"userdata2", std::nullopt}}, 3, 1, ZOR_CONF_USERDATA2, ""},
    {"bad assume_auto_fs is defaulted with a warning", {{"assume_auto_fs", "nfs"}}, 3, -12, ZOR_CONF_ASSUME_AUTO_FS,
     "none"},
};

TEST_F(ConfFile, LoadValidatesEveryModeByTheKeyTable) {
    for (const LoadCase& c : kLoads) {
        SCOPED_TRACE(c.what);
        // A load keeps what the file lacks, so a "missing" case would otherwise find the value of
        // the case before.
        deleteConfigurationVariables();
        EXPECT_EQ(load(confText(c.changes), c.mode), c.result);
        int rc = 0;
        const std::string v = valueOf(c.key, &rc);
        if (c.value == nullptr) {
            EXPECT_EQ(rc, ZOR_CONF_ERR_NO_VALUE);
            EXPECT_EQ(v, "");
        } else {
            EXPECT_EQ(rc, 1);
            // The temporary directory depends on the scratch root, so the marker is replaced here
            // and other values are compared as written.
            EXPECT_EQ(v, std::strcmp(c.value, "<temp>") == 0 ? root / "/tmp/varq" : std::string(c.value));
        }
    }
}

TEST_F(ConfFile, LoadFailures) {
    EXPECT_EQ(loadConfFile((root / "/etc/none.ini").c_str(), 0, 3), ZOR_CONF_ERR_OPEN);
    // A null path is answered like a file that cannot be opened.
    EXPECT_EQ(loadConfFile(nullptr, 0, 3), ZOR_CONF_ERR_OPEN);
    EXPECT_EQ(load(""), ZOR_CONF_ERR_INTERNAL);  // nothing critical present
}

TEST_F(ConfFile, LineSyntax) {
    // Covers in one file: a second "=" that belongs to the value, an indented comment, a key in
    // the wrong case, a repeated key, an empty value, and tabs, blanks and a CR around the value.
    load("scan_group = a=b\n  # agentid = 5\nAgentId = 6\nserver = first\nserver = second\n"
         "organization =\nproxy\t=\t  spaced out  \r\n");
    EXPECT_EQ(valueOf(ZOR_CONF_SCAN_GROUP), "a=b");
    // Neither line sets agentid: one is a comment, and "AgentId" is another name because keys are
    // case-sensitive.
    EXPECT_EQ(valueOf(ZOR_CONF_AGENTID), "");
    EXPECT_EQ(valueOf(ZOR_CONF_SERVER), "second");
    EXPECT_EQ(valueOf(ZOR_CONF_ORGANIZATION), "");
    EXPECT_EQ(valueOf(ZOR_CONF_PROXY), "spaced out");
}

TEST_F(ConfFile, ReloadChangesOnlyReloadableKeys) {
    ASSERT_EQ(load(confText()), 1);
    // The third argument makes this a reload. The result is 1 although server is refused, because
    // the old server value stays in its row and passes the check.
    ASSERT_EQ(load(confText({{"server", "other"}, {"trace_level", "MAX"}, {"userdata1", ""}}), 3, 1), 1);
    EXPECT_EQ(valueOf(ZOR_CONF_SERVER), "server.example");
    EXPECT_EQ(valueOf(ZOR_CONF_TRACE_LEVEL), "MAX");
    // An empty value in a reload puts the key's default back, and for userdata1 that is the empty
    // text, not the old "u1".
    EXPECT_EQ(valueOf(ZOR_CONF_USERDATA1), "");
}

// Loading does not clear values the file no longer holds.
TEST_F(ConfFile, ALoadKeepsWhatTheNewFileLacks) {
    ASSERT_EQ(load(confText()), 1);
    // The second file has no zelvan_common_dir, yet the result is 1 and not -12: the check looks
    // at the value kept from the first load.
    ASSERT_EQ(load(confText({{"zelvan_common_dir", std::nullopt}})), 1);
    EXPECT_EQ(valueOf(ZOR_CONF_ZELVAN_COMMON_DIR), "/var/zelvan");
}

// qamconf's table has key 29 `division`, checked in modes 1 and 2 only.
TEST_F(ConfFile, QamconfHasTheDivisionKey) {
    // Lacks two keys that mode 1 does not look at, so only division decides the results of the
    // mode 1 loads below.
    const auto oldFile = confText({{"scan_group", std::nullopt}, {"client_auth_secure_port", std::nullopt}});
    // An unknown name gives the key count plus one: 30 with 29 keys, and 31 once division is in
    // use.
    EXPECT_EQ(keyFromString("division"), 30u);
    EXPECT_EQ(keyFromString("nokey"), 30u);
    zor_conf_use_division_key(true);
    EXPECT_EQ(zor_conf_key_count(), 30u);
    EXPECT_EQ(keyFromString("division"), 29u);
    EXPECT_EQ(keyFromString("nokey"), 31u);
    EXPECT_EQ(load(oldFile, 1), ZOR_CONF_ERR_INTERNAL);  // division required
    deleteConfigurationVariables();
    EXPECT_EQ(load(oldFile + "division = OLD\n", 1), 1);
    EXPECT_EQ(valueOf(ZOR_CONF_DIVISION), "OLD");
    deleteConfigurationVariables();
    EXPECT_EQ(load(confText(), 3), 1);  // not looked at in mode 3
    // The check for setting refuses division, but setConfigurationValue does not ask that check,
    // so the next line succeeds. The file just loaded has no such line, so the key is appended.
    EXPECT_EQ(acceptReloadableVal("x", ZOR_CONF_DIVISION), 0);
    ASSERT_EQ(setConfigurationValue(ZOR_CONF_DIVISION, "NEW"), 1);
    EXPECT_NE(qamtest::readFile(path).find("\ndivision = NEW\n"), std::string::npos);
    zor_conf_use_division_key(false);
    int rc = 0;
    valueOf(ZOR_CONF_DIVISION, &rc);
    EXPECT_EQ(rc, ZOR_CONF_ERR_KEY);
}

// ---- reading keys ----

TEST_F(ConfFile, ValuesAreCopiedOutCutToTheBuffer) {
    load(confText({{"assume_auto_fs", "remote"}}));
    // Room for three characters and the NUL, so "remote" becomes "rem" and "proxy_port" becomes
    // "pro". The cut is not reported: both calls return 1.
    char buf[4];
    EXPECT_EQ(getConfigurationValue(ZOR_CONF_ASSUME_AUTO_FS, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "rem");
    EXPECT_EQ(getConfigurationKey(ZOR_CONF_PROXY_PORT, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "pro");
    EXPECT_EQ(getConfigurationValue(29, buf, sizeof buf), ZOR_CONF_ERR_KEY);
    deleteConfigurationVariables();
    // Old content in the buffer shows that a missing value really writes the empty text.
    std::strcpy(buf, "xyz");
    EXPECT_EQ(getConfigurationValue(ZOR_CONF_SERVER, buf, sizeof buf), ZOR_CONF_ERR_NO_VALUE);
    EXPECT_STREQ(buf, "");
}

TEST_F(ConfFile, UseProxy) {
    const std::pair<const char*, int> cases[] = {{"Y", 1}, {"y", 1}, {"n", 0}, {"N", 0}};
    for (const auto& [value, expected] : cases) {
        load(confText({{"use_proxy", value}}));
        EXPECT_EQ(agentUseProxy(), expected) << value;
    }
    // With no value at all the answer is 0, the same as for "n".
    deleteConfigurationVariables();
    EXPECT_EQ(agentUseProxy(), 0);
}

// ---- the -set helpers ----

TEST(ConfSetHelpers, NamesThatMayBeSet) {
    // A result of 0 means that the name may not be set. "Port" gives 0 because the case differs,
    // and any name that starts with "userdata" gives 25, the number of userdata1.
    const std::pair<const char*, unsigned> cases[] = {
        {"scan_group", 2}, {"trace_size", 15}, {"fips_enabled", 10}, {"userdata7", 25}, {"afs", 24},
        {"assume_auto_fs", 24}, {"dsd", 28}, {"dsd_enabled", 28}, {"agentid", 0}, {"Port", 0}, {"port", 5},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(discardAllButUnsupported(name), key) << name;
    EXPECT_EQ(keyFromString("userdata7"), 30u);
    EXPECT_EQ(keyFromString("userdata3"), 27u);
}

// The limits themselves are allowed: 65535 is the highest port, and for trace_size 65535 is one
// too low while 16777216 just passes. "/x" would pass for agent_temp_dir at load but may not be
// set.
TEST(ConfSetHelpers, AcceptableValues) {
    struct {
        unsigned key;
        const char* value;
        int ok;
    } const cases[] = {
        {ZOR_CONF_PORT, "65535", 1},        {ZOR_CONF_PORT, "0", 0},           {ZOR_CONF_PORT, "", 0},
        {ZOR_CONF_PORT, "80x", 0},          {ZOR_CONF_SECURITY_LEVEL, "2", 1}, {ZOR_CONF_SECURITY_LEVEL, "3", 0},
        {ZOR_CONF_FIPS_ENABLED, "Y", 1},    {ZOR_CONF_FIPS_ENABLED, "yes", 0}, {ZOR_CONF_TRACE_LEVEL, "MID", 1},
        {ZOR_CONF_TRACE_SIZE, "65535", 0},  {ZOR_CONF_TRACE_SIZE, "16777216", 1}, {ZOR_CONF_MSGLOG_FILES, "10", 1},
        {ZOR_CONF_ASSUME_AUTO_FS, "other", 1}, {ZOR_CONF_ASSUME_AUTO_FS, "Other", 0}, {ZOR_CONF_USERDATA2, "", 1},
        {ZOR_CONF_AGENTID, "5", 0},         {ZOR_CONF_AGENT_TEMP_DIR, "/x", 0}, {ZOR_CONF_AGENT_VERSION, "any", 1},
        {29, "x", 0},                       {ZOR_CONF_DSD_ENABLED, "n", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptReloadableVal(c.value, c.key), c.ok) << c.key << " " << c.value;
    EXPECT_EQ(acceptReloadableVal(nullptr, ZOR_CONF_PORT), 0);
    // The expected answer for each key number. The loop also tries 29 and 30, which must give 0.
    const unsigned reloadable[] = {0, 14, 15, 17, 23, 24, 25, 26, 27, 28};
    for (unsigned key = 0; key < 31; ++key)
        EXPECT_EQ(isKeyReloadable(key), std::count(std::begin(reloadable), std::end(reloadable), key) ? 1 : 0) << key;
}

// ---- the parser's reply stream ----

struct Collector {
    std::string text;
    // Has the form of the write member of Stream. The text is taken by its length, so it need not
    // end in a NUL.
    static int write(void* handle, const void* data, int length, int) {
        static_cast<Collector*>(handle)->text.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return length;
    }
};

TEST_F(ConfFile, ParseBufferReportsEachLine) {
    load(confText());
    Collector out;
    Stream reply{&out, nullptr, nullptr, Collector::write, nullptr, nullptr};
    // An array and not a literal, because parseBuffer writes NULs into the text while it splits
    // it.
    char buffer[] = "trace_level = MAX\nnokey = 1\nserver = x\njusttext\nuserdata1 =\n";
    // The result is that of the last line, "userdata1 =", although the first line was stored and
    // three others failed.
    EXPECT_EQ(parseBuffer(buffer, 1, &reply), ZOR_CONF_ERR_NO_VALUE);
    // A line without "=" quotes the first line of the buffer, not itself. The last line fails and
    // is reported twice, once with its own key and once with the first line as the expression.
    EXPECT_EQ(out.text,
              "Parameter 'trace_level' successfully set to requested value 'MAX'\n"
              "Cannot find valid configuration parameter in expression 'nokey'\n"
              "Parameter 'server' is not reloadable\n"
              "Missing separator in expression 'trace_level = MAX'\n"
              "Missing value for parameter 'userdata1' in expression 'userdata1'\n"
              "Missing value for parameter 'userdata1' in expression 'trace_level = MAX'\n");
    EXPECT_EQ(valueOf(ZOR_CONF_TRACE_LEVEL), "MAX");
    EXPECT_EQ(valueOf(ZOR_CONF_SERVER), "server.example");
    char empty[] = "";
    EXPECT_EQ(parseBuffer(empty, 0, nullptr), ZOR_CONF_ERR_NOTHING);
    // The comment comes last and decides the result, yet the port line before it has been stored.
    char comment[] = "port = 1\n# done\n";
    EXPECT_EQ(parseBuffer(comment, 0, nullptr), ZOR_CONF_ERR_NOTHING);
    EXPECT_EQ(valueOf(ZOR_CONF_PORT), "1");
}

// ---- trimming ----

TEST(ConfTrim, WhiteSpaceOfTheUtf8TextGoes) {
    const std::pair<const char*, const char*> cases[] = {
        {" \t a b \r\n", "a b"}, {"", ""}, {" \t\n", ""}, {"x", "x"}, {"  \xc3\xa9t\xc3\xa9  ", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        trimString(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
        // The first call shortened the text in place, so the second function gets a fresh copy.
        text = in;
        trim_string(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
}

// Through the UTF-8 handle Unicode blanks at the ends go too (here the
// ideographic space U+3000); what stands inside stays.
TEST(ConfTrim, UnicodeBlanksThroughTheUtf8Handle) {
    pov_cs_t* saved = utf8_codeset;
    utf8_codeset = pov_cs_new("utf-8");
    ASSERT_NE(utf8_codeset, nullptr);
    // The literal is split after the no-break space because "b" is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    std::string text = "\xe3\x80\x80 a\xc2\xa0" "b \xe3\x80\x80";
    trimString(text.data());
    EXPECT_STREQ(text.c_str(), "a\xc2\xa0" "b");
    pov_cs_free(utf8_codeset);
    utf8_codeset = saved;
}

// The trimming runs on any thread (a reload on the signal thread, properties
// read on the commands thread): threads never share the handle's
// conversion state.
TEST(ConfTrimThreaded, ThreadsTrimThroughTheirOwnHandles) {
    pov_cs_t* saved = utf8_codeset;
    utf8_codeset = pov_cs_new("utf-8");
    ASSERT_NE(utf8_codeset, nullptr);
    // Counted by the workers and compared once after all of them have ended.
    std::atomic<int> wrong{0};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            std::string text = " \t\xc3\xa9t\xc3\xa9 ";
            trimString(text.data());
            if (std::strcmp(text.c_str(), "\xc3\xa9t\xc3\xa9") != 0) ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(work);
    // The handle is freed below, so no thread may still be trimming by then.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    pov_cs_free(utf8_codeset);
    utf8_codeset = saved;
}

}  // namespace
