// The scanner files: names and versions, the clean-up of outdated files in a
// tree that holds links, local copies, and downloads from the stand-in
// server (what the agent tells it, and a delivered version that is no
// version).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/utility/directories.h"
#include "agent/main/cmdfuncs.h"
#include "agent/net/services.h"
#include "core_fixture.h"
#include "process.h"

namespace {

// A missing minor counts as 0, so qam_use_config_7.xml is 7.0, and the minor is a whole number, so
// 4.10 has the minor ten. The prefix may be empty, but a missing extension, a third number or no
// version at all gives 0.
TEST(ScannerFileNames, TokenizeSplitsPrefixVersionAndExtension) {
    struct Case {
        const char* name;
        int result;
        const char* prefix;
        ZorInt64 major, minor;
        const char* extension;
    };
    const Case cases[] = {
        {"catalog_5.3.zip", 1, "catalog_", 5, 3, ".zip"},
        {"qam_hw_config_12.0.xml", 1, "qam_hw_config_", 12, 0, ".xml"},
        {"qam_use_config_7.xml", 1, "qam_use_config_", 7, 0, ".xml"},
        {"catalog_4.10.gz", 1, "catalog_", 4, 10, ".gz"},
        {"catalog_0.0.zip", 1, "catalog_", 0, 0, ".zip"},
        {"9.1.zip", 1, "", 9, 1, ".zip"},
        {"catalog_files.txt", 0, nullptr, 0, 0, nullptr},
        {"qam_hw_config_default.xml", 0, nullptr, 0, 0, nullptr},
        {"catalog_5", 0, nullptr, 0, 0, nullptr},        // no extension
        {"catalog_5.x.zip", 0, nullptr, 0, 0, nullptr},  // a minor that is no number
        {"catalog_5.3.1.zip", 0, nullptr, 0, 0, nullptr},
        {"", 0, nullptr, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that no row expects, so a success that left an output unwritten would show.
        // After a refusal the outputs are not looked at.
        char prefix[ZOR_SCANNER_NAME_SIZE] = "unset";
        char extension[ZOR_SCANNER_NAME_SIZE] = "unset";
        ZorVersion v{-1, -1};
        ASSERT_EQ(tokenizeScannerFilename(c.name, prefix, &v, extension), c.result);
        if (c.result == 0) continue;
        EXPECT_STREQ(prefix, c.prefix);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_STREQ(extension, c.extension);
    }
}

TEST(ScannerFileNames, VersionsCompareAsSignedNumbers) {
    struct Case {
        ZorVersion a, b;
        int result;
    };
    // 4.2 is below 4.10 because the parts are compared as numbers; as text it would be the other
    // way round. The row with INT64_MAX and INT64_MIN rules out comparing by subtraction, which
    // would overflow.
    const Case cases[] = {
        {{4, 2}, {4, 2}, 0},  {{4, 3}, {4, 2}, 1},   {{4, 2}, {4, 10}, -1}, {{5, 0}, {4, 99}, 1},
        {{-1, 0}, {0, 0}, -1}, {{0, -1}, {0, 0}, -1}, {{INT64_MAX, 0}, {INT64_MIN, 9}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmpZorVersion(c.a, c.b), c.result) << c.a.major << "." << c.a.minor;
        // Swapping the arguments must turn the sign, and equal versions must give 0 both ways.
        EXPECT_EQ(cmpZorVersion(c.b, c.a), -c.result);
    }
    char base[ZOR_SCANNER_NAME_SIZE];
    ASSERT_EQ(buildScannerFileBasename(base, ZOR_FILE_CATALOG, makeZorVersion(5, 3)), 0);
    EXPECT_STREQ(base, "catalog_5.3");
    ASSERT_EQ(buildScannerFileBasename(base, ZOR_FILE_REMOTE_SW_SCAN, makeZorVersion(2, 0)), 0);
    EXPECT_STREQ(base, "qam_remote_sw_config_2.0");
    // The type 9 has no base name, and the refusal shows as a result other than 0.
    EXPECT_NE(buildScannerFileBasename(base, 9, makeZorVersion(1, 0)), 0);
    // A writable array, since the string is cut in place. The literal ends in two slashes, a
    // backslash and a slash, and all four go.
    char trailing[] = "/opt/files//\\/";
    stripOsSepChar(trailing);
    EXPECT_STREQ(trailing, "/opt/files");
}

class ScannerFiles : public qamtest::AgentCoreTest {
protected:
    void set(int param, ZorInt64 value) { ASSERT_EQ(setAgentCacheIntValue(param, value), 0); }
    std::string scanner(const std::string& rel = "") const { return std::string(scannerDir) + rel; }
    // Every path below dir (links as links), sorted.
    static std::vector<std::string> tree(const std::string& dir) {
        // find does not follow links by default, so a link is listed as a name and not entered. %P
        // gives the path relative to dir, and -mindepth 1 leaves out dir itself.
        const qamtest::RunResult r = qamtest::run({"/usr/bin/find", dir, "-mindepth", "1", "-printf", "%P\n"});
        std::vector<std::string> names;
        size_t start = 0;
        while (start < r.out.size()) {
            // Relies on the newline that -printf writes after each name; without a last one, end
            // would be npos and start would fall back to 0.
            const size_t end = r.out.find('\n', start);
            names.push_back(r.out.substr(start, end - start));
            start = end + 1;
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The clean-up keeps what the recorded versions name, never follows a link
// and never touches the default configurations.
TEST_F(ScannerFiles, CleanUpLeavesExactlyTheRecordedFiles) {
    set(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 3);
    set(AGENT_CACHE_USE_SIGNATURES_VERSION, 0);
    set(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 5);
    set(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 3);
    set(AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX, 1);
    set(AGENT_CACHE_CATALOG_MINOR_VERSION_LINUX, 0);
    // By their names these files are outdated against the recorded 5.3, so a clean-up that
    // followed a link out here would show as a missing file.
    const qamtest::TempTree outside;
    outside.write("catalog_4.0.zip", "outside");
    outside.write("Solaris/catalog_1.0.zip", "outside");
    for (const char* name : {"qam_hw_config_3.0.xml", "qam_hw_config_2.0.xml", "qam_use_config_1.0.xml",
                             "catalog_files.txt", "Solaris/catalog_5.0.zip", "Solaris/catalog_5.3.zip",
                             "Solaris/catalog_5.4.zip", "Solaris/catalog_4.9.zip", "Solaris/catalog_files.txt",
                             "Linux/catalog_1.0.zip", "Linux/catalog_0.9.zip", "Solaris/deeper/catalog_1.0.zip",
                             "Vemko/catalog_2.0.zip"})
        qamtest::writeFile(scanner(std::string("/") + name), name);
    // Three kinds of link lead out of the scanner directory: to a file with a catalogue name, to a
    // directory inside a platform's directory, and in the place of a platform's directory itself.
    ASSERT_EQ(::symlink((outside / "catalog_4.0.zip").c_str(), scanner("/Solaris/catalog_4.0.zip").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), scanner("/Solaris/away").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "Solaris").c_str(), scanner("/Qorix").c_str()), 0);
    qamtest::writeFile(std::string(scannerDefaultDir) + "/qam_hw_config_default.xml", "default");
    qamtest::writeFile(std::string(scannerDefaultDir) + "/qam_hw_config_1.0.xml", "default");

    cleanUpScannerDir("");
    // For Solaris at 5.3 the files 5.0 and 5.3 stay, while 5.4 lies above the recorded version and
    // 4.9 has another major. Linux 0.9 goes against 1.0, and the usage configuration goes with its
    // recorded version 0. The link catalog_4.0.zip is removed, but not its target. Emptied
    // directories stay, and the old catalogue in deeper is left alone, since the clean-up does not
    // go below a platform's directory.
    EXPECT_EQ(tree(scanner()), (std::vector<std::string>{
                                   "Linux", "Linux/catalog_1.0.zip", "Qorix", "Solaris", "Solaris/away",
                                   "Solaris/catalog_5.0.zip", "Solaris/catalog_5.3.zip", "Solaris/catalog_files.txt",
                                   "Solaris/deeper", "Solaris/deeper/catalog_1.0.zip", "Vemko", "catalog_files.txt",
                                   "qam_hw_config_3.0.xml"}));
    EXPECT_EQ(tree(outside.path()), (std::vector<std::string>{"Solaris", "Solaris/catalog_1.0.zip",
                                                              "catalog_4.0.zip"}));
    EXPECT_EQ(tree(scannerDefaultDir),
              (std::vector<std::string>{"qam_hw_config_1.0.xml", "qam_hw_config_default.xml"}));
}

TEST_F(ScannerFiles, LocalCopiesTakeTheFirstExtensionAndKeepTheVersionOnFailure) {
    const std::string source = sandbox->root().tree().mkdirs("local", 0755);
    qamtest::writeFile(source + "/qam_hw_config_4.0.xml", "xml");
    qamtest::writeFile(source + "/qam_hw_config_4.0.gz", "gz");
    qamtest::writeFile(source + "/Solaris/catalog_2.1.zip", "zip");
    const std::string sourceWithSlash = source + "//";
    // The agent holds 3.0 and wants 4.0, which is there as xml and as gz. The extensions are tried
    // in the order zip, xml, gz, so the xml is copied and the gz is not. The slashes at the end of
    // the source do not matter.
    ZorVersion got = updateScannerFile(ZOR_FILE_HW_SCAN, sourceWithSlash.c_str(), "", 0, makeZorVersion(3, 0),
                                       makeZorVersion(4, 0), nullptr);
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(4, 0)), 0);
    EXPECT_EQ(qamtest::readFile(scanner("/qam_hw_config_4.0.xml")), "xml");
    EXPECT_FALSE(qamtest::exists(scanner("/qam_hw_config_4.0.gz")));

    got = updateScannerFileLocal(ZOR_FILE_CATALOG, source.c_str(), "Solaris", makeZorVersion(2, 0),
                                 makeZorVersion(2, 1));
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(2, 1)), 0);
    EXPECT_EQ(qamtest::readFile(scanner("/Solaris/catalog_2.1.zip")), "zip");

    // Missing in the source, and a copy that fails: the version stays.
    got = updateScannerFileLocal(ZOR_FILE_CATALOG, source.c_str(), "Solaris", makeZorVersion(2, 1),
                                 makeZorVersion(2, 2));
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(2, 1)), 0);
    // Type 5 is the catalogue, the same number that a download sends to the server as fileType.
    EXPECT_NE(trace().find("File of type 5 not found in " + source + "/Solaris. Supported extensions: zip xml gz"),
              std::string::npos);
    qamtest::writeFile(source + "/Solaris/catalog_2.2.zip", "zip");
    // A directory already has the name of the destination, so the file cannot be written there,
    // whatever rights the test runs with. The returned version is then the held 2.1 and not the
    // wanted 2.2.
    ASSERT_EQ(::mkdir(scanner("/Solaris/catalog_2.2.zip").c_str(), 0700), 0);
    got = updateScannerFileLocal(ZOR_FILE_CATALOG, source.c_str(), "Solaris", makeZorVersion(2, 1),
                                 makeZorVersion(2, 2));
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(2, 1)), 0);
}

TEST_F(ScannerFiles, DownloadsTellTheServerWhatTheAgentHolds) {
    ASSERT_EQ(startCommunication(), 0);
    qamtest::writeFile(files + "/qam_hw_config_6.0.xml", "<config/>\n");
    qamtest::writeFile(files + "/Solaris/catalog_4.10.zip", "catalogue");

    // Held 4.1 and present only as 4.10: 4.1 is not there, so it is fetched.
    qamtest::writeFile(scanner("/Solaris/catalog_4.10.zip"), "old");
    ZorInt64 hash = 0;
    // Held and wanted are both 4.1, but catalog_4.10.zip merely begins with the same characters
    // and must not pass for it. So the agent asks, and it returns the version delivered, 4.10, not
    // the one wanted.
    ZorVersion got = updateScannerFile(ZOR_FILE_CATALOG, nullptr, "Solaris", 77, makeZorVersion(4, 1),
                                       makeZorVersion(4, 1), &hash);
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(4, 10)), 0);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);  // the service, then the redirected file
    EXPECT_EQ(requests[0].header("FileVersion"), "4.1");
    EXPECT_EQ(requests[0].header("FileHash"), "77");
    EXPECT_EQ(requests[0].property("osName"), "Solaris");
    EXPECT_EQ(requests[0].property("fileType"), "5");
    EXPECT_EQ(requests[0].property("fileDestinationPath"), "");  // the agent's own business
    // The 77 went out as the hash of the held file. After the delivery the variable has a new
    // value, which the next call passes on as the held hash.
    EXPECT_NE(hash, 77);
    EXPECT_EQ(qamtest::readFile(scanner("/Solaris/catalog_4.10.zip")), "catalogue");

    // Held and present: nothing is asked.
    server->clear();
    got = updateScannerFile(ZOR_FILE_CATALOG, nullptr, "Solaris", hash, makeZorVersion(4, 10),
                            makeZorVersion(4, 10), nullptr);
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(4, 10)), 0);
    EXPECT_TRUE(server->requests().empty());

    // A configuration: an empty platform is sent as Solaris.
    got = updateScannerFileRemote(ZOR_FILE_HW_SCAN, "", 0, makeZorVersion(0, 0), nullptr);
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(6, 0)), 0);
    EXPECT_EQ(qamtest::readFile(scanner("/qam_hw_config_6.0.xml")), "<config/>\n");
    EXPECT_EQ(server->requests().back().property("osName"), "Solaris");

    // Nothing newer: the version stays.
    got = updateScannerFileRemote(ZOR_FILE_HW_SCAN, "", 0, makeZorVersion(6, 0), nullptr);
    EXPECT_EQ(cmpZorVersion(got, makeZorVersion(6, 0)), 0);
}

// A delivered version that is no version names no file.
TEST_F(ScannerFiles, DeliveredVersionThatIsNoVersionWritesNothing) {
    ASSERT_EQ(startCommunication(), 0);
    qamtest::writeFile(files + "/qam_hw_config_6.0.xml", "<config/>\n");
    // The whole sandbox is listed, not just the scanner directory, so a file that "1/../../x"
    // placed further up would show as well.
    const std::vector<std::string> before = tree(sandbox->root().path());
    for (const char* version : {"1/../../x", "1.0/x", "..", "abc"}) {
        SCOPED_TRACE(version);
        server->setScenario(std::string(R"({"default": {"file_version": ")") + version + R"("}})");
        ZorVersion got{-1, -1};
        EXPECT_EQ(zorDownloadFileFunction(ZOR_FILE_HW_SCAN, "", scannerDir, 0, makeZorVersion(0, 0), nullptr, &got),
                  0);
        // A refused delivery leaves the caller's version at its start value.
        EXPECT_EQ(got.major, -1);
    }
    std::vector<std::string> after = tree(sandbox->root().path());
    // Only the logs moved.
    std::erase_if(after, [](const std::string& p) { return p.find(".log") != std::string::npos; });
    // Log files may have been there before the downloads too, so both lists are filtered alike
    // before they are compared.
    std::vector<std::string> expected = before;
    std::erase_if(expected, [](const std::string& p) { return p.find(".log") != std::string::npos; });
    EXPECT_EQ(after, expected);
}

}  // namespace
