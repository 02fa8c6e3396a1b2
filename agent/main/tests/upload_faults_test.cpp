// The road of the results through the built daemon while the server fails
// at random and the daemon is killed at random: no result is ever lost or
// sent cut.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "agent_sandbox.h"
#include "standin_server.h"

namespace {

namespace fs = std::filesystem;

bool gzipWhole(const std::string& path) { return qamtest::run({"/bin/gzip", "-t", path}).exitCode == 0; }

// "qam_hw_" + agent time + "-": the names a result had, pending or sent.
std::set<std::string> handedOver(const std::string& traceDir) {
    std::set<std::string> out;
    const std::regex line(R"(Scan result \S*/(qam_hw_[0-9]+-)\.gz handed over for upload)");
    for (const auto& e : fs::directory_iterator(traceDir)) {
        const std::string text = qamtest::readFile(e.path());
        for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m) out.insert((*m)[1]);
    }
    return out;
}

// Results made by "-hw" while each round's uploads meet a fault chosen at
// random and the daemon is killed (SIGKILL) at a random moment; at the end,
// with the server healthy again, every result handed over is on the server
// (whole) or still pending (whole), and none was deleted unconfirmed.
TEST(UploadFaults, NoResultLostUnderServerFaultsAndDaemonKills) {
    qamtest::TempTree storeTree;
    qamtest::StandinServerOptions serverOptions;
    serverOptions.store = storeTree.path();
    qamtest::StandinServer server(serverOptions);
    qamtest::AgentSandboxOptions options;
    options.serverPort = server.plainPort();
    options.scanDefaults = true;
    qamtest::AgentSandbox box(options);

    const char* const faults[] = {
        R"({})",
        R"({"fault": "refuse"})",
        R"({"fault": "reset", "send_bytes": 4})",
        R"({"fault": "close_before_result"})",
        R"({"fault": "http500"})",
        R"({"fault": "stall", "send_bytes": 2, "hold": 2})",
        R"({"code": -499})",
        R"({"outcome": 1})",
    };
    std::mt19937 random(20121016);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const char* fault = faults[random() % std::size(faults)];
        server.setScenario(std::string(R"({"rules": [{"match": {"service": 25}, "answer": )") + fault + "}]}");
        if (box.daemonPid() == 0) {
            ASSERT_EQ(box.run({"-g"}).exitCode, 0);
        }
        const int killAfterMs = 200 + static_cast<int>(random() % 3000);
        std::thread killer([&box, killAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
            box.killDaemon();
        });
        box.run({"-hw"});
        killer.join();
        // Scanner children the killed daemon left behind came to us (the
        // sandbox is their subreaper); none outlives the round.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // The server is well again: one more run sends whatever is pending.
    server.setScenario(R"({})");
    ASSERT_EQ(box.run({"-g"}).exitCode, 0);
    ASSERT_EQ(box.run({"-hw"}).exitCode, 0);
    EXPECT_EQ(box.stopDaemon().exitCode, 5);

    const std::set<std::string> results = handedOver(fs::path(box.traceFile()).parent_path());
    ASSERT_GE(results.size(), 2u);
    std::set<std::string> onServer;
    for (const auto& e : fs::recursive_directory_iterator(storeTree.path())) {
        const std::string name = e.path().filename().string();
        const size_t at = name.find("qam_hw_");
        if (!e.is_regular_file() || at == std::string::npos) continue;
        EXPECT_TRUE(gzipWhole(e.path())) << name;
        onServer.insert(name.substr(at, name.find('-', at) + 1 - at));
    }
    std::set<std::string> pending;
    for (const auto& e : fs::directory_iterator(box.dataDir() + "/upload")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("qam_hw_", 0) != 0) continue;
        EXPECT_TRUE(gzipWhole(e.path())) << name;
        pending.insert(name.substr(0, name.find('-') + 1));
    }
    for (const auto& r : results)
        EXPECT_TRUE(onServer.count(r) || pending.count(r)) << r << " was deleted without the server taking it";
    // The last healthy run sent everything.
    EXPECT_TRUE(pending.empty());
}

}  // namespace
