// Scanner runs against the stand-in scanner component: the command lines,
// the configuration files, the catalogue lists and the status flags.
#include "agent/common/scan/scan_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/tests/scan_sandbox.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"

namespace {

using scantest::ScanSandbox;
using scantest::ScanSandboxOptions;
using Argv = std::vector<std::string>;

constexpr int kAllScannerFlags = 0xfff0;

ZorInt64 param(int id) {
    ZorInt64 v = -99;
    EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
    return v;
}

void setParam(int id, ZorInt64 v) { ASSERT_EQ(setAgentCacheIntValue(id, v), 0); }

void setStatus(int word) {
    unsetAgentErrors(~0);
    setAgentErrors(word);
}

// Configurations and catalogues for every type: each scan has something to run.
void provideEverything(const ScanSandbox& box) {
    box.writeConfig(ZOR_SCAN_LOCAL_SW, 3);
    setParam(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 3);
    box.writeConfig(ZOR_SCAN_REMOTE_SW, 4);
    setParam(AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, 4);
    box.writeConfig(ZOR_SCAN_USE_SETUP, 2);
    setParam(AGENT_CACHE_USE_SIGNATURES_VERSION, 2);
    for (const char* p : {"Solaris", "Linux", "HPUX", "Qorix"}) {
        box.writeCatalog(p, 1, 0);
        setParam(getCatalogMajorVersionCacheID(p), 1);
        setParam(getCatalogMinorVersionCacheID(p), 0);
    }
}

// Every type's command line, as the program received it, from a home and a
// data directory whose paths hold a blank and a quote; the child runs in the
// scanner's directory with its library path.
TEST(ScannerRun, ArgumentVectorOfEveryType) {
    ScanSandbox box({.home = "/opt/zel van/ube's", .dataDir = "/var/qam \"data\""});
    provideEverything(box);
    const std::string s = box.scanner(), d = box.scannerDefault(), id = "7713-K52";
    const std::vector<Argv> expected = {
        {"ubehw", "-zip", "-c", d + "/qam_hw_config_default.xml", "-o", s + "/qam_hw_output.gz"},
        {"ubehw", "-zip", "-c", d + "/qam_fullhw_config_default.xml", "-o", s + "/qam_fullhw_output.gz"},
        {"ubesw", "-zip", "-c", s + "/qam_local_sw_config_3.0.xml", "-g", s + "/catalog_files.txt", "-e",
         s + "/warnings_sw.xml", "-o", s + "/qam_local_sw_output.gz"},
        {"ubesw", "-zip", "-c", s + "/qam_remote_sw_config_4.0.xml", "-g", s + "/remote_catalog_files.txt", "-e",
         s + "/warnings_sw.xml", "-o", s + "/qam_remote_sw_output.gz"},
        {"ubeuse", "setup", "-i", s + "/qam_use_config_2.0.xml", "-id", id},
        {"ubeuse", "snapshot", "-id", id},
        {"ubeuse", "report", "-zip", "-o", s + "/qam_use_output.gz", "-id", id},
    };
    for (int type = 0; type < ZOR_SCAN_TYPES; ++type) {
        SCOPED_TRACE(type);
        box.clearCalls();
        EXPECT_EQ(invokeUBEscanner(type), 0) << box.trace();
        const auto calls = box.calls();
        ASSERT_EQ(calls.size(), 1u);
        Argv argv = expected[type];
        argv[0] = box.bin() + "/" + argv[0];
        EXPECT_EQ(calls[0].argv, argv);
        EXPECT_EQ(calls[0].cwd, box.bin());
        EXPECT_EQ(calls[0].libraryPath, box.bin());
    }
    // The traced command line quotes every path, as an administrator would type it.
    EXPECT_NE(box.trace().find("executing UBE scanner process: command = \"" + box.bin() + "/ubehw\" -zip  -c \"" +
                               d + "/qam_hw_config_default.xml\" -o \"" + s + "/qam_hw_output.gz\""),
              std::string::npos);
    EXPECT_EQ(getAgentStatus(), 0);
}

// The warnings file is asked for only while the inventory trace is at DEBUG_MAX.
TEST(ScannerRun, WarningsFileOnlyAtTheMostDetailedTrace) {
    for (const char* level : {"MIN", "MID", "MAX"}) {
        SCOPED_TRACE(level);
        ScanSandbox box({.traceLevel = level});
        provideEverything(box);
        ASSERT_EQ(invokeUBEscanner(ZOR_SCAN_LOCAL_SW), 0);
        const Argv argv = box.calls().at(0).argv;
        const bool asked = std::find(argv.begin(), argv.end(), "-e") != argv.end();
        EXPECT_EQ(asked, std::string(level) == "MAX");
    }
}

// Exit code and type against the status word: what each outcome clears and
// sets, and what it answers.
TEST(ScannerRun, OutcomeAndStatusFlags) {
    struct Case {
        int type;
        const char* exitRule;    // UBE_STANDIN_EXIT
        const char* signalRule;  // UBE_STANDIN_SIGNAL
        int preset;
        int result;
        int status;
        const char* text;
    };
    const int p = kAllScannerFlags & ~ERR_CATALOG_CORRUPTED;
    const Case cases[] = {
        {0, nullptr, nullptr, p, 0, p & ~0xc0, "UBE scanner execution successful - status =0"},
        {0, "ubehw=2", nullptr, p, -1, (p & ~0xc0) | 0x80, "UBE scanner: HW scan configuration file corrupted ("},
        {1, "ubehw=2", nullptr, p, -1, (p & ~0x30) | 0x20, "UBE scanner: Full HW scan configuration file corrupted"},
        {2, "ubesw=2", nullptr, p, -1, (p & ~0xe000) | 0x8000, "UBE scanner: Local SW scan configuration file"},
        {3, "ubesw=3", nullptr, p, -1, (p & ~0x1800) | 0x4000, "UBE scanner: Catalog corrupted."},
        {0, "ubehw=3", nullptr, p, -1, (p & ~0xc0) | 0x4000, "UBE scanner: Catalog corrupted."},
        {2, nullptr, nullptr, p | ERR_CATALOG_CORRUPTED, 0, p & ~0xe000, "UBE scanner execution successful"},
        {0, "ubehw=9", nullptr, p, -1, (p & ~0xc0) | 0x40, "UBE scanner: HW scan: timeout occured."},
        {3, "ubesw=9", nullptr, p, -1, (p & ~0x1800) | 0x800, "UBE scanner: Remote SW scan: timeout occured."},
        {1, "ubehw=7", nullptr, p, -1, (p & ~0x30) | 0x10, "UBE scanner: Full HW scan: failed."},
        {0, "ubehw=51", nullptr, p, -1, (p & ~0xc0) | 0x40, "UBE scanner: HW scan: failed."},
        {5, "ubeuse:snapshot=51", nullptr, p, -1, p & ~0x200, "UBE cache was reset. Forcing use setup..."},
        {6, "ubeuse:report=51", nullptr, p, -1, p & ~0x100, "UBE cache was reset. Forcing use setup..."},
        {5, "ubeuse:snapshot=7", nullptr, p, -1, p, "UBE scanner: Use scan in snapshot mode: failed."},
        {6, "ubeuse:report=2", nullptr, p, -1, p & ~0x100, "UBE scanner: execution failed with return code 2."},
        {4, "ubeuse:setup=9", nullptr, p, -1, p, "UBE scanner: Use scan in setup mode: timeout occured."},
        // Killed by a signal: the scan's outcome is unknown, no flag is set.
        {0, nullptr, "ubehw=9", p, -1, p & ~0xc0, "UBE scanner: execution failed with return code 0."},
        {2, nullptr, "ubesw=15", p, -1, p & ~0xe000, "UBE scanner: execution failed with return code 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.exitRule ? c.exitRule : "") + (c.signalRule ? c.signalRule : ""));
        ScanSandbox box;
        provideEverything(box);
        setParam(AGENT_CACHE_USE_SCAN_PERFORMED, 2);
        setStatus(c.preset);
        box.setEnv("UBE_STANDIN_EXIT", c.exitRule ? std::optional<std::string>(c.exitRule) : std::nullopt);
        box.setEnv("UBE_STANDIN_SIGNAL", c.signalRule ? std::optional<std::string>(c.signalRule) : std::nullopt);
        EXPECT_EQ(invokeUBEscanner(c.type), c.result);
        EXPECT_EQ(getAgentStatus(), c.status) << std::hex << getAgentStatus();
        EXPECT_EQ(param(AGENT_CACHE_AGENT_STATUS), c.status);
        EXPECT_NE(box.trace().find(c.text), std::string::npos) << box.trace();
        const bool reset = std::string(c.text).find("Forcing use setup") != std::string::npos;
        EXPECT_EQ(param(AGENT_CACHE_USE_SCAN_PERFORMED), reset ? 0 : 2);
    }
}

// A usage set-up whose configuration the scanner finds corrupt loses that
// file; the flag is the set-up's own.
TEST(ScannerRun, CorruptUsageConfigurationIsRemoved) {
    ScanSandbox box;
    provideEverything(box);
    const std::string config = box.scanner() + "/qam_use_config_2.0.xml";
    box.setEnv("UBE_STANDIN_EXIT", "ubeuse:setup=2");
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_USE_SETUP), -1);
    EXPECT_EQ(getAgentStatus(), ERR_USE_SETUP_FAILED);
    EXPECT_FALSE(qamtest::exists(config));
}

// No program to run (missing, a link, writable by others): nothing runs and
// the status word stays as it was.
TEST(ScannerRun, UntrustedOrMissingProgramIsNotRun) {
    const struct {
        const char* what;
        void (*spoil)(const std::string& program);
    } cases[] = {
        {"missing", [](const std::string& p) { std::filesystem::remove(p); }},
        {"group-writable", [](const std::string& p) { ::chmod(p.c_str(), 0775); }},
        {"a link", [](const std::string& p) {
             std::filesystem::rename(p, p + ".real");
             std::filesystem::create_symlink(p + ".real", p);
         }},
        {"a directory", [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSandbox box;
        setStatus(ERR_HW_SCAN_FAILED);
        c.spoil(box.bin() + "/ubehw");
        EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_HW), -1);
        EXPECT_TRUE(box.calls().empty());
        EXPECT_EQ(getAgentStatus(), ERR_HW_SCAN_FAILED);
        EXPECT_NE(box.trace().find("Error - scanner path could not be determined or scanner does not exist"),
                  std::string::npos);
    }
    // No scanner registered at all.
    ScanSandbox box;
    UBEcfgDir[0] = '\0';
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_HW), -1);
    EXPECT_TRUE(box.calls().empty());
}

// Which configuration file a type runs with, and what a missing one does.
TEST(ScannerRun, ConfigurationFallback) {
    ScanSandbox box;
    char path[ZOR_SCAN_PATH_SIZE];

    // A recorded hardware version whose file is missing falls back to the
    // default configuration and records version 0.
    setParam(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 7);
    EXPECT_EQ(getConfigFilePath(ZOR_SCAN_HW, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), box.scannerDefault() + "/qam_hw_config_default.xml");
    EXPECT_EQ(param(AGENT_CACHE_HW_SCAN_CONFIG_VERSION), 0);
    EXPECT_NE(box.trace().find("ERROR config file " + box.scanner() + "/qam_hw_config_7.0.xml does not exist on disk!"),
              std::string::npos);

    // A recorded version that exists is used.
    const std::string v5 = box.writeConfig(ZOR_SCAN_FULL_HW, 5);
    setParam(AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, 5);
    EXPECT_EQ(getConfigFilePath(ZOR_SCAN_FULL_HW, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), v5);

    // Without the default, a hardware scan has nothing to run with.
    std::filesystem::remove(box.scannerDefault() + "/qam_hw_config_default.xml");
    EXPECT_EQ(getConfigFilePath(ZOR_SCAN_HW, path, sizeof path), -1);

    // A software scan without configuration is skipped, without a flag.
    setStatus(0);
    EXPECT_EQ(getConfigFilePath(ZOR_SCAN_LOCAL_SW, path, sizeof path), 1);
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_LOCAL_SW), 1);
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_REMOTE_SW), 1);
    EXPECT_TRUE(box.calls().empty());
    EXPECT_EQ(getAgentStatus(), 0);

    // A usage set-up's missing version is reset and fails.
    setParam(AGENT_CACHE_USE_SIGNATURES_VERSION, 3);
    EXPECT_EQ(getConfigFilePath(ZOR_SCAN_USE_SETUP, path, sizeof path), -1);
    EXPECT_EQ(param(AGENT_CACHE_USE_SIGNATURES_VERSION), 0);

    // Types without configuration are refused.
    for (int type : {5, 6, 7, -1}) EXPECT_EQ(getConfigFilePath(type, path, sizeof path), -1);
    EXPECT_NE(box.trace().find("ERROR - scan_type has not supported value: 7"), std::string::npos);
}

// The catalogue lists, byte for byte: every minor of the major version from
// the newest down; a gap lowers the recorded version, the other platforms
// are still listed and the run is refused.
TEST(ScannerRun, CatalogueLists) {
    ScanSandbox box;
    const std::string s = box.scanner();
    for (int minor = 0; minor <= 2; ++minor) box.writeCatalog("Solaris", 1, minor);
    setParam(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 1);
    setParam(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 2);
    ASSERT_EQ(createFileWithCatalogPaths(ZOR_SCAN_LOCAL_SW), 0);
    EXPECT_EQ(qamtest::readFile(s + "/catalog_files.txt"),
              s + "/Solaris/catalog_1.2.zip\n" + s + "/Solaris/catalog_1.1.zip\n" + s + "/Solaris/catalog_1.0.zip\n");

    box.writeCatalog("Linux", 2, 0);
    setParam(AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX, 2);
    box.writeCatalog("HPUX", 3, 0);  // 3.1 is missing
    setParam(AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX, 3);
    setParam(AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX, 1);
    box.writeCatalog("Qorix", 4, 0);
    setParam(AGENT_CACHE_CATALOG_MAJOR_VERSION_QORIX, 4);
    EXPECT_EQ(createFileWithCatalogPaths(ZOR_SCAN_REMOTE_SW), -1);
    EXPECT_EQ(qamtest::readFile(s + "/remote_catalog_files.txt"),
              s + "/Linux/catalog_2.0.zip\n" + s + "/Qorix/catalog_4.0.zip\n" + s + "/Solaris/catalog_1.2.zip\n" + s +
                  "/Solaris/catalog_1.1.zip\n" + s + "/Solaris/catalog_1.0.zip\n");
    EXPECT_EQ(param(AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX), 0);
    EXPECT_EQ(param(AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX), 3);
    // The lowered version is on disk, for the next parameter processing.
    EXPECT_NE(qamtest::readFile(box.cache() + "/agent.properties").find("catalogMinorVersionHPUX=0\n"),
              std::string::npos);

    // The base file itself missing forgets the platform's catalogue.
    std::filesystem::remove(s + "/Linux/catalog_2.0.zip");
    setParam(AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX, 0);
    EXPECT_EQ(createFileWithCatalogPaths(ZOR_SCAN_REMOTE_SW), -1);
    EXPECT_EQ(param(AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX), 0);
    EXPECT_EQ(param(AGENT_CACHE_CATALOG_MINOR_VERSION_LINUX), 0);

    // A platform without a catalogue ends the list, and the scan does not run.
    EXPECT_EQ(createFileWithCatalogPaths(ZOR_SCAN_REMOTE_SW), -1);
    EXPECT_EQ(qamtest::readFile(s + "/remote_catalog_files.txt"), "");
    box.writeConfig(ZOR_SCAN_REMOTE_SW, 1);
    setParam(AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, 1);
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_REMOTE_SW), -1);
    EXPECT_TRUE(box.calls().empty());
}

// The platform table and the catalogue paths.
TEST(ScannerRun, PlatformTable) {
    ScanSandbox box;
    const struct {
        const char* name;
        int major, minor, hash;
        const char* directory;
    } rows[] = {{"Windows", 111, 112, 113, "Windows"}, {"Solaris", 114, 115, 116, "Solaris"},
                {"Qorix", 117, 118, 119, "Qorix"},     {"HPUX", 120, 121, 122, "HPUX"},
                {"Narwe", 123, 124, 125, "Vemko"},     {"Linux", 126, 127, 128, "Linux"}};
    for (const auto& r : rows) {
        EXPECT_EQ(getCatalogMajorVersionCacheID(r.name), r.major);
        EXPECT_EQ(getCatalogMinorVersionCacheID(r.name), r.minor);
        EXPECT_EQ(getCatalogHashCacheID(r.name), r.hash);
        char path[ZOR_SCAN_PATH_SIZE];
        ASSERT_EQ(createCatalogFilePath(r.name, 12345678901LL, 3, path, sizeof path), 0);
        EXPECT_EQ(std::string(path), box.scanner() + "/" + r.directory + "/catalog_12345678901.3.zip");
    }
    for (const char* other : {"Vemko", "solaris", ""}) EXPECT_EQ(getCatalogMajorVersionCacheID(other), -1);
    char small[16];
    EXPECT_EQ(createCatalogFilePath("Solaris", 1, 0, small, sizeof small), -1);
}

// The scanner found through its registry file, as the service start reads
// it: lines with a "#" anywhere are ignored, the first home counts.
TEST(ScannerRun, RegisteredInTheRegistryFile) {
    ScanSandbox box;
    UBEcfgDir[0] = '\0';
    qamtest::writeFile(box.root() / "/etc/ube/ube.ini",
                       "UBE_HomeDirectory = /nowhere # an old home\n"
                       "UBE_Version = 2.7.0.2030\n"
                       "UBE_HomeDirectory = " + box.home() + "\n"
                       "UBE_HomeDirectory = /second\n");
    ASSERT_EQ(initUBEinfo(), 0);
    EXPECT_EQ(std::string(UBEcfgDir), box.bin());
    EXPECT_EQ(invokeUBEscanner(ZOR_SCAN_HW), 0);
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0].argv.at(0), box.bin() + "/ubehw");
    EXPECT_EQ(box.calls()[0].cwd, box.bin());
}

// The registry file's name, and what a buffer too small does with it.
TEST(ScannerRun, RegistryFileName) {
    qamtest::QamRoot root;
    char buf[1024];
    EXPECT_EQ(getUBEIni(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), root / "/etc/ube/ube.ini");
    char small[8];
    EXPECT_EQ(getUBEIni(small, sizeof small), 0);
    EXPECT_EQ(std::string(small), (root / "/etc/ube/ube.ini").substr(0, 7));
    EXPECT_EQ(getUBEIni(nullptr, 10), 0);
}

}  // namespace
