// Migration of the previous configuration file: which release's rules
// accept it, and which of its values take the response file's place.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>

#include "agent/common/localisation/localisation.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/tests/qamconf_sandbox.h"
#include "qamtest.h"

namespace {

// Runs the migration of an old qamagent.ini inside a temporary root and checks what it leaves in
// the installer's globals. migrate() reads a response file with setParametersNew, prepares the
// file table, puts the old file in place and then calls loadOldConfigurationFile, in that order,
// so old values are laid over parameters that are already set. The cases get their old files from
// oldFile, by release number, and break or change single keys with regular expressions. Results
// are read from inst_params and from globals such as agentID and devisedAgentVersion, which the
// next migrate() call overwrites.
class MigrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zorLocalizationInit(); }
    static void TearDownTestSuite() { zorLocalizationFree(); }

    // The parameters from response, then the migration of old (none: fresh).
    int migrate(const std::string& old, const std::string& response = "") {
        const std::string install = root.path() + "/opt/qam/";
        const std::string file = root.tree().write("response.txt", response);
        EXPECT_EQ(setParametersNew(install.c_str(), install.c_str(), file.c_str()), 0);
        setFilesToCopy();
        // An empty text writes nothing, but it does not remove a file left by an earlier call in
        // the same test, so a fresh case has to come before one with an old file.
        if (!old.empty()) qamtest::writeFile(root / "/etc/qamagent.ini", old);
        return loadOldConfigurationFile();
    }
    std::string oldFile(int mode) const {
        const std::string install = root.path() + "/opt/qam/";
        return qamconftest::oldIniText(mode, install, install);
    }
    // The match starts at the newline before the key, so a key on the very first line is not found
    // and the text comes back unchanged. "a = 1\ndivision = X\nb = 2" becomes "a = 1\nb = 2".
    static std::string without(const std::string& text, const std::string& key) {
        return std::regex_replace(text, std::regex("\n" + key + " = [^\n]*"), "");
    }

    qamtest::QamRoot root;
};

TEST_F(MigrationTest, EachReleaseIsRecognised) {
    // Pairs of the release number given to oldFile and the number migration must report. Release 0
    // is the exception: its file is accepted under 3.
    const int modes[][2] = {{0, 3}, {9, 9}, {8, 8}, {7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}};
    for (const auto& [release, accepted] : modes) {
        SCOPED_TRACE(release);
        EXPECT_EQ(migrate(oldFile(release)), 1);
        EXPECT_EQ(devisedAgentVersion, accepted);
        EXPECT_STREQ(agentVersion, "7.2.2.27");
    }
    // A 7.2.2 LA1 file without its data directory passes as a 7.2 file only.
    EXPECT_EQ(migrate(without(oldFile(6), "agent_base_data_dir")), 1);
    EXPECT_EQ(devisedAgentVersion, 3);
}

TEST_F(MigrationTest, FilesNoReleaseAccepts) {
    // The rows start from files that the previous test shows to be accepted, so the one key
    // removed or changed is what causes the refusal.
    const std::pair<const char*, std::string> rows[] = {
        {"7.1 without division or scan group", without(oldFile(2), "division")},
        {"no security level", without(oldFile(9), "security_level")},
        {"invalid trace size", std::regex_replace(oldFile(9), std::regex("trace_size = \\d+"), "trace_size = 10")},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(migrate(text), -6);
    }
}

TEST_F(MigrationTest, FreshInstallation) {
    EXPECT_EQ(migrate(""), 1);
    EXPECT_EQ(devisedAgentVersion, 0);
    // The top two bits of a new ID must be 01, which keeps it positive: 0x4000000000000000 >> 62
    // is 1. The cast makes the shift unsigned, so a negative ID would give 2 or 3.
    EXPECT_EQ(static_cast<uint64_t>(agentID) >> 62, 1u);
    EXPECT_STREQ(traceLevel, "MIN");
    EXPECT_EQ(traceSize, 1000000);
    EXPECT_EQ(traceFiles, 10);
    EXPECT_EQ(msglogSize, 1000000);
    EXPECT_EQ(msglogFiles, 4);
    EXPECT_STREQ(excludedDirs, "");
    EXPECT_EQ(migrate("", "security_level=2\n"), 1);
    // At security level 2 no ID is made up locally; it stays 0.
    EXPECT_EQ(agentID, 0);
}

TEST_F(MigrationTest, OldValuesWinOverTheResponseFile) {
    // The response file competes with the old file on server, port and scanGroup, while dsd and
    // UBESingleUserMode have no rival there.
    ASSERT_EQ(migrate(oldFile(9), "server=new.example.com\nport=1111\nscanGroup=NEW\ndsd=y\nUBESingleUserMode=y\n"), 1);
    const InstallParams& p = inst_params;
    EXPECT_EQ(agentID, 1234567890123);
    EXPECT_STREQ(p.server, "old.example.com");
    EXPECT_EQ(p.port, 9000);
    EXPECT_STREQ(p.scanGroup, "OLDGROUP");
    EXPECT_STREQ(p.organization, "OLDORG");
    EXPECT_STREQ(p.uri, "/old/service");
    EXPECT_EQ(p.securityLevel, 1);
    EXPECT_EQ(p.securePort, 9001);
    EXPECT_EQ(p.clientAuthSecurePort, 9002);
    EXPECT_STREQ(p.fipsEnabled, "y");
    EXPECT_STREQ(p.useProxy, "y");
    EXPECT_STREQ(p.proxyName, "proxy.example.com");
    EXPECT_EQ(p.proxyPort, 8080);
    EXPECT_STREQ(p.agentTempDir, "/old/tmp/");
    EXPECT_STREQ(traceLevel, "MAX");
    EXPECT_EQ(traceSize, 2000000);
    EXPECT_EQ(msglogFiles, 3);
    EXPECT_STREQ(excludedDirs, "/proc;/sys;");
    EXPECT_STREQ(assumeAutoFS, "remote");
    EXPECT_STREQ(usrdt3, "third");
    // What the old file does not decide stays the response file's.
    EXPECT_STREQ(p.dsd, "y");
    EXPECT_EQ(p.ubeSingleUserMode, 1);
    // The current release's file has the key, and it wins.
    ASSERT_EQ(migrate(std::regex_replace(oldFile(0), std::regex("dsd_enabled = y"), "dsd_enabled = n"), "dsd=y\n"), 1);
    EXPECT_STREQ(inst_params.dsd, "n");
}

TEST_F(MigrationTest, OldestReleases) {
    // 2.2FP1 with security level 2: its one secure port serves both.
    ASSERT_EQ(migrate(oldFile(1)), 1);
    EXPECT_EQ(inst_params.securePort, 9001);
    EXPECT_EQ(inst_params.clientAuthSecurePort, 9001);
    // This file's division value ends up as the scan group, while organization and uri come out
    // with the same values as the defaults.
    EXPECT_STREQ(inst_params.scanGroup, "OLDDIVISION");
    EXPECT_STREQ(inst_params.organization, "DEFAULT_CUSTOMER");
    EXPECT_STREQ(inst_params.uri, "/msghandler/service");
    ASSERT_EQ(migrate(oldFile(2)), 1);
    EXPECT_STREQ(inst_params.scanGroup, "OLDDIVISION");
    EXPECT_STREQ(inst_params.organization, "OLDORG");
}

TEST_F(MigrationTest, PlaceholderIdBecomesANewId) {
    const std::string placeholder =
        std::regex_replace(oldFile(9), std::regex("agentid = \\d+"), "agentid = %AGENT_ID");
    ASSERT_EQ(migrate(placeholder), 1);
    EXPECT_EQ(static_cast<uint64_t>(agentID) >> 62, 1u);
    // The same placeholder at level 2 gives 0, as on a fresh installation.
    ASSERT_EQ(migrate(std::regex_replace(placeholder, std::regex("security_level = 1"), "security_level = 2")), 1);
    EXPECT_EQ(agentID, 0);
}

TEST_F(MigrationTest, LogFiltersOfTheInstalledProperties) {
    ASSERT_EQ(migrate(""), 1);
    qamtest::writeFile(root / "/etc/qamlog.properties",
                       "agentLogger.agentTraceLogger.CORE.level = DEBUG_MIN\n"
                       "agentLogger.agentTraceLogger.3RDPARTY.isInherited = false\n");
    loadOldLogFilters();
    int set = 0;
    std::map<std::string, std::string> values;
    for (const MirrelFilterRow& row : mirrelFilters) {
        set += row.set;
        // The map folds equal keys together, so the size of 36 checked below counts distinct keys,
        // not rows.
        values[row.key] = row.value;
    }
    EXPECT_EQ(values.size(), 36u);
    EXPECT_EQ(values["agentLogger.agentTraceLogger.CORE.level"], "DEBUG_MIN");
    // An installed value replaces one key, not the whole component: CORE's level changed above,
    // yet its isInherited keeps the default.
    EXPECT_EQ(values["agentLogger.agentTraceLogger.CORE.isInherited"], "true");
    EXPECT_EQ(values["agentLogger.agentTraceLogger.3RDPARTY.description"], "logger for 3RDPARTY component");
    EXPECT_EQ(values["agentLogger.agentTraceLogger.NETWORK.description"], "logger for NETWORK agent component");
    EXPECT_EQ(values["agentLogger.agentTraceLogger.INSTALL.level"], "DEBUG_MAX");
    // The set marks add up to the two lines of the installed file; rows that kept their default do
    // not count.
    EXPECT_EQ(set, 2);
}

}  // namespace
