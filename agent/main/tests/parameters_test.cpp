// The parameter processing in this process: lists as a table against the
// real schedule and caches, start times in two time zones, and the
// catalogue steps against the stand-in server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/main/cmdfuncs.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/commands.h"
#include "core_fixture.h"
#include "process.h"

namespace {

// The stand-in server's parameters (its DEFAULT_PARAMETERS).
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"swInvStartDate", "0"},        {"swInvRateType", "1"},           {"swInvRateValue", "7"},
    {"hwScanEnabled", "yes"},       {"hwInvStartDate", "0"},          {"hwInvRateType", "2"},
    {"hwInvRateValue", "1"},        {"serviceTimeout", "180"},        {"sysConfUpdatePeriod", "86400"},
    {"uploadDataPeriod", "50400"},  {"pingPeriod", "360"},            {"paramPeriod", "43200"},
    {"remoteScanEnabled", "0"},     {"catalogMajorVersion", "0"},     {"catalogMinorVersion", "0"},
    {"updateEnabled", "no"},        {"updatePeriod", "0"},            {"updateStart", "0"},
    {"updateIntervalInHours", "0"}, {"useScanEnabled", "0"},          {"useSnapshotPeriod", "0"},
    {"useReportPeriod", "0"},       {"useSignaturesVersion", "0"},    {"hwScanConfigVersion", "0"},
    {"fullHwScanConfigVersion", "0"}, {"swScanConfigVersion", "0"},   {"remoteSwScanConfigVersion", "0"},
    {"serverGUID", "5f1c2e3a-qam-standin-server"},
};

using Changes = std::map<std::string, std::optional<std::string>>;

// A property list of the defaults with changes (nullopt removes a key).
List* parameters(const Changes& changes) {
    List* list = nullptr;
    for (const auto& [name, value] : kDefaults) {
        // A changed value takes the place of its default, so the order of the defaults is kept:
        // {"serviceTimeout", "10"} sends 10 instead of 180. A nullopt leaves the name out
        // altogether.
        const auto changed = changes.find(name);
        if (changed != changes.end() && !changed->second) continue;
        addPropToList(&list, name.c_str(), changed != changes.end() ? changed->second->c_str() : value.c_str());
    }
    // Names that the defaults lack are appended here. The lookup keeps a name written by the first
    // loop from being added twice.
    for (const auto& [name, value] : changes)
        if (value && getPropValueNoTrace(list, name.c_str()) == nullptr) addPropToList(&list, name.c_str(), value->c_str());
    return list;
}

// The list carries start dates in milliseconds, the agent's cache holds seconds: ms(86400) gives
// "86400000".
std::string ms(time_t seconds) { return std::to_string(static_cast<long long>(seconds) * 1000); }

// A local time sent by the server as seconds, as the agent keeps it (UTC),
// by glibc's offset of now.
time_t asUtc(time_t t) {
    // The offset is that of the present moment, not of t, so a t beyond a clock change is still
    // shifted by today's offset. tm_gmtoff counts seconds east of UTC: for Berlin in summer it is
    // 7200 and the result is t - 7200.
    const time_t now = std::time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    return t - parts.tm_gmtoff;
}

// Fixture that runs processParameters in this process and reads the effect from the schedule, the
// agent cache and full_hw_scan_scheduled. The schedule and the flag are globals of the process, so
// set-up, tear-down and restart() must bring them back to a fresh state, or one list would be
// judged by what another left.
class Parameters : public qamtest::AgentCoreTest {
public:
    void SetUp() override {
        AgentCoreTest::SetUp();
        startSchedule();
    }
    void TearDown() override {
        stopSchedule();
        AgentCoreTest::TearDown();
    }
    // A fresh start of the daemon's schedule and caches (as after the
    // installation), with the fixture's other parts kept.
    void restart() {
        // The schedule stops first, then the cache and its two property files go, and then a new
        // cache is made; files left in place could hand values of the former row to it. An ASSERT
        // that fails in here leaves this function but not the calling test.
        stopSchedule();
        deleteCache();
        for (const char* file : {"/agent.properties", "/cmds.properties"}) ::unlink((cacheDir + std::string(file)).c_str());
        ASSERT_EQ(createCache(), 0);
        startSchedule();
    }

    void startSchedule() {
        ASSERT_EQ(zorAgentInitCommands(), 0);
        // Set by hand so that the next list counts as the first of the daemon's life. Earlier rows
        // leave a 1 here, and the row with hwScanEnabled "none" expects 0.
        full_hw_scan_scheduled = 0;
    }
    void stopSchedule() {
        zorAgentCleanCommands();
        deleteList(cliCMDsBackUP);
        cliCMDsBackUP = nullptr;
        commandQueue.image = CmdsCacheImage{};
        startup = 0;
    }
    // Builds one list, has it processed and frees it again. The result is 1 for a list that was
    // processed, even if a catalogue step failed on the way, and 0 for one that a step refused.
    // With localDir the files are taken from that directory instead of the server.
    int process(const Changes& changes, const char* localDir = nullptr) {
        List* list = parameters(changes);
        const int rc = processParameters(list, localDir);
        deletePropList(list);
        return rc;
    }
    QueueEntry& entry(int row) { return commandQueue.image.entries[row]; }
    // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. A failed read is reported and the caller goes on.
    ZorInt64 cache(int id) {
        ZorInt64 v = 0;
        EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
        return v;
    }
    void set(int id, ZorInt64 v) { ASSERT_EQ(setAgentCacheIntValue(id, v), 0); }
    // Relies on the minor version's id directly following the major's for each platform, hence
    // base + 1. A name other than Solaris, Linux or HPUX is taken as Qorix.
    std::string catalogue(const std::string& platform) {
        const int base = platform == "Solaris" ? AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS
                         : platform == "Linux" ? AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX
                         : platform == "HPUX"  ? AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX
                                               : AGENT_CACHE_CATALOG_MAJOR_VERSION_QORIX;
        return std::to_string(cache(base)) + "." + std::to_string(cache(base + 1));
    }
    // Near: within a few seconds of the expected time; soon: of that many seconds from now.
    static bool near(time_t got, time_t expected) { return got >= expected - 5 && got <= expected + 5; }
    // Five seconds of room on both sides, because the clock runs on between the processing and the
    // check: soon(start, 10) accepts a start from 5 to 15 seconds from now.
    static bool soon(time_t got, time_t seconds) { return near(got, std::time(nullptr) + seconds); }
};

// Each row is a freshly installed daemon that gets one list, the defaults with the row's changes.
// The row states the result and, where it has a check, what the cache and the schedule must hold
// afterwards.
TEST_F(Parameters, ListsAsATable) {
    const time_t now = std::time(nullptr);
    struct Case {
        const char* what;
        Changes changes;
        std::function<void(Parameters&)> before;
        int result;
        std::function<void(Parameters&)> check;
    };
    const Case cases[] = {
        {"the defaults", {}, nullptr, 1,
         [&](Parameters& t) {
             EXPECT_EQ(t.cache(AGENT_CACHE_SERVICE_TIMEOUT), 180);
             EXPECT_EQ(t.cache(AGENT_CACHE_HW_SCAN_PERIOD), 86400);
             EXPECT_EQ(t.cache(AGENT_CACHE_DATA_UPLOAD_PERIOD), 50400);
             EXPECT_EQ(t.cache(AGENT_CACHE_PING_PERIOD), 360);
             EXPECT_EQ(t.cache(AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD), 43200);
             EXPECT_EQ(t.entry(CMD_DOWNLOAD_PARAMETERS).Active, 1);
             EXPECT_EQ(t.entry(CMD_DOWNLOAD_PARAMETERS).Period, 43200);
             EXPECT_EQ(t.entry(CMD_UPLOAD_DATA).Period, 50400);
             EXPECT_EQ(t.entry(CMD_INVENTORY_SCAN).Active, 1);
             EXPECT_EQ(t.cache(AGENT_CACHE_SW_INVENTORY_TYPE), 1);
             EXPECT_EQ(t.cache(AGENT_CACHE_SW_INVENTORY_VALUE), 7);
             EXPECT_EQ(t.cache(AGENT_CACHE_HW_INVENTORY_TYPE), 2);
             // The first list of the daemon's life: a full hardware scan in 10 s.
             EXPECT_EQ(t.entry(CMD_INVENTORY_HW_SCAN).Active, 1);
             EXPECT_TRUE(soon(t.entry(CMD_INVENTORY_HW_SCAN).Start, 10));
             EXPECT_EQ(t.entry(CMD_INVENTORY_HW_SCAN).Period, 10);
             EXPECT_EQ(full_hw_scan_scheduled.load(), 1);
             EXPECT_EQ(t.entry(CMD_SELF_UPDATE).Active, 0);
             EXPECT_EQ(t.entry(CMD_USE_SNAPSHOT).Active, 0);
             char guid[64];
             ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, guid, sizeof guid), 0);
             EXPECT_STREQ(guid, "5f1c2e3a-qam-standin-server");
         }},
        {"an older catalogue", {{"catalogMajorVersion", "4"}, {"catalogMinorVersion", "1"}},
         [](Parameters& t) {
             t.set(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 4);
             t.set(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 2);
         },
         1,
         [&](Parameters& t) {
             // A list behind the held catalogue, here 4.1 against 4.2, still gives 1, but its
             // effect is a cache reset due in five seconds.
             EXPECT_EQ(t.entry(CMD_RESET_CACHE).Active, 1);
             EXPECT_TRUE(soon(t.entry(CMD_RESET_CACHE).Start, 5));
             // The list sends 180, while 30 is what a fresh cache holds, so a 30 shows that
             // processing stopped before this step.
             EXPECT_EQ(t.cache(AGENT_CACHE_SERVICE_TIMEOUT), 30);  // nothing else applied
             EXPECT_EQ(t.entry(CMD_DOWNLOAD_PARAMETERS).Active, 0);
         }},
        {"an older configuration", {{"hwScanConfigVersion", "2"}},
         [](Parameters& t) { t.set(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 3); }, 1,
         [](Parameters& t) { EXPECT_EQ(t.entry(CMD_RESET_CACHE).Active, 1); }},
        {"a short time-out", {{"serviceTimeout", "10"}}, nullptr, 1,
         [](Parameters& t) { EXPECT_EQ(t.cache(AGENT_CACHE_SERVICE_TIMEOUT), 30); }},
        {"a short parameter period", {{"paramPeriod", "5"}}, nullptr, 1,
         [](Parameters& t) {
             // The 5 is raised to 30 in the schedule and in the cache alike. A fresh cache holds 0
             // for this period, as the next row shows, so the 30 is no leftover.
             EXPECT_EQ(t.entry(CMD_DOWNLOAD_PARAMETERS).Period, 30);
             EXPECT_EQ(t.cache(AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD), 30);
         }},
        {"ping period 0 fails after the earlier steps", {{"pingPeriod", "0"}}, nullptr, 0,
         [](Parameters& t) {
             // The steps run in a fixed order and nothing is rolled back: values before the ping
             // period stay stored, while the ping period and the parameter period after it still
             // read 0.
             EXPECT_EQ(t.cache(AGENT_CACHE_SERVICE_TIMEOUT), 180);
             EXPECT_EQ(t.cache(AGENT_CACHE_HW_SCAN_PERIOD), 86400);
             EXPECT_EQ(t.cache(AGENT_CACHE_DATA_UPLOAD_PERIOD), 50400);
             EXPECT_EQ(t.cache(AGENT_CACHE_PING_PERIOD), 0);
             EXPECT_EQ(t.cache(AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD), 0);
         }},
        {"hardware scan none", {{"hwScanEnabled", "none"}}, nullptr, 1,
         [](Parameters& t) {
             EXPECT_EQ(t.entry(CMD_INVENTORY_HW_SCAN).Active, 0);
             EXPECT_EQ(full_hw_scan_scheduled.load(), 0);
         }},
        {"hardware scan maybe", {{"hwScanEnabled", "maybe"}}, nullptr, 0, nullptr},
        {"no hardware scan setting", {{"hwScanEnabled", std::nullopt}}, nullptr, 0, nullptr},
        {"inventory once in the past", {{"swInvStartDate", ms(now - 86400)}, {"swInvRateType", "0"}},
         [](Parameters& t) { t.set(AGENT_CACHE_SW_INVENTORY_START, 1234); }, 1,
         [](Parameters& t) { EXPECT_EQ(t.cache(AGENT_CACHE_SW_INVENTORY_START), 1234); }},
        {"inventory daily from the past", {{"swInvStartDate", ms(now - 86400)}, {"swInvRateType", "1"}}, nullptr, 1,
         [&](Parameters& t) {
             // A daily start that has passed is recorded as it is, not moved into the future, and
             // the schedule gets the same time. In the row above, with rate type 0, the same date
             // leaves the recorded 1234 alone.
             EXPECT_EQ(t.cache(AGENT_CACHE_SW_INVENTORY_START), asUtc(now - 86400));
             EXPECT_EQ(t.entry(CMD_INVENTORY_SCAN).Active, 1);
             EXPECT_EQ(t.entry(CMD_INVENTORY_SCAN).Start, asUtc(now - 86400));
         }},
        {"rate type 4", {{"swInvRateType", "4"}}, nullptr, 0, nullptr},
        {"negative start", {{"hwInvStartDate", "-1000"}}, nullptr, 0, nullptr},
        {"a period that is no number", {{"uploadDataPeriod", "abc"}}, nullptr, 0,
         [](Parameters& t) { EXPECT_EQ(t.cache(AGENT_CACHE_DATA_UPLOAD_PERIOD), 0); }},
        {"no remote scan setting", {{"remoteScanEnabled", std::nullopt}}, nullptr, 0, nullptr},
        {"self-update window already ended",
         {{"updateEnabled", "tw"}, {"updateStart", ms(now - 7200)}, {"updateIntervalInHours", "1"}}, nullptr, 1,
         [](Parameters& t) { EXPECT_EQ(t.entry(CMD_SELF_UPDATE).Active, 0); }},
        {"self-update window ahead",
         {{"updateEnabled", "tw"}, {"updateStart", ms(now + 3600)}, {"updateIntervalInHours", "2"}}, nullptr, 1,
         [&](Parameters& t) {
             // The window opens in an hour and lasts 2 * 3600 = 7200 seconds, which fixes End.
             // Start may fall anywhere in the first 3600 seconds, so at least one full period of
             // 3600 is left before End.
             const QueueEntry& e = t.entry(CMD_SELF_UPDATE);
             EXPECT_EQ(e.Active, 1);
             EXPECT_EQ(e.End, asUtc(now + 3600) + 7200);
             EXPECT_GE(e.Start, asUtc(now + 3600));
             EXPECT_LT(e.Start, asUtc(now + 3600) + 3600);
             EXPECT_EQ(e.Period, 3600);
         }},
        {"self-update every two hours", {{"updateEnabled", "yes"}, {"updatePeriod", "7200"}}, nullptr, 1,
         [&](Parameters& t) {
             // Without a window the first start lies somewhere within one period from now, and End
             // is 0. The upper bound reads the clock again, since now was taken before the first
             // row ran.
             const QueueEntry& e = t.entry(CMD_SELF_UPDATE);
             EXPECT_EQ(e.Active, 1);
             EXPECT_EQ(e.Period, 7200);
             EXPECT_GE(e.Start, now);
             EXPECT_LT(e.Start, std::time(nullptr) + 7200);
             EXPECT_EQ(e.End, 0);
         }},
        {"self-update maybe", {{"updateEnabled", "maybe"}}, nullptr, 0, nullptr},
        {"usage off", {},
         [&](Parameters& t) {
             // The defaults already switch usage off, so the row first puts both commands in the
             // schedule; otherwise inactive entries afterwards would prove nothing.
             for (ZorCommandFn fn : {zorSystemUseSnapshotCommand, zorSystemUseReportCommand}) {
                 const CommandRequest r{fn, now + 100, 0, 3600};
                 ASSERT_EQ(pushCommand(&r, 0), 0);
             }
             t.set(AGENT_CACHE_USE_SCAN_PERFORMED, 2);
         },
         1,
         [](Parameters& t) {
             EXPECT_EQ(t.entry(CMD_USE_SNAPSHOT).Active, 0);
             EXPECT_EQ(t.entry(CMD_USE_REPORT).Active, 0);
             EXPECT_EQ(t.cache(AGENT_CACHE_USE_SCAN_PERFORMED), 0);
         }},
        {"usage on without signatures", {{"useScanEnabled", "1"}, {"useSnapshotPeriod", "3600"}, {"useReportPeriod", "86400"}},
         nullptr, 1,
         [](Parameters& t) {
             // The settings are stored, but useSignaturesVersion is still "0" in the list, and
             // without signatures neither command is scheduled.
             EXPECT_EQ(t.cache(AGENT_CACHE_USE_SCAN), 1);
             EXPECT_EQ(t.cache(AGENT_CACHE_USE_SNAPSHOT_PERIOD), 3600);
             EXPECT_EQ(t.cache(AGENT_CACHE_USE_REPORT_PERIOD), 86400);
             EXPECT_EQ(t.entry(CMD_USE_SNAPSHOT).Active, 0);
             EXPECT_EQ(t.entry(CMD_USE_REPORT).Active, 0);
         }},
        {"usage without its snapshot period", {{"useScanEnabled", "1"}, {"useSnapshotPeriod", std::nullopt}}, nullptr,
         0, nullptr},
        {"a catalogue and a configuration: the first software scan",
         {{"catalogMajorVersion", "1"}, {"swScanConfigVersion", "2"}},
         [](Parameters& t) {
             t.set(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 1);
             t.set(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 2);
         },
         1,
         [&](Parameters& t) {
             EXPECT_TRUE(soon(t.entry(CMD_INVENTORY_SCAN).Start, 10));
             EXPECT_EQ(t.entry(CMD_INVENTORY_SCAN).Period, 10);
         }},
        {"no server id", {{"serverGUID", std::nullopt}}, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the row's own preparation, because it deletes the cache and the
        // schedule that before() writes to.
        restart();
        if (c.before) c.before(*this);
        EXPECT_EQ(process(c.changes), c.result);
        if (c.check) c.check(*this);
    }
}

// Two lists in one daemon life, with no restart between them. The flag reads 1 after one list as
// after two, so the number of trace lines is what shows that the second list queued nothing.
TEST_F(Parameters, OnlyTheFirstListQueuesTheFullHardwareScan) {
    ASSERT_EQ(process({}), 1);
    ASSERT_EQ(process({}), 1);
    EXPECT_EQ(full_hw_scan_scheduled.load(), 1);
    const std::string t = trace();
    size_t n = 0;
    for (size_t at = t.find("full hw scan command scheduled"); at != std::string::npos;
         at = t.find("full hw scan command scheduled", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(Parameters, StartTimesAreLocalTimesOfTheServer) {
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        qamtest::ZoneGuard tz(zone);
        restart();
        const time_t start = std::time(nullptr) + 86400;
        // The dates differ by 60 seconds, so a mix-up of the software and hardware starts would
        // show. With Berlin one hour ahead of UTC, a start of T is expected in the cache as T -
        // 3600.
        ASSERT_EQ(process({{"swInvStartDate", ms(start)}, {"hwInvStartDate", ms(start + 60)}}), 1);
        EXPECT_EQ(cache(AGENT_CACHE_SW_INVENTORY_START), asUtc(start));
        EXPECT_EQ(cache(AGENT_CACHE_HW_INVENTORY_START), asUtc(start + 60));
        EXPECT_EQ(entry(CMD_INVENTORY_SCAN).Start, asUtc(start));
        // The expectations above use asUtc themselves. In UTC its offset must be 0, which ties the
        // helper to a value known without it.
        if (std::string(zone) == "UTC") {
            EXPECT_EQ(asUtc(start), start);
        }
    }
}

// The catalogue steps against the stand-in server: from 4.2 to a list's 4.5.
class Catalogues : public Parameters {
protected:
    void SetUp() override {
        Parameters::SetUp();
        ASSERT_EQ(startCommunication(), 0);
        set(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 4);
        set(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 2);
    }
    // Puts files on the server's side: version 4.3 for Solaris becomes Solaris/catalog_4.3.zip
    // under files. What the agent has fetched is seen through present().
    void offer(const std::string& platform, const std::vector<std::string>& versions) {
        for (const std::string& v : versions)
            qamtest::writeFile(files + "/" + platform + "/catalog_" + v + ".zip", "catalogue " + v);
    }
    // The FileVersion the agent sent with each Download File request.
    std::vector<std::string> held() {
        // A download also brings a second request, for the redirected file; the filter on service
        // 26 leaves one entry for a step. In the order received, the entries show the walk as the
        // version held at the start of each step.
        std::vector<std::string> out;
        for (const auto& r : server->requests())
            if (r.service == 26) out.push_back(r.header("FileVersion"));
        return out;
    }
    int toList(const std::string& major, const std::string& minor, Changes more = {}) {
        more["catalogMajorVersion"] = major;
        more["catalogMinorVersion"] = minor;
        return process(more);
    }
    bool present(const std::string& platform, const std::string& v) {
        return qamtest::exists(std::string(scannerDir) + "/" + platform + "/catalog_" + v + ".zip");
    }
};

TEST_F(Catalogues, StepByStepToTheListsVersion) {
    offer("Solaris", {"4.3", "4.4", "4.5"});
    ASSERT_EQ(toList("4", "5"), 1);
    EXPECT_EQ(held(), (std::vector<std::string>{"4.2", "4.3", "4.4"}));
    EXPECT_EQ(catalogue("Solaris"), "4.5");
    for (const char* v : {"4.3", "4.4", "4.5"}) EXPECT_TRUE(present("Solaris", v)) << v;
    EXPECT_EQ(entry(CMD_PLUGIN).Active, 1);
    EXPECT_TRUE(soon(entry(CMD_PLUGIN).Start, 5));
}

TEST_F(Catalogues, AFailedStepKeepsTheVersionReached) {
    offer("Solaris", {"4.3", "4.4", "4.5"});
    // The third download request is answered with an HTTP 500, so the steps to 4.3 and 4.4 succeed
    // and the one to 4.5 fails.
    server->setScenario(R"({"rules": [{"match": {"service": 26, "nth": 3}, "answer": {"fault": "http500"}}]})");
    ASSERT_EQ(toList("4", "5"), 1);
    EXPECT_EQ(held(), (std::vector<std::string>{"4.2", "4.3", "4.4"}));
    EXPECT_EQ(catalogue("Solaris"), "4.4");
    // What was fetched survives the clean-up, and the next list goes on from there.
    EXPECT_TRUE(present("Solaris", "4.3"));
    EXPECT_TRUE(present("Solaris", "4.4"));
    EXPECT_NE(trace().find("Error while updating catalog."), std::string::npos);
    // The fault is lifted and the request log emptied, so held() below sees the second list's
    // requests alone: a single one, from 4.4.
    server->setScenario("{}");
    server->clear();
    ASSERT_EQ(toList("4", "5"), 1);
    EXPECT_EQ(held(), (std::vector<std::string>{"4.4"}));
    EXPECT_EQ(catalogue("Solaris"), "4.5");
}

// With no 4.4 on offer, the request from 4.3 is answered with 4.5, so two requests reach the
// list's version.
TEST_F(Catalogues, ASkippedMinorAndAServerThatGoesRound) {
    offer("Solaris", {"4.3", "4.5"});
    ASSERT_EQ(toList("4", "5"), 1);
    EXPECT_EQ(held(), (std::vector<std::string>{"4.2", "4.3"}));
    EXPECT_EQ(catalogue("Solaris"), "4.5");

    // A server that keeps delivering the version held, or an older one: the walk ends.
    for (const char* delivered : {"4.5", "4.1"}) {
        SCOPED_TRACE(delivered);
        // Newer files are on offer, so the walk ends because of the version the server claims to
        // deliver and not for want of files.
        offer("Solaris", {"4.6", "4.7"});
        server->clear();
        server->setScenario(std::string(R"({"default": {"file_version": ")") + delivered + R"("}})");
        EXPECT_EQ(toList("4", "7"), 1);
        // One request is enough: neither 4.5 nor 4.1 is above the held 4.5, so the walk stops and
        // the recorded version does not go back.
        EXPECT_EQ(held(), (std::vector<std::string>{"4.5"}));
        EXPECT_EQ(catalogue("Solaris"), "4.5");
    }
}

// From a local directory ("-read_parameters"): the wanted file of each step.
TEST_F(Catalogues, LocalFilesOfEachStep) {
    const std::string local = sandbox->root().tree().mkdirs("local", 0755);
    for (const char* v : {"4.3", "4.4", "5.0"})
        qamtest::writeFile(local + "/Solaris/catalog_" + v + ".zip", std::string("local ") + v);
    ASSERT_EQ(process({{"catalogMajorVersion", "4"}, {"catalogMinorVersion", "4"}}, local.c_str()), 1);
    EXPECT_EQ(catalogue("Solaris"), "4.4");
    ASSERT_EQ(process({{"catalogMajorVersion", "5"}, {"catalogMinorVersion", "0"}}, local.c_str()), 1);
    EXPECT_EQ(catalogue("Solaris"), "5.0");
    EXPECT_TRUE(server->requests().empty());
    // The clean-up keeps only the catalogues of the recorded major.
    EXPECT_FALSE(present("Solaris", "4.4"));
    EXPECT_EQ(qamtest::readFile(std::string(scannerDir) + "/Solaris/catalog_5.0.zip"), "local 5.0");
}

TEST_F(Catalogues, RemoteScanOffWhenAPlatformCannotFollow) {
    set(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 0);
    set(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 0);
    // The 4.2 from SetUp had to go back to 0.0, since a list with 1.0 would otherwise count as
    // older and bring a cache reset. Qorix gets no file, so it is the one platform that cannot
    // reach 1.0.
    for (const char* platform : {"Linux", "HPUX", "Solaris"}) offer(platform, {"1.0"});
    ASSERT_EQ(toList("1", "0", {{"remoteScanEnabled", "1"}}), 1);
    EXPECT_EQ(catalogue("Linux"), "1.0");
    EXPECT_EQ(catalogue("HPUX"), "1.0");
    EXPECT_EQ(catalogue("Qorix"), "0.0");
    EXPECT_EQ(catalogue("Solaris"), "1.0");
    // The list asks for remote scans with "1", but one platform left behind is enough to switch
    // them off; the list still counts as processed.
    EXPECT_EQ(cache(AGENT_CACHE_REMOTE_SW_SCANE_ENABLED), 0);
    EXPECT_NE(trace().find("Disable remote software scan."), std::string::npos);
}

}  // namespace
