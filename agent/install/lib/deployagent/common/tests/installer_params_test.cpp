// Installation parameters: defaults, the response file's value kinds and
// legacy names, where the response file is found, and the file sources.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "agent/common/localisation/localisation.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "qamtest.h"

namespace {

// Feeds response files to setParametersNew and checks the parameters and file sources it leaves in
// inst_params, inst_srcfiles and the directory globals. readResponse writes the text into a
// temporary root and passes its path as the command line's file; other cases pass an empty or null
// path to exercise the search for one. The result is 0 when a response file was read, 1 when there
// was none and -1 when it could not be used. The environment variable is cleared before each test,
// because an inherited one would be taken as the response file. The last case works on
// mapPropNames directly, with a list of its own.
class InstallParamsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zorLocalizationInit(); }
    static void TearDownTestSuite() { zorLocalizationFree(); }
    void SetUp() override {
        ::unsetenv("NEP_RESPONSE_FILE_PATH");
        // The trailing slash matters, since expected paths are made by plain joining, as in
        // install + "utilities/default/".
        install = root.path() + "/opt/qam/";
    }

    // setParametersNew with a response file holding text.
    int readResponse(const std::string& text) {
        // The temporary path string lives until the end of the full expression, so its c_str()
        // stays valid for the whole call.
        return setParametersNew(install.c_str(), install.c_str(), root.tree().write("response.txt", text).c_str());
    }

    qamtest::QamRoot root;
    std::string install;
};

TEST_F(InstallParamsTest, DefaultsWithoutAResponseFile) {
    // No path is given, the variable is cleared and the root has no fixed response file, hence 1
    // and pure defaults.
    EXPECT_EQ(setParametersNew(install.c_str(), install.c_str(), ""), 1);
    const InstallParams& p = inst_params;
    EXPECT_STREQ(p.defaultFilesDir, (install + "utilities/default/").c_str());
    EXPECT_STREQ(p.scanGroup, "DEFAULT");
    EXPECT_STREQ(p.server, "localhost");
    EXPECT_EQ(p.port, 9988);
    EXPECT_EQ(p.securePort, 9999);
    EXPECT_STREQ(p.uri, "/msghandler/service");
    EXPECT_STREQ(p.organization, "DEFAULT_CUSTOMER");
    EXPECT_STREQ(p.useProxy, "n");
    EXPECT_STREQ(p.proxyName, "none");
    EXPECT_EQ(p.proxyPort, 3128);
    EXPECT_EQ(p.securityLevel, 0);
    EXPECT_STREQ(p.fipsEnabled, "n");
    EXPECT_STREQ(p.agentTempDir, (root.path() + "/tmp/varq/").c_str());
    EXPECT_EQ(p.clientAuthSecurePort, 9977);
    EXPECT_STREQ(p.dsd, "n");
    EXPECT_STREQ(p.ubeDestinationDir, "");
    EXPECT_EQ(p.ubeSingleUserMode, 0);
    EXPECT_STREQ(certdir, (install + "keydb/").c_str());
    EXPECT_STREQ(privatedir, (install + "keydb/private/").c_str());
    EXPECT_STREQ(inst_srcfiles[INST_ROW_LOG_PROPERTIES], (install + "utilities/default/qamlog.properties").c_str());
    EXPECT_STREQ(inst_srcfiles[INST_ROW_CONF_TEMPLATE], (install + "utilities/default/qamagent.ini").c_str());
    // Without a certificate request both certificate rows stay empty, meaning there is no source
    // to copy from.
    EXPECT_STREQ(inst_srcfiles[INST_ROW_SERVER_CERT], "");
    EXPECT_STREQ(inst_srcfiles[INST_ROW_PRIVATE_CERT], "");
}

// One response line and what it leaves in its field.
TEST_F(InstallParamsTest, ValueKinds) {
    struct Row {
        const char* line;
        // A function rather than a value, because the field has to be read after the row's
        // response file has been processed.
        std::function<std::string()> field;
        const char* expected;
    };
    const auto server = [] { return std::string(inst_params.server); };
    const auto port = [] { return std::to_string(inst_params.port); };
    // Where the expected text equals the default, the row shows a refused value: port=70000 is
    // above 65535, so the port stays 9988. Decoding takes upper-case hex digits, so %2D gives a
    // hyphen while %2d leaves localhost, and a decoded control character such as %0A refuses the
    // whole value.
    const Row rows[] = {
        // legacy names, in any case
        {"MessageHandlerAddress=srv.example.com", server, "srv.example.com"},
        {"messagehandleraddress=srv2", server, "srv2"},
        {"PORT=1234", port, "1234"},
        {"SecureAuth=4443", [] { return std::to_string(inst_params.securePort); }, "4443"},
        {"SECUREALL=4444", [] { return std::to_string(inst_params.clientAuthSecurePort); }, "4444"},
        {"ProxyAddress=proxy.example.com", [] { return std::string(inst_params.proxyName); }, "proxy.example.com"},
        {"installondd=y", [] { return std::string(inst_params.dsd); }, "y"},
        // numbers: whole, in range, and for a port never 0
        {"port=70000", port, "9988"},
        {"port=99a", port, "9988"},
        {"port=", port, "9988"},
        {"port=0", port, "9988"},
        {"proxyPort=0", [] { return std::to_string(inst_params.proxyPort); }, "3128"},
        {"security_level=2", [] { return std::to_string(inst_params.securityLevel); }, "2"},
        {"security_level=3", [] { return std::to_string(inst_params.securityLevel); }, "0"},
        // yes/no
        {"useProxy=true", [] { return std::string(inst_params.useProxy); }, "n"},
        {"useProxy=Y", [] { return std::string(inst_params.useProxy); }, "y"},
        {"fips_enabled=yes", [] { return std::string(inst_params.fipsEnabled); }, "y"},
        {"fips_enabled=maybe", [] { return std::string(inst_params.fipsEnabled); }, "n"},
        // flags
        {"UBESingleUserMode=true", [] { return std::to_string(inst_params.ubeSingleUserMode); }, "1"},
        {"UBESingleUserMode=later", [] { return std::to_string(inst_params.ubeSingleUserMode); }, "0"},
        // texts
        {"scanGroup=a;b", [] { return std::string(inst_params.scanGroup); }, "DEFAULT"},
        {"scanGroup=Lab 7", [] { return std::string(inst_params.scanGroup); }, "Lab 7"},
        {"agt_tmp_path=/var/tmp/qam", [] { return std::string(inst_params.agentTempDir); }, "/var/tmp/qam"},
        {"uri=/a\x1b" "b", [] { return std::string(inst_params.uri); }, "/msghandler/service"},
        {"UBEInstallPath=/opt/ube", [] { return std::string(inst_params.ubeDestinationDir); }, "/opt/ube"},
        // decoded texts
        {"server=my%2Dhost", server, "my-host"},
        {"server=my%2dhost", server, "localhost"},
        {"server=evil%0Aport=1", server, "localhost"},
        {"organization=ACME+Corp%21", [] { return std::string(inst_params.organization); }, "ACME Corp!"},
        {"organization=%0D", [] { return std::string(inst_params.organization); }, "DEFAULT_CUSTOMER"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Each call must start again from the defaults. If PORT=1234 survived from its row, the
        // later port=70000 row would find 1234 instead of 9988.
        ASSERT_EQ(readResponse(std::string(row.line) + "\n"), 0);
        EXPECT_EQ(row.field(), row.expected);
    }
    // Kept out of the table because the expected default depends on the temporary root's path. A
    // blank is refused in this path, although scanGroup accepts one.
    ASSERT_EQ(readResponse("agt_tmp_path=/a b\n"), 0);
    EXPECT_EQ(std::string(inst_params.agentTempDir), root.path() + "/tmp/varq/");
}

TEST_F(InstallParamsTest, TempDirMovesTheTemplateButNotTheLogProperties) {
    ASSERT_EQ(readResponse("temp_dir=/media/defaults\n"), 0);
    // The missing final slash is added, so that file names can be appended directly.
    EXPECT_STREQ(inst_params.defaultFilesDir, "/media/defaults/");
    EXPECT_STREQ(inst_srcfiles[INST_ROW_CONF_TEMPLATE], "/media/defaults/qamagent.ini");
    EXPECT_STREQ(inst_srcfiles[INST_ROW_LOG_PROPERTIES], (install + "utilities/default/qamlog.properties").c_str());
}

TEST_F(InstallParamsTest, CertificateSources) {
    // Both files have to exist, because a certificate path that leads nowhere leaves its row
    // empty, as the /no/such/file case shows.
    const std::string serverCert = root.tree().write("media/server.arm", "s\n");
    const std::string privateCert = root.tree().write("media/agent.kdb", "p\n");
    struct Row {
        std::string response;
        std::string server;   // row 2
        std::string privateKey;  // row 9
    };
    // With certificates requested, ServerCustomSSLCertificate=n selects the default cert.arm even
    // though a path is given; without that key the given path is used. The value none empties a
    // source, and installCertificate=n ignores both paths. The third row repeats the request under
    // the legacy names.
    const Row rows[] = {
        {"installCertificate=y\nServerCustomSSLCertificate=n\ncertificate_path=" + serverCert + "\n",
         install + "utilities/default/cert.arm", ""},
        {"installCertificate=yes\ncertificate_path=" + serverCert + "\nprivate_certificate_path=" + privateCert + "\n",
         serverCert, privateCert},
        {"InstallServerCertificate=Y\nServerCustomSSLCertificate=y\nServerCertFilePath=" + serverCert +
             "\nAgentCertFilePath=none\n",
         serverCert, ""},
        {"installCertificate=y\ncertificate_path=none\n", "", ""},
        {"installCertificate=y\ncertificate_path=/no/such/file\n", "", ""},
        {"installCertificate=n\ncertificate_path=" + serverCert + "\nprivate_certificate_path=" + privateCert + "\n",
         "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.response);
        ASSERT_EQ(readResponse(row.response), 0);
        EXPECT_EQ(inst_srcfiles[INST_ROW_SERVER_CERT], row.server);
        EXPECT_EQ(inst_srcfiles[INST_ROW_PRIVATE_CERT], row.privateKey);
    }
}

TEST_F(InstallParamsTest, LogPropertiesOnlyFromAFileOnlyRootChanges) {
    // The files made here belong to the user running the test, so the accepted case can only come
    // out when that user is root.
    if (::geteuid() != 0) GTEST_SKIP() << "the file must be root's";
    const std::string fallback = install + "utilities/default/qamlog.properties";
    const std::string owned = root.tree().write("conf/ok.properties", "a=b\n", 0644);
    const std::string writable = root.tree().write("conf/shared.properties", "a=b\n", 0666);
    const std::string link = root.path() + "/conf/link.properties";
    // The link points to the very file that is accepted under its own name, so being a link is the
    // one reason left for the fallback.
    ASSERT_EQ(::symlink(owned.c_str(), link.c_str()), 0);
    // Pairs of the value given and the source expected. Mode 0666 lets other users write, and
    // conf/ok.properties is a relative path; both end at the default file, as does an empty value.
    const std::pair<std::string, std::string> rows[] = {
        {owned, owned}, {writable, fallback}, {link, fallback}, {"conf/ok.properties", fallback}, {"", fallback}};
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value);
        ASSERT_EQ(readResponse("qamlog_properties_path=" + value + "\n"), 0);
        EXPECT_EQ(inst_srcfiles[INST_ROW_LOG_PROPERTIES], expected);
    }
}

TEST_F(InstallParamsTest, WhereTheResponseFileIsFound) {
    // The environment's file, when the command line names none.
    const std::string fromEnv = root.tree().write("env.txt", "scanGroup=FROM_ENV\n");
    ::setenv("NEP_RESPONSE_FILE_PATH", fromEnv.c_str(), 1);
    EXPECT_EQ(setParametersNew(install.c_str(), install.c_str(), ""), 0);
    EXPECT_STREQ(inst_params.scanGroup, "FROM_ENV");
    // The command line's wins.
    EXPECT_EQ(readResponse("scanGroup=FROM_ARG\n"), 0);
    // The variable still names the FROM_ENV file at this point, which is what makes this a test of
    // precedence.
    EXPECT_STREQ(inst_params.scanGroup, "FROM_ARG");
    ::setenv("NEP_RESPONSE_FILE_PATH", (root.path() + "/missing.txt").c_str(), 1);
    // A file named by the environment but missing is an error, not a reason to go on with defaults
    // and return 1.
    EXPECT_EQ(setParametersNew(install.c_str(), install.c_str(), ""), -1);
    ::unsetenv("NEP_RESPONSE_FILE_PATH");
    // The fixed file.
    root.tree().write("etc/response_file.txt", "scanGroup=FIXED\n");
    // A null path counts as none given, like the empty string, and with the variable cleared the
    // search reaches etc/response_file.txt under the root.
    EXPECT_EQ(setParametersNew(install.c_str(), install.c_str(), nullptr), 0);
    EXPECT_STREQ(inst_params.scanGroup, "FIXED");
}

TEST_F(InstallParamsTest, ResponseFilesWithoutKeysOrBroken) {
    // An empty file still counts as a response file that was read, so the result is 0 and not the
    // 1 of a missing one.
    EXPECT_EQ(readResponse(""), 0);
    EXPECT_STREQ(inst_params.scanGroup, "DEFAULT");
    EXPECT_EQ(readResponse("# only a comment\n\n"), 0);
    EXPECT_EQ(inst_params.port, 9988);
    // A single malformed line fails the whole read, unlike a bad value, which merely leaves its
    // field at the default.
    EXPECT_EQ(readResponse("a line without a separator\n"), -1);
    EXPECT_EQ(readResponse("scanGroup=\"open quote\n"), -1);
}

TEST_F(InstallParamsTest, LegacyNamesMapped) {
    // The list starts as null and addPropToList creates it through the pointer's address.
    List* list = nullptr;
    const char* names[] = {"SCANGROUP", "InstallOnDD", "machinetype", "AgentInstallPath", "scan_group", "PORT"};
    for (const char* n : names) ASSERT_EQ(addPropToList(&list, n, "v"), 0);
    // Names are rewritten inside the entries, so the loop below reads the results from the same
    // list.
    ASSERT_EQ(mapPropNames(list), 0);
    std::vector<std::string> mapped;
    // A null second argument asks for the first entry; after that the current entry is passed to
    // reach the next, until null ends the walk.
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e)))
        mapped.emplace_back(e->name);
    // Order is kept and legacy names match in any case: SCANGROUP becomes scanGroup, InstallOnDD
    // becomes dsd. scan_group is no legacy name and stays as it is.
    EXPECT_EQ(mapped, (std::vector<std::string>{"scanGroup", "dsd", "machine_type", "agt_install_path", "scan_group",
                                                "port"}));
    // The names were copied into strings above, so the list can go before the last check.
    deletePropList(list);
    EXPECT_EQ(mapPropNames(nullptr), -1);
}

}  // namespace
