#include "agent/common/scan/tests/scan_sandbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agent/cache/cache.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/net/services.h"
#include "agent/net/toolkit/crypto_context.h"

namespace fs = std::filesystem;

namespace scantest {

namespace {

// The strict comparison leaves room for the terminating zero. ASSERT_LT returns from this function
// only: a path that is too long leaves the global unchanged and marks the test failed, but the
// caller goes on.
void setDir(char* global, const std::string& value) {
    ASSERT_LT(value.size(), ZOR_DIR_SIZE) << value;
    std::strcpy(global, value.c_str());
}

void clearDirs() {
    for (char* g : {baseDir, baseDataDir, confDir, tempDir, cacheDir, keyDir, scannerDir, scannerDefaultDir, uploadDir,
                    UBEcfgDir})
        g[0] = '\0';
}

}  // namespace

// reaper_ is the last member declared, so it listens before the body starts the child-process
// layer and is still there while the destructor body shuts that layer down.
ScanSandbox::ScanSandbox(const ScanSandboxOptions& options)
    : options_(options), reaper_([] { zor_child_exited(); }) {
    const auto& tree = root_.tree();
    for (const char* d : {"scanner", "scanner_default", "upload", "cache", "keydb/private", "tmp"})
        fs::create_directories(data() + "/" + d);
    fs::create_directories(etc());
    fs::create_directories(bin());
    fs::create_directories(home() + "/cache_data");
    fs::create_directories(root_ / "/calls");
    const std::string built = std::string(QAM_BUILD_DIR) + "/standins/ube";
    for (const char* p : {"ubehw", "ubesw", "ubeuse", "ubefs", "ubecfg"}) {
        const std::string target = bin() + "/" + p;
        // The programs are copies, so a test may delete, replace or chmod them. The mode is set
        // explicitly because a group-writable program is refused by the scanner run.
        fs::copy_file(built + "/bin/" + p, target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
    }
    // Only the hardware scans get a default configuration here; a test of a software scan or usage
    // set-up has to call writeConfig first.
    for (const char* f : {"qam_hw_config_default.xml", "qam_fullhw_config_default.xml"})
        fs::copy_file(built + "/scanner_default/" + f, scannerDefault() + "/" + f);

    setDir(baseDir, root_ / "/opt/qam");
    setDir(baseDataDir, data());
    setDir(confDir, etc());
    setDir(tempDir, data() + "/tmp");
    setDir(cacheDir, cache());
    setDir(keyDir, data() + "/keydb/");
    setDir(scannerDir, scanner());
    setDir(scannerDefaultDir, scannerDefault());
    setDir(uploadDir, upload());
    setDir(UBEcfgDir, bin());

    setEnv("UBE_STANDIN_RECORD_DIR", root_ / "/calls");
    setEnv("UBE_STANDIN_DPKG_STATUS",
           tree.write("dpkg-status", "Package: qam-test\nStatus: install ok installed\nVersion: 1.0\n"
                                     "Architecture: all\n\n"));
    for (const char* v : {"UBE_STANDIN_EXIT", "UBE_STANDIN_SIGNAL", "UBE_STANDIN_SLOW", "UBE_STANDIN_LOG"})
        setEnv(v, std::nullopt);

    std::string props = qamtest::traceLogProperties(root_ / "/trace.log", root_ / "/errors.log");
    const std::string fullLevel = "agentLogger.level = DEBUG_MAX";
    // With traceLevel "MIN" the line becomes "agentLogger.level = DEBUG_MIN". If the text is not
    // in the properties, find returns npos and replace throws std::out_of_range.
    props.replace(props.find(fullLevel), fullLevel.size(), "agentLogger.level = DEBUG_" + options.traceLevel);
    const std::string propsFile = tree.write("qamlog.properties", props);
    // Success is 1 here, while the other start-up calls that are checked return 0.
    if (DmrOpenToolkit(propsFile.c_str()) != 1) throw std::runtime_error("the logging toolkit does not open");
    assignAgentComponentHandlers();

    if (createCache() != 0) throw std::runtime_error("the caches cannot be created in " + cache());
    initAgentStatus();
    if (zor_system_init() != 0) throw std::runtime_error("the child-process layer does not start");
    // The digests of the results go through the crypto library, as in the daemon.
    if (initZorRSAContext(QAM_BUILD_DIR "/brelok", 0) != 0) throw std::runtime_error("no crypto context");
}

// Logging closes after the layers that were started on top of it, and the directory buffers are
// emptied only when those layers are down.
ScanSandbox::~ScanSandbox() {
    disposeZorRSAContext();
    zor_system_shutdown();
    deleteCache();
    releaseAgentComponentHandlers();
    DmrCloseToolkit();
    clearDirs();
    for (const auto& [name, value] : savedEnv_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// A trace file that does not exist yet reads as an empty string, so tests can search the result
// without checking first.
std::string ScanSandbox::trace() const {
    return qamtest::exists(root_ / "/trace.log") ? qamtest::readFile(root_ / "/trace.log") : "";
}

std::string ScanSandbox::errors() const {
    return qamtest::exists(root_ / "/errors.log") ? qamtest::readFile(root_ / "/errors.log") : "";
}

std::vector<ScannerCall> ScanSandbox::calls() const {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const auto& e : fs::directory_iterator(root_ / "/calls")) files.emplace_back(e.last_write_time(), e.path());
    // Pairs compare by last write time first; the path decides between files with equal times.
    std::sort(files.begin(), files.end());
    std::vector<ScannerCall> out;
    for (const auto& [time, path] : files) {
        ScannerCall call;
        std::istringstream lines(qamtest::readFile(path));
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 matches only at the start of the line, and substr skips
            // exactly the prefix: "argv=-zip" gives "-zip". Lines with another prefix are ignored,
            // and arguments keep their order in the file.
            if (line.rfind("cwd=", 0) == 0) call.cwd = line.substr(4);
            else if (line.rfind("LD_LIBRARY_PATH=", 0) == 0) call.libraryPath = line.substr(16);
            else if (line.rfind("argv=", 0) == 0) call.argv.push_back(line.substr(5));
        }
        out.push_back(call);
    }
    return out;
}

void ScanSandbox::clearCalls() const {
    for (const auto& e : fs::directory_iterator(root_ / "/calls")) fs::remove(e.path());
}

std::vector<std::string> ScanSandbox::uploadNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(upload())) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void ScanSandbox::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves the old value; a second call must not replace it with
    // the sandbox's own. The value is copied because setenv may invalidate the pointer from
    // getenv.
    if (!savedEnv_.count(name)) {
        const char* old = std::getenv(name.c_str());
        savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// Type 2 at version 3 gives qam_local_sw_config_3.0.xml in the scanner directory. Only the file is
// written: the test must also record the version in the agent cache for a scan to pick it up.
std::string ScanSandbox::writeConfig(int type, long version, const std::string& text) const {
    char prefix[ZOR_FILE_NAME_SIZE];
    if (getDownloadedFileName(type, prefix) != 0) throw std::runtime_error("no configuration of that type");
    const std::string path = version == 0 ? scannerDefault() + "/" + prefix + "default.xml"
                                          : scanner() + "/" + prefix + std::to_string(version) + ".0.xml";
    qamtest::writeFile(path, text);
    return path;
}

std::string ScanSandbox::writeCatalog(const std::string& directory, long major, long minor) const {
    const std::string path =
        scanner() + "/" + directory + "/catalog_" + std::to_string(major) + "." + std::to_string(minor) + ".zip";
    // The content is plain text, not a real archive, but it differs by directory and version.
    qamtest::writeFile(path, "catalogue " + directory + " " + std::to_string(major) + "." + std::to_string(minor));
    return path;
}

std::string md5sumOf(const std::string& path) {
    const qamtest::RunResult r = qamtest::run({"/usr/bin/md5sum", path});
    if (r.exitCode != 0 || r.out.size() < 32) throw std::runtime_error("md5sum failed on " + path);
    std::string digest = r.out.substr(0, 32);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

}  // namespace scantest
