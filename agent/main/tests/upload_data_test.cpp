// The upload command against the stand-in server: the renaming, the
// requests as the server records them, the reply codes, faults of every
// kind, and uploads beside each other and beside a slow scanner.
#include "agent/main/upload_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/commands.h"
#include "agent/main/invfuncs.h"
#include "agent/main/tests/comm_sandbox.h"

namespace {

using scantest::CommSandbox;
using scantest::CommSandboxOptions;

constexpr const char* kBoundary = "---------------------------7d732c1530bd4";

std::vector<qamtest::StandinRequest> uploads(qamtest::StandinServer& server) {
    std::vector<qamtest::StandinRequest> out;
    for (auto& r : server.requests())
        if (r.service == 25) out.push_back(r);
    return out;
}

// The attachments of a request, the text part left out.
std::vector<qamtest::StandinPart> files(const qamtest::StandinRequest& r) {
    std::vector<qamtest::StandinPart> out;
    for (const auto& p : r.parts)
        if (!p.filename.empty()) out.push_back(p);
    return out;
}

std::string put(CommSandbox& s, const std::string& name, const std::string& bytes) {
    const std::string path = s.box().upload() + "/" + name;
    qamtest::writeFile(path, bytes);
    return path;
}

// The worked case: a hardware result and its sub-capacity companion, the
// server's clock 100 s ahead of the agent's. Both get the server's time and
// go out in one request, byte for byte as the protocol has it; afterwards
// both are gone.
TEST(UploadData, WorkedCaseByteForByte) {
    qamtest::ZoneGuard utc("UTC");
    CommSandbox s;
    agentServerTimeOffset.store(100);
    const std::string result = scantest::gzipOf("<HardwareScan/>\n");
    const std::string companion = "<subcapacity/>\n";
    put(s, "qam_hw_1350000000-.gz", result);
    put(s, "qam_subcapacity_1350000000-.cfg", companion);

    EXPECT_EQ(zorAgentUploadDataCommand(nullptr, nullptr), 1) << s.box().trace();
    EXPECT_TRUE(s.box().uploadNames().empty());
    const auto sent = uploads(s.server());
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent[0];
    EXPECT_EQ(r.header("Content-Type"), std::string("multipart/mixed; boundary=") + kBoundary);
    EXPECT_TRUE(r.errors.empty()) << r.raw;

    // The body as the protocol lays it out, the request lines taken as sent.
    std::string lines;
    for (const auto& line : r.lines) lines += line + "\r\n";
    const std::string b = kBoundary;
    const std::string expected =
        b + "\r\nContent-Type: text/plain\r\n\r\n" + lines + "\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"qam_hw_1350000000-1350000100.gz\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        result + "\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"qam_subcapacity_1350000000-1350000100.cfg\"\r\n"
        "Content-Type: text/xml\r\n\r\n" +
        companion + "\r\n" + b + "--\r\n";
    const std::string raw = s.server().rawRequest(r.seq);
    ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), expected);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "<request:ok>");
    EXPECT_EQ(r.lines.size(), 6u);
}

// Results of one type go in name order, one request each; a name that the
// renaming could not give the server's time waits for a later run.
TEST(UploadData, NameOrderAndUnrenamedNames) {
    CommSandbox s;
    put(s, "qam_local_sw_1350000000-1350000005.gz", "newer");
    put(s, "qam_local_sw_1349990000-1349990005.gz", "older");
    put(s, "qam_local_sw_1340000000-.gz", "not renamed yet");
    EXPECT_EQ(uploadData(ZOR_SCAN_LOCAL_SW, uploadDir, 0), 0);
    const auto sent = uploads(s.server());
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(files(sent[0]).size(), 1u);
    EXPECT_EQ(files(sent[0])[0].filename, "qam_local_sw_1349990000-1349990005.gz");
    EXPECT_EQ(files(sent[0])[0].name, "SW Scan");
    EXPECT_EQ(files(sent[0])[0].data, "older");
    EXPECT_EQ(files(sent[1])[0].filename, "qam_local_sw_1350000000-1350000005.gz");
    EXPECT_EQ(s.box().uploadNames(), std::vector<std::string>{"qam_local_sw_1340000000-.gz"});

    // A rename that fails (its target name is taken by a directory) leaves
    // the file as it is, unsent; once the way is clear the next run sends it.
    qamtest::ZoneGuard utc("UTC");
    agentServerTimeOffset.store(7);
    std::filesystem::create_directory(s.box().upload() + "/qam_local_sw_1340000000-1340000007.gz");
    s.server().clear();
    EXPECT_EQ(uploadData(ZOR_SCAN_LOCAL_SW, uploadDir, 1), 0);
    EXPECT_TRUE(uploads(s.server()).empty());
    EXPECT_NE(s.box().trace().find("Error while moving file"), std::string::npos);
    std::filesystem::remove(s.box().upload() + "/qam_local_sw_1340000000-1340000007.gz");
    EXPECT_EQ(uploadData(ZOR_SCAN_LOCAL_SW, uploadDir, 1), 0);
    ASSERT_EQ(uploads(s.server()).size(), 1u);
    EXPECT_EQ(files(uploads(s.server())[0])[0].filename, "qam_local_sw_1340000000-1340000007.gz");
    EXPECT_TRUE(s.box().uploadNames().empty());

    // A link that takes a result's name never sends what it points to.
    const std::string secret = s.box().root().tree().write("secret", "not for the server");
    std::filesystem::create_symlink(secret, s.box().upload() + "/qam_local_sw_1350000000-1350000009.gz");
    s.server().clear();
    EXPECT_EQ(uploadData(ZOR_SCAN_LOCAL_SW, uploadDir, 1), 0);
    EXPECT_TRUE(uploads(s.server()).empty());
    EXPECT_EQ(s.box().uploadNames().size(), 1u);
}

// The server's answer to the first request against what stays, what is sent
// after it and what the command reports.
TEST(UploadData, ReplyCodesAndFaults) {
    struct Case {
        const char* what;
        const char* answer;  // the first Upload Data request's answer
        bool firstDeleted;
        int requests;        // Upload Data requests the run makes
        int result;
    };
    const Case cases[] = {
        {"taken", R"({})", true, 2, 1},
        {"wrong file content", R"({"fault": "wrong_content"})", true, 2, 1},
        {"unknown file", R"({"fault": "unknown_file"})", true, 2, 1},
        {"unknown agent", R"({"code": -1})", false, 1, 0},
        {"server busy", R"({"code": -499})", false, 1, 0},
        {"outcome 1", R"({"outcome": 1, "code": 0})", false, 1, 0},
        {"server internal error", R"({"code": -999})", false, 1, 0},
        {"refused", R"({"fault": "refuse"})", false, 1, 0},
        {"reset mid-body", R"({"fault": "reset", "send_bytes": 5})", false, 1, 0},
        {"closed before the result line", R"({"fault": "close_before_result"})", false, 1, 0},
        {"HTTP 500", R"({"fault": "http500"})", false, 1, 0},
        {"stalled past the time-out", R"({"fault": "stall", "send_bytes": 3, "hold": 8})", false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommSandbox s({.serviceTimeout = 2,
                       .scenario = std::string(R"({"rules": [{"match": {"service": 25, "nth": 1}, "answer": )") +
                                   c.answer + "}]}"});
        put(s, "qam_hw_1350000000-1350000001.gz", "hardware");
        put(s, "qam_local_sw_1350000000-1350000001.gz", "software");
        EXPECT_EQ(zorAgentUploadDataCommand(nullptr, nullptr), c.result);
        EXPECT_EQ(uploads(s.server()).size(), static_cast<size_t>(c.requests));
        const auto names = s.box().uploadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "qam_hw_1350000000-1350000001.gz"), c.firstDeleted ? 0 : 1);
        // The software result follows only a settled hardware request.
        EXPECT_EQ(std::count(names.begin(), names.end(), "qam_local_sw_1350000000-1350000001.gz"), c.firstDeleted ? 0 : 1);
    }
}

// A failed full hardware type is only logged; the rest still goes.
TEST(UploadData, FullHardwareFailureDoesNotStopTheRest) {
    CommSandbox s({.scenario = R"({"rules": [{"match": {"service": 25, "nth": 1}, "answer": {"code": -499}}]})"});
    put(s, "qam_fullhw_1350000000-1350000001.gz", "full");
    put(s, "qam_hw_1350000000-1350000001.gz", "hardware");
    EXPECT_EQ(zorAgentUploadDataCommand(nullptr, nullptr), 1);
    EXPECT_EQ(s.box().uploadNames(), std::vector<std::string>{"qam_fullhw_1350000000-1350000001.gz"});
    EXPECT_NE(s.box().trace().find(
                  "zorAgentUploadDataCommand - Uploading Full HW scan data failed! Trying to upload rest of data."),
              std::string::npos);
}

// Nothing to send: every type says so, the command is done, no request.
TEST(UploadData, EmptyDirectory) {
    CommSandbox s;
    EXPECT_EQ(zorAgentUploadDataCommand(nullptr, nullptr), 1);
    EXPECT_TRUE(s.server().requests().empty());
    const std::string trace = s.box().trace();
    size_t count = 0;
    for (size_t at = trace.find("DataUpload: No files to upload."); at != std::string::npos;
         at = trace.find("DataUpload: No files to upload.", at + 1))
        ++count;
    EXPECT_EQ(count, 5u);
    // A directory that cannot be read ends each type as done.
    uploadDir[0] = '\0';
    EXPECT_EQ(zorAgentUploadDataCommand(nullptr, nullptr), 1);
}

// An upload answered with the server's rescan request: the rescan runs in
// this thread, its own upload inside the upload sends nothing, and the
// request counts as a success. Its new result waits for the next upload.
TEST(UploadData, RescanAnswerInsideAnUpload) {
    CommSandbox s({.scenario = R"({"rules": [{"match": {"service": 25, "nth": 1}, "answer": {"code": 510}}]})"});
    put(s, "qam_fullhw_1350000000-.gz", "full");
    EXPECT_EQ(zorFullHwScanCommand(nullptr, nullptr), 1) << s.box().trace();
    std::vector<int> services;
    for (const auto& r : s.server().requests()) services.push_back(r.service);
    // The full hardware scan's plug-in, its upload (both results of the full
    // scan, one request each, the first answered 510 — the rescan's plug-in
    // comes between them), and no upload from inside.
    ASSERT_GE(services.size(), 3u);
    EXPECT_EQ(services[0], 2);
    EXPECT_EQ(services[1], 25);
    EXPECT_EQ(services[2], 2);
    for (size_t i = 3; i < services.size(); ++i) EXPECT_EQ(services[i], 25);
    const auto names = s.box().uploadNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("qam_hw_", 0), 0u);
    EXPECT_NE(names[0].find("-.gz"), std::string::npos);
    EXPECT_NE(s.box().trace().find("An upload is already running in this thread"), std::string::npos);
}

// Two uploads at once never run side by side: the second request reaches
// the server only after the first one's reply.
TEST(UploadData, OneUploadAtATimeThreaded) {
    CommSandbox s({.scenario = R"({"rules": [{"match": {"service": 25, "nth": 1}, "answer": {"delay": 1.5}}]})"});
    put(s, "qam_hw_1350000000-1350000001.gz", "first");
    std::thread first([] { uploadData(ZOR_SCAN_HW, uploadDir, 0); });
    ASSERT_EQ(s.server().waitForRequests(1, 5000), 1u);
    put(s, "qam_local_sw_1350000000-1350000001.gz", "second");
    std::thread second([] { uploadData(ZOR_SCAN_LOCAL_SW, uploadDir, 0); });
    first.join();
    second.join();
    const auto sent = uploads(s.server());
    ASSERT_EQ(sent.size(), 2u);
    const auto firstDone = sent[0].json["time_ms"].integer() + 1500;
    EXPECT_GE(sent[1].json["time_ms"].integer(), firstDone - 50);
    EXPECT_TRUE(s.box().uploadNames().empty());
}

// Results made by a slow scanner while uploads run: every file the server
// receives is whole, and every result is on the server or still pending.
TEST(UploadData, SlowScannerDuringUploadsThreaded) {
    CommSandbox s;
    s.box().setEnv("UBE_STANDIN_SLOW", "ubehw=400");
    std::atomic<bool> done{false};
    std::thread uploader([&] {
        while (!done.load()) zorAgentUploadDataCommand(nullptr, nullptr);
    });
    int handed = 0;
    for (int i = 0; i < 5; ++i) handed += runUBEtask(ZOR_SCAN_HW, 1) == 1 ? 1 : 0;
    done.store(true);
    uploader.join();
    zorAgentUploadDataCommand(nullptr, nullptr);
    EXPECT_EQ(handed, 5);
    size_t received = 0;
    for (const auto& r : uploads(s.server()))
        for (const auto& part : files(r)) {
            ++received;
            EXPECT_TRUE(scantest::gzipWhole(part.stored)) << part.filename;
        }
    EXPECT_EQ(received, 5u);
    EXPECT_TRUE(s.box().uploadNames().empty());
}

}  // namespace
