/*
 * Checks the installation helpers through their results, mostly with tables of input and expected
 * output. The identifier tests replace host name and clock, so that each bit of an identifier can
 * be worked out by hand. The configuration tests write files below a temporary root and read them
 * back as text or through the loader. Copy tests compare content and permission bits, before and
 * after failures. The agent control tests put a stub program in place of the agent, tell it which
 * exit codes to give through a file beside it, and read its log to see how it was called.
 */
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/configlib.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "qamtest.h"

namespace {

namespace fs = std::filesystem;

// Each row goes through a writable copy, because decodeContent works in place.
TEST(DecodeContent, Table) {
    struct Row {
        const char* in;
        int result;
        const char* out;  // when decoded or unchanged
    };
    const Row rows[] = {
        {"a%2Fb+c", 1, "a/b c"},
        {"abc", 0, "abc"},
        {"100%25", 1, "100%"},
        {"caf%C3%A9", 1, "caf\xc3\xa9"},  // UTF-8 text of a name stays possible
        {"a%2fb", -1, nullptr},           // lower-case digits are malformed
        {"a%2", -1, nullptr},
        {"%", -1, nullptr},
        {"a%0Aserver=evil", -1, nullptr},  // no line may be smuggled in
        {"a%0D", -1, nullptr},
        {"a%00b", -1, nullptr},
        {"a%7F", -1, nullptr},
        {"a\tb", -1, nullptr},
        {"caf\xc3\xa9", -1, nullptr},
        {"", 0, ""},
    };
    for (const Row& row : rows) {
        std::string text = row.in;
        EXPECT_EQ(decodeContent(text.data()), row.result) << row.in;
        // Refused rows carry no expected text, since a refusal may leave the text partly decoded.
        if (row.out != nullptr) {
            EXPECT_STREQ(text.c_str(), row.out) << row.in;
        }
    }
}

// A refused path has to come back unchanged, so every row compares the text, those with result 1
// too. Refused here are paths that do not begin with a slash and parent steps that would climb
// above the root.
TEST(ResolvePath, Table) {
    struct Row {
        const char* in;
        int result;
        const char* out;
    };
    // 158 characters shrink to 152. Both strings are declared before the table, which only keeps
    // pointers into them.
    const std::string longIn = "/" + std::string(150, 'a') + "/b/../c";
    const std::string longOut = "/" + std::string(150, 'a') + "/c";
    const Row rows[] = {
        {"/opt/a/bin/../lib", 0, "/opt/a/lib"},
        {"/opt/a/..", 0, "/opt/"},
        {"/opt/a/b/../../c/", 0, "/opt/c/"},
        {"/opt/qam/bin/../", 0, "/opt/qam/"},
        {"/opt/x", 0, "/opt/x"},
        {"/opt/..x/y", 0, "/opt/..x/y"},  // a name that begins with two dots is no parent step
        {"/opt/a..", 0, "/opt/a.."},
        {"/a//../b", 0, "/a//b"},
        {"/../x", 1, "/../x"},
        {"/a/../../x", 1, "/a/../../x"},
        {"./x", 1, "./x"},
        {"a/../b", 1, "a/../b"},
        {longIn.c_str(), 0, longOut.c_str()},
    };
    for (const Row& row : rows) {
        std::string text = row.in;
        EXPECT_EQ(resolvePath(text.data()), row.result) << row.in;
        EXPECT_STREQ(text.c_str(), row.out) << row.in;
    }
}

// A path without a slash gives a null pointer, while one that ends in a slash gives an empty name;
// callers have to tell the two apart.
TEST(PathHelpers, FileNameWinPathAndChecks) {
    EXPECT_STREQ(getFileName("/a/b/c.txt"), "c.txt");
    EXPECT_STREQ(getFileName("/a/"), "");
    EXPECT_EQ(getFileName("plain"), nullptr);
    char win[] = "C:\\a\\b";
    correctWinPath(win);
    EXPECT_STREQ(win, "C:/a/b");
    qamtest::QamRoot root;
    char cfg[1024];
    EXPECT_EQ(retrieveCfgDir(cfg), 1);
    EXPECT_EQ(std::string(cfg), root.path() + "/etc/");
    EXPECT_EQ(checkPath(root.path().c_str()), 1);
    EXPECT_EQ(checkPath((root / "/nothing").c_str()), 0);
}

// The identifier from a host and a clock the test chooses.
std::string fakeHost;
// Makes the host name unreadable, which sends getNodeID to its fallback and createID to its drawn
// hash.
bool fakeHostFails = false;
struct timeval fakeNow {};
int fakeHostName(char* buffer, size_t size) {
    if (fakeHostFails) return -1;
    // strncpy leaves out the terminator when the name fills the buffer. That is fine here, as the
    // caller passes one byte less than its zero-filled buffer.
    std::strncpy(buffer, fakeHost.c_str(), size);
    return 0;
}
void fakeTime(struct timeval* now) { *now = fakeNow; }
// Lives as long as the program, as setIdSource keeps only the pointer.
const zor::IdSource kFakeId{fakeHostName, fakeTime};

class AgentId : public ::testing::Test {
protected:
    // Resets the clock and the failure switch but not fakeHost, so a test sets its own host before
    // it needs one. 123456 microseconds count as 123 milliseconds.
    void SetUp() override {
        zor::setIdSource(&kFakeId);
        fakeHostFails = false;
        fakeNow = {1700000000, 123456};
    }
    // The source is shared by the whole process, so later tests would otherwise go on reading the
    // fake host and clock.
    void TearDown() override { zor::setIdSource(nullptr); }
};

// Takes count bits of v from bit low upward: bits(v, 48, 14) masks with 0x3fff and gives bits 48
// to 61. count must stay below 64, or the shift is undefined.
uint64_t bits(uint64_t v, int low, int count) { return (v >> low) & ((uint64_t{1} << count) - 1); }

TEST_F(AgentId, BitsFollowNodeTimeAndHostHash) {
    fakeHost = "10.1.2.3";  // resolves to itself, without a name service
    const int64_t id = createID(0);
    const uint64_t v = static_cast<uint64_t>(id);
    // Host hash of "10.1.2.3": byte j sums the characters j and j + 4.
    const unsigned h[4] = {('1' + '.') & 0xff, ('0' + '2') & 0xff, ('.' + '.') & 0xff, ('1' + '3') & 0xff};
    // 1700000000123 cut to 32 bits is 0xCFE5687B, so the identifier gets 0x7B and 0x68 mixed with
    // the hash, and 0x0FE5 plain.
    const uint32_t t = static_cast<uint32_t>(1700000000ULL * 1000 + 123);
    EXPECT_EQ(bits(v, 0, 8), 10u);
    EXPECT_EQ(bits(v, 8, 8), 1u);
    // '1' + '.' is 49 + 46 = 95, and 2 ^ 95 = 93. The first two node bytes above carry no hash and
    // show the address as it is.
    EXPECT_EQ(bits(v, 16, 8), 2u ^ h[0]);
    EXPECT_EQ(bits(v, 24, 8), 3u ^ h[1]);
    EXPECT_EQ(bits(v, 32, 8), (t & 0xff) ^ h[2]);
    EXPECT_EQ(bits(v, 40, 8), ((t >> 8) & 0xff) ^ h[3]);
    EXPECT_EQ(bits(v, 48, 14), (t >> 16) & 0x3fff);
    EXPECT_EQ(bits(v, 62, 1), 1u);
    // A set sign bit would make the identifier negative, which decodeAgentID treats as a failure.
    EXPECT_EQ(bits(v, 63, 1), 0u);

    // The same host within the same millisecond gives the same id; the next one differs.
    fakeNow.tv_usec = 123999;
    // Modes 0 and 1 build the same number; only mode 2 differs, and it returns 0 without building
    // one.
    EXPECT_EQ(createID(1), id);
    fakeNow.tv_usec = 124000;
    EXPECT_NE(createID(1), id);
    EXPECT_EQ(createID(2), 0);
}

TEST_F(AgentId, IPv6AndRandomNodes) {
    fakeHost = "fe80::1:2";
    const uint64_t v = static_cast<uint64_t>(createID(0));
    in6_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1:2", &a), 1);
    // The sums are 0xfe and 0x80 + 0x01 = 0x81. Only these two bytes are compared, because the
    // next two are mixed with the hash.
    EXPECT_EQ(bits(v, 0, 8), unsigned((a.s6_addr[0] + a.s6_addr[4] + a.s6_addr[8] + a.s6_addr[12]) & 0xff));
    EXPECT_EQ(bits(v, 8, 8), unsigned((a.s6_addr[1] + a.s6_addr[5] + a.s6_addr[9] + a.s6_addr[13]) & 0xff));

    // Without a host name the node bytes fold the time of day.
    fakeHostFails = true;
    unsigned char node[4];
    getNodeID(node);
    unsigned char block[ZOR_RANDOM_BLOCK_SIZE];
    fillRandomData(block);
    unsigned char want[4] = {};
    // The same fold as createRandomID. With a zeroed name only the time counts: 0x6553F100 ^
    // 0x0001E240 = 0x65521340, stored in the machine's byte order.
    for (size_t i = 0; i < sizeof block; ++i) want[i % 4] ^= block[i];
    EXPECT_EQ(std::memcmp(node, want, 4), 0);
    // Without a host name the hash is drawn instead of summed; whatever is drawn, bit 62 keeps the
    // number positive.
    for (int i = 0; i < 8; ++i) {
        const int64_t id = createID(1);
        EXPECT_GT(id, 0);
        EXPECT_EQ(bits(static_cast<uint64_t>(id), 62, 1), 1u);
    }
}

TEST_F(AgentId, DecodeTable) {
    fakeHost = "10.1.2.3";
    // The clock stands still, so the identifiers made inside decodeAgentID for the rows equal this
    // one.
    const std::string id = std::to_string(createID(0));
    struct Row {
        const char* text;
        size_t size;
        int mode;
        int result;
        std::string out;
    };
    // Rows with result 0 also fix what stays in the buffer: the text before the bad spot, as with
    // "ab%", or nothing when the identifier does not fit.
    const Row rows[] = {
        {"%AGENT_ID", 200, 0, 1, id},
        {"%AGENT_ID", 200, 2, 1, "0"},
        {"x%AGENT_ID-y", 200, 0, 1, "x" + id + "-y"},
        {"100%%", 200, 0, 1, "100%"},
        {"12345", 200, 0, 1, "12345"},
        {"<AGENT_ID>", 200, 0, 0, ""},
        {"<12>", 200, 0, 1, "12>"},
        {"%AGENTX", 200, 0, 0, ""},
        {"ab%", 200, 0, 0, "ab"},
        {"", 200, 0, 1, ""},
        {"abcd", 5, 0, 1, "abcd"},
        {"abcde", 5, 0, 0, "abcd"},
        {"%AGENT_ID", 19, 0, 0, ""},  // nineteen digits and the NUL need twenty
        {"%AGENT_ID", 20, 0, 1, id},
        {"a", 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        // One byte more than the function is told about, so the row of size 0 still passes a real
        // pointer. The 'z' filling shows that the terminator comes from decodeAgentID and not from
        // a fresh buffer.
        std::vector<char> buf(row.size + 1, 'z');
        EXPECT_EQ(decodeAgentID(row.text, buf.data(), row.size, row.mode), row.result) << row.text << " " << row.size;
        if (row.size > 0) {
            EXPECT_EQ(std::string(buf.data()), row.out) << row.text << " " << row.size;
        }
    }
    const int64_t value = std::stoll(id);
    // The set bit 62 makes 4611686018427387904 the smallest identifier, which is why it always
    // takes nineteen digits.
    EXPECT_GE(value, int64_t{1} << 62);
}

// A record as the deployment tool fills it for a new installation.
std::unique_ptr<AgentConfRecord> sampleRecord() {
    auto r = std::make_unique<AgentConfRecord>();
    // Zeroed fields are empty strings, and the tests below count on empty optional entries being
    // left out of the file.
    std::memset(r.get(), 0, sizeof *r);
    std::strcpy(r->agentVersion, "7.2.2.21");
    // One above the smallest number createID can build, and too large for 32 bits or for an exact
    // double.
    r->agentID = 4611686018427387905LL;
    std::strcpy(r->scanGroup, "DEFAULT");
    std::strcpy(r->server, "inventory.example.com");
    r->port = 9988;
    r->securePort = 9999;
    r->clientAuthPort = 9977;
    r->securityLevel = 0;
    std::strcpy(r->fips, "n");
    std::strcpy(r->uri, "/message/agentmanager");
    std::strcpy(r->organization, "Example Org");
    std::strcpy(r->useProxy, "n");
    std::strcpy(r->proxyName, "none");
    r->proxyPort = 3128;
    std::strcpy(r->commonDir, "/var/zelvan/common");
    r->traceSize = 1048576;
    std::strcpy(r->traceLevel, "MIN");
    r->traceFiles = 6;
    r->msglogSize = 1048576;
    r->msglogFiles = 6;
    // Left unresolved on purpose of the check below: the written file has to give "/opt/qam/".
    std::strcpy(r->baseDir, "/opt/qam/bin/../");
    std::strcpy(r->baseDataDir, "/var/qam/data/");
    std::strcpy(r->tempDir, "/tmp/varq");
    std::strcpy(r->dsdEnabled, "n");
    return r;
}

class ConfigurationTemplate : public ::testing::Test {
protected:
    // The trailing slash matters, because the tests append file names directly to this text.
    void SetUp() override { etc = root.tree().mkdirs("etc") + "/"; }
    qamtest::QamRoot root;
    std::string etc;
};

TEST_F(ConfigurationTemplate, WrittenAsTheGoldenFileAndReadBackByTheLoader) {
    auto record = sampleRecord();
    // The writers return 1 for success and 0 for failure, the reverse of copyFile, which returns 0
    // for success.
    ASSERT_EQ(writeMainConfFile(etc.c_str(), *record), 1);
    const std::string path = etc + "qamagent.ini";
    EXPECT_EQ(qamtest::readFile(path),
              qamtest::readFile(QAM_SOURCE_DIR "/agent/install/lib/tests/qamagent.ini.golden"));
    ASSERT_EQ(zor_conf_init("/tmp/varq"), 1);
    EXPECT_EQ(loadConfFile(path.c_str(), 0, 3), 1);
    struct Want {
        unsigned key;
        const char* value;
    };
    // Each value is read back as text, the numbers too, so this also checks how the writer prints
    // the 64-bit identifier.
    for (const Want& w : {Want{ZOR_CONF_AGENT_VERSION, "7.2.2.21"}, Want{ZOR_CONF_AGENTID, "4611686018427387905"},
                          Want{ZOR_CONF_SERVER, "inventory.example.com"}, Want{ZOR_CONF_PORT, "9988"},
                          Want{ZOR_CONF_PATH, "/message/agentmanager"}, Want{ZOR_CONF_ORGANIZATION, "Example Org"},
                          Want{ZOR_CONF_AGENT_BASE_DIR, "/opt/qam/"}, Want{ZOR_CONF_TRACE_LEVEL, "MIN"},
                          Want{ZOR_CONF_CLIENT_AUTH_SECURE_PORT, "9977"}, Want{ZOR_CONF_DSD_ENABLED, "n"}}) {
        char value[256];
        EXPECT_EQ(getConfigurationValue(w.key, value, sizeof value), 1) << w.key;
        EXPECT_STREQ(value, w.value) << w.key;
    }
    // An optional entry left out takes the loader's default.
    char value[256];
    EXPECT_EQ(getConfigurationValue(ZOR_CONF_ASSUME_AUTO_FS, value, sizeof value), 1);
    EXPECT_STREQ(value, "none");
    // Undoes the load, so that values held by the process do not reach the next test.
    deleteConfigurationVariables();
}

TEST_F(ConfigurationTemplate, OptionalEntriesLineEndsAndDirectories) {
    auto record = sampleRecord();
    std::strcpy(record->excludeDirs, "/proc;/mnt;");
    std::strcpy(record->userdata2, "rack 7");
    const std::string dir = root.path() + "/new/etc/";
    ASSERT_EQ(writeMainConfFile(dir.c_str(), *record), 1);  // a missing directory is made
    const std::string text = qamtest::readFile(dir + "qamagent.ini");
    EXPECT_NE(text.find("# (Reloadable: Yes)\nscan_exclude_dirs = /proc;/mnt;\n\n"), std::string::npos);
    EXPECT_NE(text.find("# Custom user data \n# (Reloadable: Yes)\nuserdata2 = rack 7\n\n"), std::string::npos);
    // Neither field is set in the record, so not even the names of these entries may appear.
    EXPECT_EQ(text.find("userdata1"), std::string::npos);
    EXPECT_EQ(text.find("assume_auto_fs"), std::string::npos);

    // A value with a line end is refused and the old file stays.
    std::strcpy(record->organization, "Org\nserver = evil.example");
    // Written as it stands, the value would add a second server setting to the file. The
    // comparison below shows that the refusal comes before the old file is touched.
    EXPECT_EQ(writeMainConfFile(dir.c_str(), *record), 0);
    EXPECT_EQ(qamtest::readFile(dir + "qamagent.ini"), text);
    // A directory that cannot be made fails the write.
    root.tree().write("blocked", "");
    // "blocked" is an ordinary file, so no directory can be made below it.
    EXPECT_EQ(writeMainConfFile((root.path() + "/blocked/etc/").c_str(), *sampleRecord()), 0);
}

TEST_F(ConfigurationTemplate, ComponentFilterSectionIsAppended) {
    root.tree().write("etc/qamlog.properties", "a=b\n");
    MirrelFilterRow rows[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::snprintf(rows[i].key, sizeof rows[i].key, "agentLogger.agentTraceLogger.C%d.level", i);
        std::strcpy(rows[i].value, "DEBUG_MIN");
        // Only row 1 is set, so it alone is expected as an active line; the other three appear
        // behind a '#'.
        rows[i].set = i == 1;
    }
    ASSERT_EQ(writeMirrelConfFile(etc.c_str(), rows, 4), 1);
    const std::string text = qamtest::readFile(etc + "qamlog.properties");
    const std::string h79(79, '#'), h80(80, '#');
    // The first 87 characters: six for the old line and the two empty ones, 80 for the rule and
    // one for its line end. The old content has to stay in front.
    EXPECT_EQ(text.substr(0, 6 + 80 + 1), "a=b\n\n\n" + h80 + "\n");
    EXPECT_NE(text.find("#  to be changed.\n" + h79 + "\n\n"
                        "#agentLogger.agentTraceLogger.C0.level=DEBUG_MIN\n"
                        "agentLogger.agentTraceLogger.C1.level=DEBUG_MIN\n"
                        "#agentLogger.agentTraceLogger.C2.level=DEBUG_MIN\n\n"
                        "#agentLogger.agentTraceLogger.C3.level=DEBUG_MIN\n" + h79 +
                        "\n#  End of Agent component filtering section\n" + h79 + "\n\n"),
              std::string::npos)
        << text;
    // The closing rule is 79 characters and two line ends, 81 in all, so nothing may follow it.
    EXPECT_EQ(text.size(), text.rfind(h79 + "\n\n") + 81);
}

TEST(InstalledAgent, ValuesFromTheConfigurationFile) {
    qamtest::QamRoot root;
    char buf[64];
    // No configuration file exists yet, which gives 2; a file without the key gives 1, as checked
    // further down.
    EXPECT_EQ(getAgentValueFromIni(buf, sizeof buf, "agent_base_dir"), 2);
    root.tree().write("etc/qamagent.ini",
                      "# comment\nagent_base_data_dir = /data/\nagent_base_dir = /opt/qam/bin/../\n"
                      "agent_version = 7.2.2.1\n");
    // Each key by its whole name, whatever comes first in the file.
    EXPECT_EQ(getAgentInstallDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/qam/bin/../");
    EXPECT_EQ(getAgentValueFromIni(buf, sizeof buf, "agent_version"), 0);
    EXPECT_STREQ(buf, "7.2.2.1");
    // "agent_base" begins two keys of the file and must match neither.
    EXPECT_EQ(getAgentValueFromIni(buf, sizeof buf, "agent_base"), 1);
    EXPECT_EQ(getAgentValueFromIni(buf, sizeof buf, "agent_version_x"), 1);
    // Unlike getAgentInstallDir above, which hands out the value as written, this one gives the
    // directory with its parent step resolved.
    EXPECT_EQ(readAgentBaseDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/qam/");
    char small[6];
    // A buffer that is too small still gives 0: six bytes hold "/opt/" and the terminator, and the
    // rest of the value is cut off.
    EXPECT_EQ(readAgentBaseDir(small, sizeof small), 0);
    EXPECT_STREQ(small, "/opt/");
    EXPECT_EQ(getAgentValueFromIni(nullptr, 10, "agent_base_dir"), 1);
}

TEST(CopyFile, ReplacesWholeOrNotAtAll) {
    qamtest::TempTree tree;
    // 5000 bytes are more than two copy blocks of 2048, so the loop has to join two full blocks
    // and a short one.
    const std::string source = tree.write("src", std::string(5000, 's'), 0750);
    const std::string target = tree.write("dst", "old target", 0644);
    ASSERT_EQ(copyFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(qamtest::readFile(target), std::string(5000, 's'));
    // The bits come from the source, not from the 0644 of the target that was replaced.
    EXPECT_EQ(qamtest::modeOf(target), 0750);
    // A private copy is private from its creation.
    ASSERT_EQ(copyFile(source.c_str(), (tree / "key.kdb").c_str(), 0600), 0);
    EXPECT_EQ(qamtest::modeOf(tree / "key.kdb"), 0600);
    // Write for others is never copied.
    const std::string open = tree.write("open", "o", 0666);
    ::chmod(open.c_str(), 0666);
    ASSERT_EQ(copyFile(open.c_str(), (tree / "open-copy").c_str()), 0);
    // 0666 without the write bit for others, 0002, is 0664.
    EXPECT_EQ(qamtest::modeOf(tree / "open-copy"), 0664);

    // Failed copies leave the old target as it was.
    tree.write("dst", "old target", 0644);
    EXPECT_EQ(copyFile((tree / "missing").c_str(), target.c_str()), -1);
    EXPECT_EQ(qamtest::readFile(target), "old target");
    tree.mkdirs("a-directory");
    // A directory can be opened for reading but not read, so this copy fails after the replacement
    // file was opened. The old target must survive that as well.
    EXPECT_EQ(copyFile((tree / "a-directory").c_str(), target.c_str()), -1);
    EXPECT_EQ(qamtest::readFile(target), "old target");
    // The parent directory of a target has to exist; copyFile makes none.
    EXPECT_EQ(copyFile(source.c_str(), (tree / "no-dir/x").c_str()), -1);
    // A link at the target is replaced, never written through.
    const std::string elsewhere = tree.write("elsewhere", "keep", 0644);
    fs::create_symlink(elsewhere, tree / "link");
    ASSERT_EQ(copyFile(source.c_str(), (tree / "link").c_str()), 0);
    EXPECT_EQ(qamtest::readFile(elsewhere), "keep");
    EXPECT_FALSE(fs::is_symlink(tree / "link"));
}

class AgentControl : public ::testing::Test {
protected:
    // zor_system_init has to succeed before a program is run. The working directory moves into the
    // tree, so that anything a shell made from a relative name would land where the last test
    // looks.
    void SetUp() override {
        ASSERT_EQ(zor_system_init(), 0);
        cwd = fs::current_path();
        fs::current_path(tree.path());
    }
    // Leaves the tree before its destructor runs, as the test should not stand in a directory that
    // is being removed.
    void TearDown() override {
        fs::current_path(cwd);
        zor_system_shutdown();
    }
    // Returns the directory with its trailing slash, since startService and stopService append the
    // program name directly. The stub takes the agent's name and gets execute permission.
    std::string install(const std::string& rel) {
        const std::string dir = tree.mkdirs(rel) + "/";
        fs::copy_file(QAM_STUB_AGENT, dir + "qamagent");
        fs::permissions(dir + "qamagent", fs::perms(0755));
        return dir;
    }
    qamtest::TempTree tree;
    std::string cwd;
};

TEST_F(AgentControl, StartAndStopResultsFollowTheAgentsExitCodes) {
    const std::string dir = install("inst");
    struct Row {
        const char* codes;
        int start;
        int stop;
    };
    // Each text gives the stub one exit code per option. 12 is a success for "-g" but not for
    // "-e", and 0 the other way round gives 2 for the stop, so the two sets of codes must not be
    // mixed.
    const Row rows[] = {
        {"-g 0\n-e 5", 0, 0}, {"-g 12\n-e 6", 0, 0}, {"-g 58\n-e 1", 3, 2}, {"-g 60\n-e 12", 60, 2},
        {"-g 1\n-e 0", 2, 2},
    };
    for (const Row& row : rows) {
        tree.write("inst/stub.codes", row.codes);
        EXPECT_EQ(startService(dir.c_str()), row.start) << row.codes;
        EXPECT_EQ(stopService(dir.c_str()), row.stop) << row.codes;
    }
    std::string ran;
    // The log grows over all rows, so it must show one start and one stop for each, in that order
    // and with no further argument.
    for (size_t i = 0; i < std::size(rows); ++i) ran += "-g\n-e\n";
    EXPECT_EQ(qamtest::readFile(dir + "stub.log"), ran);
    const std::string empty = tree.mkdirs("empty") + "/";
    // A directory without the program gives 1 for both calls, apart from the 2 of a program that
    // ran and failed.
    EXPECT_EQ(startService(empty.c_str()), 1);
    EXPECT_EQ(stopService(empty.c_str()), 1);
}

// The installation directory is a path and nothing else: no shell reads it.
TEST_F(AgentControl, DirectoryTextIsNeverRunAsCommands) {
    // Each name would act on a shell: command substitution in two forms, a quote that closes
    // early, and a space that splits words.
    for (const char* name : {"$(touch x)", "`touch y`", "a\"; touch z; \"b", "a b"}) {
        const std::string dir = install(name);
        tree.write(std::string(name) + "/stub.codes", "-g 0\n-e 5");
        EXPECT_EQ(startService(dir.c_str()), 0) << name;
        EXPECT_EQ(stopService(dir.c_str()), 0) << name;
        // The log lies in the directory with the odd name, which proves that the program there
        // ran, and that it got the option alone.
        EXPECT_EQ(qamtest::readFile(dir + "stub.log"), "-g\n-e\n") << name;
    }
    // A shell that had read the names would have left files behind in the working directory, which
    // is the tree.
    for (const char* made : {"x", "y", "z", "b"}) EXPECT_FALSE(qamtest::exists(tree / made)) << made;
}

}  // namespace
