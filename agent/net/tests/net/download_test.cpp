// Download File (service 26) and GET downloads: where the file lands, what
// it holds, and that a failed or cut download never replaces an older file.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/scp_util.h"
#include "agent/net/services.h"
#include "net_fixture.h"
#include "standin_server.h"

namespace {

using nettest::PropList;

// Names in a directory without "." and "..", sorted because readdir promises no order. Other names
// with a leading dot stay in, so a leftover temporary file would show. A directory that cannot be
// opened gives an empty list, just like an empty one.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Serves two files from the sandbox: a text file that the server sends directly in its reply (type
// 0) and a binary one that it redirects to (type 5). Tests compare what lands in dest with the
// contents kept in config and catalogue.
class Download : public nettest::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        files = root.tree().mkdirs("files");
        dest = root.tree().mkdirs("data/scanner/Solaris", 0700);
        // Four lines, one of them empty, 27 bytes with bare line feeds. On the wire each line ends
        // in CR LF, which makes 31.
        config = "<config>\n  <a/>\n\n</config>\n";
        qamtest::writeFile(files + "/qam_hw_config_3.0.xml", config);
        // The explicit length and the run of 5000 NULs give 4 + 5000 + 12 = 5016 bytes. NULs, a CR
        // LF and a high byte would expose any treatment of the file as text.
        catalogue = std::string("PK\x03\x04", 4) + std::string(5000, '\x00') + "catalogue\r\n\xff";
        qamtest::writeFile(files + "/Solaris/catalog_4.3.zip", catalogue);
        server = std::make_unique<qamtest::StandinServer>(qamtest::StandinServerOptions{.files = files});
        initDefaults(server->url("plain", "/qam"));
    }
    void TearDown() override {
        server.reset();
        NetFixture::TearDown();
    }

    // Runs service 26 for a file of type held at version; the service code.
    int download(int type, const std::string& version, PropList& reply, PropList* request = nullptr,
                 bool withDestination = true) {
        PropList own;
        // Binds to the caller's list when there is one, so that the service's changes to it stay
        // visible after the call.
        PropList& r = request != nullptr ? *request : own;
        r.add("FileVersion", version);
        r.add("FileHash", "77");
        r.add("osName", "Solaris");
        r.add("fileType", std::to_string(type));
        if (withDestination) r.add("fileDestinationPath", dest);
        ServiceControlData control{};
        return executeService(nullptr, nullptr, SCP_SERVICE_DOWNLOAD_FILE, r.get(), nullptr, reply.get(), &control,
                              5);
    }

    std::string files, dest, config, catalogue;
    std::unique_ptr<qamtest::StandinServer> server;
};

// Asks with version 2.0 while the server holds 3.0, and checks the stored file, the reply
// properties and the exact request.
TEST_F(Download, ADirectFileIsStoredWithLineFeedsUnderItsTypeAndVersion) {
    PropList request, reply;
    ASSERT_EQ(download(0, "2.0", reply, &request), SCP_OK);
    const std::string file = dest + "/qam_hw_config_3.0.xml";
    // The CR LF of the transfer must be gone and the empty line kept for this to equal the 27-byte
    // original.
    EXPECT_EQ(qamtest::readFile(file), config);
    EXPECT_EQ(qamtest::modeOf(file), 0644);
    // The file alone: no temporary file is left next to it.
    EXPECT_EQ(namesIn(dest), std::vector<std::string>{"qam_hw_config_3.0.xml"});
    EXPECT_EQ(reply.value("FileVersion"), "3.0");
    EXPECT_FALSE(reply.value("FileHash").empty());
    EXPECT_EQ(reply.value("fileDestinationPath"), file);
    // The request's version, hash and destination went as headers or stayed here.
    EXPECT_EQ(request.pairs(), (std::vector<std::pair<std::string, std::string>>{{"osName", "Solaris"},
                                                                                 {"fileType", "0"}}));
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Version and hash travel as headers ahead of SubjectID, osName and fileType as body lines,
    // and the destination path does not appear at all.
    EXPECT_EQ(requests[0].raw,
              nettest::expectedRequest("POST /qam HTTP/1.0", "127.0.0.1:" + std::to_string(server->plainPort()), 26,
                                       nettest::commonLines() + "osName=Solaris\r\nfileType=0\r\n<request:ok>\r\n",
                                       false, "FileVersion: 2.0\r\nFileHash: 77\r\n"));
}

TEST_F(Download, WithoutADestinationTheFileGoesToTheScannerDirectory) {
    PropList reply;
    ASSERT_EQ(download(0, "2.0", reply, nullptr, false), SCP_OK);
    // scannerDirectory is the sandbox path that the base fixture also puts into the global
    // scannerDir.
    EXPECT_EQ(qamtest::readFile(scannerDirectory + "/qam_hw_config_3.0.xml"), config);
}

// The name is put together from the type's base name, the version in the reply and the extension
// of the redirection URL. A URL without an extension gets .gz.
TEST_F(Download, ARedirectedFileTakesTheExtensionOfItsUrlOrGz) {
    PropList reply;
    ASSERT_EQ(download(5, "4.2", reply), SCP_OK);
    const std::string file = dest + "/catalog_4.3.zip";
    // cmp compares the two files on disk byte by byte, independently of the test's own reading
    // code.
    EXPECT_EQ(qamtest::run({"/usr/bin/cmp", file, files + "/Solaris/catalog_4.3.zip"}).exitCode, 0);
    EXPECT_EQ(qamtest::modeOf(file), 0644);
    EXPECT_EQ(reply.value("FileVersion"), "4.3");
    // Unlike a direct download, a redirected one does not report the path in the reply list.
    EXPECT_FALSE(reply.has("fileDestinationPath"));

    qamtest::writeFile(files + "/noext", "plain bytes");
    // Forces a redirection for type 0, which is otherwise sent directly. The URL ends in "noext",
    // so the expected name below is the base name, version 1.0 and gz.
    server->setScenario(R"({"default": {"file": "noext", "file_version": "1.0", "download": "redirect"}})");
    PropList second;
    ASSERT_EQ(download(0, "0.0", second), SCP_OK);
    EXPECT_EQ(qamtest::readFile(dest + "/qam_hw_config_1.0.gz"), "plain bytes");
}

// Each answer lacks or spoils a header needed to build the file name, or reports no file at all.
// The check must come before anything is created, since dest has to stay empty.
TEST_F(Download, ServerTextThatCannotNameAFileIsRefusedAndNothingIsWritten) {
    struct Row {
        const char* name;
        std::string answer;
        int code;
    } rows[] = {
        {"no FileHash header", R"({"omit_headers": ["FileHash"]})", SCP_PROTOCOL_NOT_SUPPORTED},
        {"no FileVersion header", R"({"omit_headers": ["FileVersion"]})", SCP_PROTOCOL_NOT_SUPPORTED},
        {"a FileVersion that climbs out", R"({"file_version": "../x"})", SCP_PROTOCOL_NOT_SUPPORTED},
        {"a FileVersion with a separator", R"({"file_version": "3/0"})", SCP_PROTOCOL_NOT_SUPPORTED},
        {"no newer file", R"({"fault": "unknown_file", "file": "none.xml"})", SCP_PROTOCOL_NOT_SUPPORTED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server->setScenario(R"({"default": )" + r.answer + "}");
        PropList reply;
        EXPECT_EQ(download(0, "2.0", reply), r.code);
        EXPECT_EQ(namesIn(dest), std::vector<std::string>{});
        // Looks two levels above dest: data must still hold just the two directories the base
        // fixture made.
        EXPECT_EQ(namesIn(root.path() + "/data"), (std::vector<std::string>{"cache", "scanner"}));
    }
    PropList reply;
    // The scenario of the last row is still active, so this is the same refusal seen as an agent
    // code. The temporary list lives until the end of the full expression, which covers the whole
    // call.
    EXPECT_EQ(ctrlHttpCommService(nullptr, SCP_SERVICE_DOWNLOAD_FILE, PropList({{"FileVersion", "2.0"},
                                                                                {"FileHash", "1"},
                                                                                {"fileType", "0"},
                                                                                {"fileDestinationPath", dest}})
                                                                           .get(),
                                  nullptr, reply.get(), 5),
              AGENT_CODE_FAILURE);
}

// Old files are put under the very names the downloads would take. Every broken reply must leave
// their bytes alone, and a whole reply afterwards must replace them.
TEST_F(Download, ACutOrUnfinishedDownloadLeavesTheOlderFileByteForByte) {
    const std::string direct = dest + "/qam_hw_config_3.0.xml";
    const std::string zip = dest + "/catalog_4.3.zip";
    const std::string old = "older file\n";
    qamtest::writeFile(direct, old, 0644);
    qamtest::writeFile(zip, old, 0644);
    // The direct reply is the file's four lines with CR LF (31 bytes), then
    // the result line (31 bytes and CR LF).
    const std::vector<std::string> directFaults = {
        R"({"fault": "truncate", "send_bytes": 0})",
        R"({"fault": "truncate", "send_bytes": 7})",    // inside a line
        R"({"fault": "truncate", "send_bytes": 18})",   // after two whole lines
        R"({"fault": "truncate", "send_bytes": 31})",   // the whole file, no result line
        R"({"fault": "truncate", "send_bytes": 45})",   // inside the result line
        R"({"fault": "truncate", "send_bytes": 62, "server_time": 1350000000000})",  // all but its CR LF
        R"({"fault": "reset", "send_bytes": 20})",
        R"({"result_line": null})",
        R"({"result_line": "<response:0,0,1:a:b>"})",
    };
    for (const std::string& answer : directFaults) {
        SCOPED_TRACE(answer);
        server->setScenario(R"({"default": )" + answer + "}");
        PropList reply;
        // The code differs with the fault, so the test asks only that it is not a success.
        EXPECT_NE(download(0, "2.0", reply), SCP_OK);
        EXPECT_EQ(qamtest::readFile(direct), old);
    }
    // These counts apply to the 5016 bytes of the catalogue, so 5015 stops a single byte short of
    // the end.
    const std::vector<std::string> getFaults = {
        R"({"fault": "truncate", "send_bytes": 0})",
        R"({"fault": "truncate", "send_bytes": 100})",
        R"({"fault": "truncate", "send_bytes": 5015})",
        R"({"fault": "reset", "send_bytes": 2000})",
        R"({"fault": "http500"})",
    };
    for (const std::string& answer : getFaults) {
        SCOPED_TRACE(answer);
        // The fault is tied to GET. The POST is answered as usual and still hands out the
        // redirection, so it is the file transfer itself that breaks.
        server->setScenario(R"({"rules": [{"match": {"method": "GET"}, "answer": )" + answer + "}]}");
        PropList reply;
        EXPECT_NE(download(5, "4.2", reply), SCP_OK);
        EXPECT_EQ(qamtest::readFile(zip), old);
    }
    // After all the faults, direct and redirected, no partial or temporary file may remain.
    EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"catalog_4.3.zip", "qam_hw_config_3.0.xml"}));
    // A whole reply replaces them.
    server->setScenario("{}");
    PropList a, b;
    ASSERT_EQ(download(0, "2.0", a), SCP_OK);
    ASSERT_EQ(download(5, "4.2", b), SCP_OK);
    // The same old files can be replaced, so they survived above because of the broken replies and
    // not because they could not be overwritten.
    EXPECT_EQ(qamtest::readFile(direct), config);
    EXPECT_EQ(qamtest::readFile(zip), catalogue);
}

// A plain GET without service 26. The path buffer goes in as a directory with a trailing slash and
// comes back with the remote file name appended.
TEST_F(Download, AFileByGetLandsUnderItsRemoteNameInTheGivenDirectory) {
    qamtest::writeFile(files + "/agent.tar", "tar bytes");
    ServerEndpoint endpoint{};
    std::strcpy(endpoint.host, "127.0.0.1");
    std::strcpy(endpoint.uri, "/agent.tar");
    endpoint.port = static_cast<uint32_t>(server->plainPort());
    const std::string dir = root.tree().mkdirs("work/update", 0700) + "/";
    char path[1024];
    std::strcpy(path, dir.c_str());
    ASSERT_EQ(zorGetFileFromServer(&endpoint, path, sizeof path, 1), 0);
    EXPECT_EQ(std::string(path), dir + "agent.tar");
    EXPECT_EQ(qamtest::readFile(path), "tar bytes");
    // Stays private to the owner, whereas the service 26 downloads end up as 0644.
    EXPECT_EQ(qamtest::modeOf(path), 0600);

    std::strcpy(endpoint.uri, "/missing.tar");
    // The first call extended the buffer to a file path, so it is set back to the directory before
    // each further call.
    std::strcpy(path, dir.c_str());
    // 2 stands for a server that answered without delivering the file; the 1 below is for a port
    // where nobody listens.
    EXPECT_EQ(zorGetFileFromServer(&endpoint, path, sizeof path, 1), 2);
    endpoint.port = static_cast<uint32_t>(qamtest::freeLoopbackPort());
    std::strcpy(path, dir.c_str());
    EXPECT_EQ(zorGetFileFromServer(&endpoint, path, sizeof path, 1), 1);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"agent.tar"});
}

}  // namespace
