// The option handlers through the built qamagent: "-set" and the scanner
// options against a running daemon, and the command-line options that drive
// it ("-cmds", "-capture", "-clone", "-resetcache", "-v").
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <sstream>
#include <string>

#include "agent_sandbox.h"
#include "standin_server.h"

namespace {

using qamtest::AgentSandbox;
using qamtest::AgentSandboxOptions;
using qamtest::RunResult;

void expectRun(const RunResult& r, int code, const std::string& text) {
    EXPECT_EQ(r.exitCode, code) << r.out << r.err;
    EXPECT_NE(r.out.find(text), std::string::npos) << "output: " << r.out;
}

// The value of a key in the configuration file ("" when missing).
std::string confValue(const AgentSandbox& box, const std::string& key) {
    std::istringstream in(qamtest::readFile(box.confFile()));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " = ", 0) == 0) {
            std::string value = line.substr(key.size() + 3);
            value.erase(value.find_last_not_of(' ') + 1);
            return value;
        }
    return "";
}

// The lines of the scanner's call log.
std::vector<std::string> ubeCalls(const AgentSandbox& box) {
    std::vector<std::string> lines;
    if (!qamtest::exists(box.ubeLog())) return lines;
    std::istringstream in(qamtest::readFile(box.ubeLog()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int64_t cmdsValue(const AgentSandbox& box, const std::string& key) {
    std::istringstream in(qamtest::readFile(box.dataDir() + "/cache/cmds.properties"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    return -999;
}

const char* const kMessage14 = "VIVAR010I The command has successfully executed.\n";

// "-set": the keys it refuses and why, values that are written without a
// reload, reloaded and applied at once, or renamed.
TEST(AgentOptionsDaemon, SetTable) {
    // The synchronous hardware scan of "dsd" registers and uploads.
    qamtest::StandinServer server;
    AgentSandboxOptions options;
    options.serverPort = server.plainPort();
    options.scanDefaults = true;
    AgentSandbox box(options);
    expectRun(box.run({"-g"}), 0, "VIVAR001I Agent started successfully.\n");
    const std::string before = qamtest::readFile(box.confFile());
    struct Case {
        const char* key;
        const char* value;
        int code;
        const char* message;
    };
    const Case refused[] = {
        {"userdata7", "x", 52, "VIVAR054E The parameter you are attempting to change does not exist"},
        {"agent_base_dir", "/x", 53, "VIVAR055E The parameter you are attempting to change is not reloadable."},
        {"trace_level", "HIGH", 54, "VIVAR056E The value that you specified for the parameter is not valid."},
        {"userdata1", "x\ny", 54, "VIVAR056E"},
        {"scan_group", "a\tb", 54, "VIVAR056E"},
        {"port", "70000", 54, "VIVAR056E"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.key);
        expectRun(box.run({"-set", c.key, c.value}), c.code, c.message);
    }
    EXPECT_EQ(qamtest::readFile(box.confFile()), before);

    expectRun(box.run({"-set", "trace_files", "3"}), 0, kMessage14);
    EXPECT_EQ(confValue(box, "trace_files"), "3");
    const std::string trace = qamtest::readFile(box.traceFile());
    EXPECT_NE(trace.find("Given key trace_files is not reloadable"), std::string::npos);

    expectRun(box.run({"-set", "afs", "local"}), 0, kMessage14);
    EXPECT_EQ(confValue(box, "assume_auto_fs"), "local");

    // MAX takes effect at once: the next request is traced at that level.
    EXPECT_EQ(qamtest::readFile(box.traceFile()).find("Dumping all CmdsCache"), std::string::npos);
    expectRun(box.run({"-set", "trace_level", "MAX"}), 0, kMessage14);
    EXPECT_EQ(confValue(box, "trace_level"), "MAX");
    expectRun(box.run({"-dump_cmds"}), 0, kMessage14);
    EXPECT_NE(qamtest::readFile(box.traceFile()).find("Dumping all CmdsCache"), std::string::npos);

    // dsd on runs the synchronous hardware scan and gives its result.
    expectRun(box.run({"-set", "dsd", "y"}), 0, kMessage14);
    EXPECT_EQ(confValue(box, "dsd_enabled"), "y");
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

// A user-data value typed in an ISO-8859-1 locale reaches the file as UTF-8,
// and a plug-in follows 30 s later.
TEST(AgentOptionsDaemon, UserDataInTheDaemonsCodeSetIsStoredAsUtf8) {
    AgentSandbox box;
    const std::string locales = box.root().tree().mkdirs("locales");
    const RunResult made = qamtest::run({"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1",
                                         locales + "/en_US.ISO-8859-1"});
    if (made.exitCode != 0 && made.exitCode != 1) GTEST_SKIP() << "localedef failed: " << made.err;
    box.root().tree().mkdirs("opt/qam/codeset");
    const RunResult table = qamtest::run(
        {QAM_BUILD_DIR "/tools/mkcodeset", "ISO-8859-1", "1", box.baseDir() + "/codeset/ISO88591"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    qamtest::RunOptions latin1;
    latin1.env = {{"LOCPATH", locales}, {"LC_ALL", "en_US.ISO-8859-1"}};
    expectRun(box.run({"-g"}, latin1), 0, "VIVAR001I");

    const time_t asked = std::time(nullptr);
    expectRun(box.run({"-set", "userdata1", "caf\xe9 cr\xe8me"}, latin1), 0, kMessage14);
    EXPECT_EQ(confValue(box, "userdata1"), "caf\xc3\xa9 cr\xc3\xa8me");
    expectRun(box.run({"-dump_cmds"}), 0, kMessage14);
    const int64_t plugin = cmdsValue(box, "PlugIn.Start");
    EXPECT_GE(plugin, asked + 30);
    EXPECT_LE(plugin, std::time(nullptr) + 30);
    EXPECT_EQ(cmdsValue(box, "PlugIn.Active"), 1);
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

// The scanner's programs with the administrator's arguments: joined with
// blanks and split again, without a shell; a failing program gives 47; "-s"
// resets the scanner's cache first, and cannot schedule when that fails.
TEST(AgentOptionsDaemon, ScannerOptions) {
    AgentSandbox box;
    expectRun(box.run({"-g"}), 0, "VIVAR001I");
    expectRun(box.run({"-swscan", "a b", "c"}), 47, "VIVAR049E");  // the stand-in refuses these arguments
    expectRun(box.run({"-scanfs", "-reset"}), 0, kMessage14);
    expectRun(box.run({"-s"}), 0, "VIVAR021I The command has been successfully scheduled.\n");
    EXPECT_EQ(ubeCalls(box), (std::vector<std::string>{"ubesw a b c", "ubefs -reset", "ubefs -reset"}));
    EXPECT_EQ(box.stopDaemon().exitCode, 5);

    qamtest::RunOptions failing;
    failing.env = {{"UBE_STANDIN_EXIT", "ubesw=1,ubefs=3"}};
    expectRun(box.run({"-g"}, failing), 0, "VIVAR001I");
    expectRun(box.run({"-swscan", "-zip", "-c", "c.xml", "-g", "l.txt", "-o", "o.gz"}), 47, "VIVAR049E");
    expectRun(box.run({"-s"}), 7, "VIVAR013W");
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

// "-cmds" with no daemon: the dump shows message 16, then the schedule as
// last saved, in the C locale's time format; the caches are only read.
TEST(AgentOptionsCli, CmdsShowsTheSavedScheduleAndWritesNothing) {
    AgentSandbox box;
    // 2030-01-01 00:00:00 UTC and 2020-05-06 07:08:09 UTC.
    constexpr int64_t next = 1893456000, last = 1588748889;
    std::ostringstream cmds;
    cmds << "\n";
    const char* general[] = {"Status", "On", "Conn", "ConnP", "Update", "LastUpdate"};
    const int64_t values[] = {2, 1, 1, 1000000000, last, last};
    for (int i = 0; i < 6; ++i) cmds << "commandQueueCacheStat" << general[i] << "=" << values[i] << "\n";
    const char* sections[] = {"CheckConnectionStatus", "PlugIn",     "CertificatePolling", "DownloadParameters",
                              "InventoryScan",         "HardwareScan", "FullHardwareScan", "UploadData",
                              "DeleteData",            "UseSnapshot", "UseReport",         "SelfUpdate"};
    const char* fields[] = {"ID", "Active", "Start", "End", "Period", "LastTry", "LastExec", "CurrentPeriod",
                            "HistLastTry", "HistLastExec"};
    for (int s = 0; s < 12; ++s) {
        const bool active = s == 0 || s == 4;
        const int64_t row[10] = {207 + s, active ? 1 : 0, active ? next : 0, 0, s == 0 ? 360 : 0, 0, 0, 0,
                                 s == 0 ? last : 0, s == 0 ? last : 0};
        for (int f = 0; f < 10; ++f) cmds << sections[s] << "." << fields[f] << "=" << row[f] << "\n";
    }
    // Without caches "-cmds" creates none.
    qamtest::RunOptions c;
    c.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
    const std::string cmdsFile = box.dataDir() + "/cache/cmds.properties";
    const std::string agentFile = box.dataDir() + "/cache/agent.properties";
    EXPECT_EQ(box.run({"-cmds"}, c).exitCode, 0);
    EXPECT_FALSE(qamtest::exists(cmdsFile));
    EXPECT_FALSE(qamtest::exists(agentFile));

    // A daemon's caches, then the schedule above, and the software
    // inventory every 2 weeks.
    expectRun(box.run({"-g"}), 0, "VIVAR001I");
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
    qamtest::writeFile(cmdsFile, cmds.str(), 0600);
    std::string agent = qamtest::readFile(agentFile);
    for (const char* key : {"swInventoryType=", "swInventoryValue="}) {
        const size_t at = agent.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        agent.replace(at + std::strlen(key), agent.find('\n', at) - at - std::strlen(key), "2");
    }
    qamtest::writeFile(agentFile, agent, 0600);

    RunResult r = box.run({"-cmds"}, c);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Every message is one line of the console (which ends it once more).
    const std::string expected =
        "VIVAR012W - The command cannot be run because the agent is not running or is just starting.\n\n"
        "Check Connection Status\n"
        "Next execution time      \t01/01/30, 00:00:00\n"
        "Last successful execution\t05/06/20, 07:08:09\n"
        "Last failed execution    \t05/06/20, 07:08:09\n"
        "Period (seconds)         \t360\n\n"
        "Software Inventory Scan\n"
        "Next execution time      \t01/01/30, 00:00:00\n"
        "Last successful execution\t-\n"
        "Last failed execution    \t-\n"
        "Period (weeks)           \t2\n\n"
        "VIVAR010I The command has successfully executed.\n\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(qamtest::readFile(cmdsFile), cmds.str());
    EXPECT_EQ(qamtest::readFile(agentFile), agent);
}

// "-capture": the files of the capture list go into a directory named after
// today's date (UTC) under the first-failure directory.
TEST(AgentOptionsCli, CaptureMakesADatedDirectory) {
    AgentSandbox box;
    const RunResult r = box.run({"-capture"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VIVAR031I The first failure data capture (FFDC) has been requested"), std::string::npos)
        << r.out;
    const time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y.%m.%d", &utc);
    const std::string dated = box.commonDir() + "/KWZ/ffdc/agent/" + date;
    EXPECT_TRUE(qamtest::exists(dated + "/qamagent.ini")) << dated;
    EXPECT_EQ(qamtest::readFile(dated + "/qamagent.ini"), qamtest::readFile(box.confFile()));
    EXPECT_TRUE(qamtest::exists(dated + "/trace_CLI.log"));
}

// "-clone": the daemon stops, the cache, upload and log data go and the
// agent id becomes the placeholder, shown as messages 3, 14 and 14.
TEST(AgentOptionsCli, ClonePreparesTheImage) {
    AgentSandbox box;
    expectRun(box.run({"-g"}), 0, "VIVAR001I");
    ASSERT_TRUE(qamtest::exists(box.dataDir() + "/cache/cmds.properties"));
    const RunResult r = box.run({"-clone"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const size_t stopped = r.out.find("VIVAR003I Agent has been stopped successfully.\n");
    const size_t first = r.out.find(kMessage14);
    const size_t second = r.out.find(kMessage14, first + 1);
    EXPECT_NE(stopped, std::string::npos) << r.out;
    EXPECT_LT(stopped, first);
    EXPECT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(box.daemonPid(), 0);
    EXPECT_EQ(confValue(box, "agentid"), "%AGENT_ID");
    EXPECT_FALSE(qamtest::exists(box.dataDir() + "/cache")) << qamtest::run({"/bin/ls", "-laR", box.dataDir()}).out;
    EXPECT_FALSE(qamtest::exists(box.dataDir() + "/upload"));
    EXPECT_FALSE(qamtest::exists(box.commonDir() + "/KWZ/logs/agent"));
    // Without a daemon it prepares the image all the same.
    const RunResult again = box.run({"-clone"});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("VIVAR007W"), std::string::npos) << again.out;
}

// "-resetcache": the installed agent is stopped, its caches and scanner and
// upload data removed, and it is started again from this process.
TEST(AgentOptionsCli, ResetCacheRestartsTheDaemonWithoutItsData) {
    AgentSandbox box;
    box.installProgram();
    expectRun(box.run({"-g"}), 0, "VIVAR001I");
    const pid_t first = box.daemonPid();
    qamtest::writeFile(box.dataDir() + "/upload/old.gz", "old result");
    qamtest::writeFile(box.dataDir() + "/scanner/old.xml", "old configuration");
    const RunResult r = box.run({"-resetcache"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VIVAR001I Agent started successfully.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kMessage14), std::string::npos) << r.out;
    const pid_t second = box.daemonPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(qamtest::exists(box.dataDir() + "/upload/old.gz"));
    EXPECT_FALSE(qamtest::exists(box.dataDir() + "/scanner/old.xml"));
    EXPECT_TRUE(qamtest::exists(box.dataDir() + "/cache/cmds.properties"));
    EXPECT_EQ(box.stopDaemon().exitCode, 5);

    // Without the installed program nothing is removed.
    std::remove((box.baseDir() + "/qamagent").c_str());
    qamtest::writeFile(box.dataDir() + "/upload/kept.gz", "kept");
    EXPECT_EQ(box.run({"-resetcache"}).exitCode, 1);
    EXPECT_TRUE(qamtest::exists(box.dataDir() + "/upload/kept.gz"));
}

TEST(AgentOptionsCli, VersionLine) {
    AgentSandbox box;
    const RunResult r = box.run({"-v"});
    EXPECT_EQ(r.exitCode, 0);
    // The console adds a line end to every message.
    EXPECT_EQ(r.out, "\nqamagent version 7.2.2.27 - Build 20121016-1150\n\n\n" + std::string(kMessage14) + "\n");
}

}  // namespace

namespace {

// The schedule file as a killed daemon leaves it: whole, every time.
TEST(AgentScheduleFile, KilledDaemonNeverLeavesAShortFile) {
    AgentSandbox box;
    const std::string file = box.dataDir() + "/cache/cmds.properties";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(box.run({"-g"}).exitCode, 0);
        // Through the start-up writes and the first passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 * round));
        box.killDaemon();
        const std::string text = qamtest::readFile(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '\n');
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(std::count(text.begin(), text.end(), '='), 126);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 127);
    }
}

}  // namespace
