// The parameter, usage, cache-reset and upload-preparation commands in this
// process, over the real schedule and caches, the stand-in scanner and the
// stand-in server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/command_bodies.h"
#include "agent/main/commands.h"
#include "agent/main/daemon_handlers.h"
#include "core_fixture.h"
#include "process.h"
#include "scoped_env.h"

namespace {

// Runs the command functions directly, without a command line or a daemon. What a command did is
// read back from the caches, the schedule's entries, the trace file and the scanner's log.
class CommandBodies : public qamtest::AgentCoreTest {
protected:
    // The scanner option has to be set before the base SetUp, which builds the sandbox from
    // sandboxOptions. The commands are initialised last, on top of the caches and the task manager
    // that the base has created.
    void SetUp() override {
        sandboxOptions.scanner = true;
        AgentCoreTest::SetUp();
        scannerLog.set("UBE_STANDIN_LOG", sandbox->ubeLog());
        // The scanner's cache directory, as its installation leaves it.
        sandbox->root().tree().mkdirs("opt/ube/cache_data", 0755);
        ASSERT_EQ(initUBEinfo(), 0);
        ASSERT_EQ(zorAgentInitCommands(), 0);
    }
    void TearDown() override {
        // The commands are cleaned up while the base's caches still exist. The queue image, the
        // backup list and startup are globals, so they are reset by hand to keep one test's
        // entries out of the next.
        zorAgentCleanCommands();
        deleteList(cliCMDsBackUP);
        cliCMDsBackUP = nullptr;
        commandQueue.image = CmdsCacheImage{};
        startup = 0;
        AgentCoreTest::TearDown();
    }
    // A failed read marks the test as failed but does not stop it; the caller then normally
    // compares against the initial 0.
    ZorInt64 cache(int id) {
        ZorInt64 v = 0;
        EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
        return v;
    }
    void set(int id, ZorInt64 v) { ASSERT_EQ(setAgentCacheIntValue(id, v), 0); }
    QueueEntry& entry(int row) { return commandQueue.image.entries[row]; }
    qamtest::ScopedEnv scannerLog;
    // The usage scanner's modes in a record of runs.
    static std::vector<std::string> modes(const std::string& calls) {
        std::vector<std::string> out;
        std::istringstream lines(calls);
        // Reads the first two words of a line and drops the rest, so "ubeuse setup x y" gives
        // "setup" and lines of other programs are skipped. A line needs its newline or some text
        // after the mode, otherwise getline fails and the loop ends without it.
        for (std::string program, mode, rest; lines >> program >> mode && std::getline(lines, rest);)
            if (program == "ubeuse") out.push_back(mode);
        return out;
    }
    // The scanner programs' calls since the last look.
    std::string scannerCalls() {
        // The log is removed after reading, so the next call returns only what ran in between. A
        // missing log counts as no calls.
        const std::string log = sandbox->ubeLog();
        std::string calls = qamtest::exists(log) ? qamtest::readFile(log) : "";
        ::unlink(log.c_str());
        return calls;
    }
};

// Starts from a performed state of 0, which makes the report run the two earlier modes itself. The
// state of 2 that it leaves behind is why the second report runs alone.
TEST_F(CommandBodies, UsageReportSetsUpAndSnapshotsFirst) {
    qamtest::writeFile(std::string(scannerDir) + "/qam_use_config_3.0.xml", "<use/>\n");
    set(AGENT_CACHE_USE_SIGNATURES_VERSION, 3);
    set(AGENT_CACHE_USE_SCAN_PERFORMED, 0);
    EXPECT_EQ(zorSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_EQ(cache(AGENT_CACHE_USE_SCAN_PERFORMED), 2);
    // One line per run: "ubeuse <mode> ...".
    EXPECT_EQ(modes(scannerCalls()), (std::vector<std::string>{"setup", "snapshot", "report"}));
    // The report again: no set-up, no snapshot.
    EXPECT_EQ(zorSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_EQ(modes(scannerCalls()), (std::vector<std::string>{"report"}));
}

TEST_F(CommandBodies, UsageWithoutSignaturesDeschedulesItself) {
    set(AGENT_CACHE_USE_SIGNATURES_VERSION, 0);
    set(AGENT_CACHE_USE_SCAN_PERFORMED, 0);
    // With signatures version 0 both commands end before any scanner program is started, as the
    // empty log shows, and their result is DONE_ONCE instead of DONE.
    EXPECT_EQ(zorSystemUseSnapshotCommand(nullptr, nullptr), CMD_RESULT_DONE_ONCE);
    EXPECT_EQ(zorSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_DONE_ONCE);
    EXPECT_EQ(scannerCalls(), "");
    // A set-up the scanner fails clears the signatures version.
    set(AGENT_CACHE_USE_SIGNATURES_VERSION, 3);
    EXPECT_NE(useSetupExecute(), 0);  // no configuration file for version 3
    EXPECT_EQ(cache(AGENT_CACHE_USE_SIGNATURES_VERSION), 0);
    EXPECT_EQ(cache(AGENT_CACHE_USE_SCAN_PERFORMED), 0);
}

// Goes through four server behaviours in one test. Each setScenario call changes what the next
// download meets, while the caches keep what the earlier steps left.
TEST_F(CommandBodies, ParameterDownloadResults) {
    ASSERT_EQ(startCommunication(), 0);
    const time_t now = std::time(nullptr);
    // A rejected catalogue: a cache reset in 5 s instead of the parameters.
    set(AGENT_CACHE_AGENT_STATE, 1);
    server->setScenario(R"({"rules": [{"match": {"service": 8}, "answer": {"code": -9}}]})");
    EXPECT_EQ(zorAgentDownloadParametersCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_EQ(entry(CMD_RESET_CACHE).Active, 1);
    // The bounds leave slack around the 5 seconds: now was taken before the download, so a slow
    // run moves Start later, up to 10 seconds.
    EXPECT_GE(entry(CMD_RESET_CACHE).Start, now + 4);
    EXPECT_LE(entry(CMD_RESET_CACHE).Start, now + 10);
    EXPECT_EQ(cache(AGENT_CACHE_AGENT_STATE), 0);
    EXPECT_EQ(cache(AGENT_CACHE_SERVICE_TIMEOUT), 30);

    // The server's parameters are applied.
    server->setScenario(R"({"default": {"parameters": {"serviceTimeout": "240"}}})");
    EXPECT_EQ(zorAgentDownloadParametersCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_EQ(cache(AGENT_CACHE_SERVICE_TIMEOUT), 240);

    // A list the processing refuses, and a server that cannot be reached.
    server->setScenario(R"({"default": {"parameters": {"pingPeriod": "0"}}})");
    // The two failures have different results: RETRY when an answer arrived but was refused,
    // NO_CONNECTION when none could be had.
    EXPECT_EQ(zorAgentDownloadParametersCommand(nullptr, nullptr), CMD_RESULT_RETRY);
    server->setScenario(R"({"default": {"fault": "refuse"}})");
    EXPECT_EQ(zorAgentDownloadParametersCommand(nullptr, nullptr), CMD_RESULT_NO_CONNECTION);
}

TEST_F(CommandBodies, ReadParametersFromAFile) {
    // The directory holds the hardware configuration for version 2, matching hwScanConfigVersion=2
    // in the list below. The other configuration versions are 0 and have no file here.
    const std::string dir = sandbox->root().tree().mkdirs("local", 0755);
    qamtest::writeFile(dir + "/qam_hw_config_2.0.xml", "<hw/>\n");
    const std::string file = sandbox->root().tree().write(
        "params.properties",
        "swInvStartDate=0\nswInvRateType=1\nswInvRateValue=7\nhwScanEnabled=no\nserviceTimeout=90\n"
        "sysConfUpdatePeriod=86400\nuploadDataPeriod=50400\npingPeriod=360\nparamPeriod=43200\n"
        "remoteScanEnabled=0\ncatalogMajorVersion=0\ncatalogMinorVersion=0\nupdateEnabled=no\nupdatePeriod=0\n"
        "updateStart=0\nupdateIntervalInHours=0\nuseScanEnabled=0\nuseSnapshotPeriod=0\nuseReportPeriod=0\n"
        "useSignaturesVersion=0\nhwScanConfigVersion=2\nfullHwScanConfigVersion=0\nswScanConfigVersion=0\n"
        "remoteSwScanConfigVersion=0\nserverGUID=local\n");
    // The arguments take writable char pointers, so they point into these local strings, which
    // must stay alive and unchanged in size during the call.
    std::string path = file, local = dir;
    ReadParametersArgs args{path.data(), local.data()};
    EXPECT_EQ(zorAgentReadParametersCommand(nullptr, &args), 1);
    EXPECT_EQ(cache(AGENT_CACHE_SERVICE_TIMEOUT), 90);
    EXPECT_EQ(cache(AGENT_CACHE_HW_SCAN_CONFIG_VERSION), 2);
    // Reading the parameters also brought the configuration file named by the version from the
    // local directory into the scanner's directory.
    EXPECT_EQ(qamtest::readFile(std::string(scannerDir) + "/qam_hw_config_2.0.xml"), "<hw/>\n");

    std::string missing = sandbox->root() / "/nowhere.properties";
    ReadParametersArgs none{missing.data(), local.data()};
    // A missing file and an unparsable one give the same result, so the trace text is what tells
    // them apart.
    EXPECT_EQ(zorAgentReadParametersCommand(nullptr, &none), CMD_RESULT_RETRY);
    EXPECT_NE(trace().find(missing + " - file not found."), std::string::npos);
    std::string broken = sandbox->root().tree().write("broken.properties", "no equals sign here\n");
    ReadParametersArgs bad{broken.data(), local.data()};
    EXPECT_EQ(zorAgentReadParametersCommand(nullptr, &bad), CMD_RESULT_RETRY);
    EXPECT_NE(trace().find(broken + " - could not parse the file"), std::string::npos);
}

TEST_F(CommandBodies, ResetCacheAlwaysDeschedulesItself) {
    // No agent program in the base directory: the launch fails, the result does not.
    EXPECT_EQ(zorAgentResetCacheCommand(nullptr, nullptr), CMD_RESULT_DONE_ONCE);
    EXPECT_NE(trace().find("zorAgentResetCacheCommand - Error launching \"" + sandbox->baseDir() +
                           "/qamagent\" -resetcache - Command failed."),
              std::string::npos);
    // With one that records its arguments and session.
    const std::string record = sandbox->root() / "/reset.record";
    // The script writes its arguments, its session id (field 6 of its stat file) and its process
    // id, for example "-resetcache 4242 4242". The two numbers are equal exactly when the process
    // leads its own session.
    qamtest::writeFile(sandbox->baseDir() + "/qamagent",
                       "#!/bin/sh\necho \"$@ $(cut -d' ' -f6 /proc/$$/stat) $$\" > '" + record + "'\n", 0755);
    EXPECT_EQ(zorAgentResetCacheCommand(nullptr, nullptr), CMD_RESULT_DONE_ONCE);
    // The command does not wait for the program it launches, so the record is polled for up to 500
    // times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && !qamtest::exists(record); ++i) ::usleep(10000);
    ASSERT_TRUE(qamtest::exists(record));
    const std::string got = qamtest::readFile(record);
    EXPECT_EQ(got.substr(0, std::string("-resetcache ").size()), "-resetcache ");
    const std::string ids = got.substr(std::string("-resetcache ").size());
    EXPECT_EQ(ids.substr(0, ids.find(' ')), ids.substr(ids.find(' ') + 1, ids.find('\n') - ids.find(' ') - 1))
        << "its own session";

    // A base directory so long that the cut command line would name the file
    // "qam" beside the agent: nothing is started.
    ::unlink(record.c_str());
    // With N as the command size, the opening quote (1), this base (N - 6) and "/qam" (4) make N -
    // 1 characters, and the terminator fills the buffer. A cut command line would therefore end
    // exactly at "qam".
    const std::string longBase = qamtest::pathOfLength(sandbox->root().path(), ZOR_RESET_CACHE_COMMAND_SIZE - 6);
    ASSERT_LT(longBase.size(), sizeof baseDir);
    ASSERT_EQ(qamtest::run({"/bin/mkdir", "-p", longBase}).exitCode, 0);
    qamtest::writeFile(longBase + "/qam", "#!/bin/sh\necho cut > '" + record + "'\n", 0755);
    std::snprintf(baseDir, sizeof baseDir, "%s", longBase.c_str());
    EXPECT_EQ(zorAgentResetCacheCommand(nullptr, nullptr), CMD_RESULT_DONE_ONCE);
    ::usleep(300000);
    // Absence proves something only after a delay, so the wait above gives a wrongly started
    // script time to write its record.
    EXPECT_FALSE(qamtest::exists(record));
    EXPECT_NE(trace().find("zorAgentResetCacheCommand - Error launching " + longBase + "/qamagent - Command failed."),
              std::string::npos);
}

// The source tree is flattened: sub/qam_sw_2.zip arrives directly in temp. As temp itself lies
// inside the upload directory, the second run also shows that old copies there are not carried
// over.
TEST_F(CommandBodies, UploadPreparationCopiesAFreshTree) {
    const std::string temp = std::string(uploadDir) + "/temp";
    qamtest::writeFile(std::string(uploadDir) + "/qam_hw_1.zip", "one");
    qamtest::writeFile(std::string(uploadDir) + "/sub/qam_sw_2.zip", "two");
    ASSERT_EQ(zorAgentPrepareUpload(nullptr, nullptr), 1);
    EXPECT_EQ(qamtest::readFile(temp + "/qam_hw_1.zip"), "one");
    EXPECT_EQ(qamtest::readFile(temp + "/qam_sw_2.zip"), "two");
    // The second run replaces the copy.
    ::unlink((std::string(uploadDir) + "/qam_hw_1.zip").c_str());
    qamtest::writeFile(temp + "/stale", "stale");
    ASSERT_EQ(zorAgentPrepareUpload(nullptr, nullptr), 1);
    // The source of this copy was deleted before the second run, so it could only still be here if
    // temp had not been emptied.
    EXPECT_FALSE(qamtest::exists(temp + "/qam_hw_1.zip"));
    EXPECT_FALSE(qamtest::exists(temp + "/stale"));
    EXPECT_EQ(qamtest::readFile(temp + "/qam_sw_2.zip"), "two");
    // A file that cannot be copied fails the preparation.
    ASSERT_EQ(::mkfifo((std::string(uploadDir) + "/pipe").c_str(), 0600), 0);
    // The pipe stands for an entry that is not a regular file. The result is then 0, where the
    // successful runs gave 1.
    EXPECT_EQ(zorAgentPrepareUpload(nullptr, nullptr), 0);
    EXPECT_NE(trace().find("error while copying files from upload directory."), std::string::npos);
}

}  // namespace
