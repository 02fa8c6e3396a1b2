/*
 * Builds a throwaway installation tree, fills it with inputs for qamconf and runs the built tool
 * against it in one of three ways. The constructor lays out the tree; a test then adds a response
 * file, an old configuration or stub exit codes before it starts a run. Every run passes the same
 * record path in the environment, so the calls of the stubs can be read back afterwards. The runs
 * differ in privilege and isolation: directly, as an unprivileged user mapped to root, or inside a
 * private mount namespace.
 */
#include "qamconf_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace qamconftest {

namespace fs = std::filesystem;

// The key is the message row, not the number in the text: row 14 carries VIVAR010I and row 61
// carries VIVAR056E. Some texts end in a newline and others do not, which matters to an exact
// comparison.
const std::map<int, std::string> kRowText = {
    {4, "VIVAR004E - The agent cannot be stopped.\n"},
    {14, "VIVAR010I The command has successfully executed.\n"},
    {22, "VIVAR017E An error occurred creating the agent service.\n"},
    {27, "VIVAR023E An error occurred loading the agent configuration file: qamagent.ini.\n"},
    {61, "VIVAR056E The value that you specified for the parameter is not valid."},
    {74, "VIVAR069E The agent configuration file, qamagent.ini, could not be written to the temporary installation "
         "directory."},
    {75, "VIVAR070E Copying of the agent file from the temporary installation directory to the destination directory "
         "has failed."},
    {77, "VIVAR072E The agent failed to start for one of the following reasons:\n-An invalid character was specified "
         "for the organization or scan group name.\n-Inconsistent hardware capacity values were discovered or "
         "specified during startup.\n-The agent binary is not present on disk or can not be launched.\nFor additional "
         "reasons for start failures see Agent operation."},
    {79, "VIVAR074E Agent installation failed because you do not have sufficient privileges to install the agent."},
    {81, "VIVAR076E Writing the agent signature file to the agent installation folder has failed. Check the agent "
         "installation folder and ensure that:\n-You have write access to the folder.\n-Files are unlocked.\n-There "
         "is sufficient space on the disk."},
    {90, "VIVAR085E An error occurred while parsing agent installation parameters."},
    {104, "VIVAR099E Installing of the Ube Scanner Suite (Ube) infrastructure element QPK has failed."},
};

// mode indexes the version table unchecked, so it must be 0 to 9.
std::string oldIniText(int mode, const std::string& installDir, const std::string& dataDir) {
    static const char* const kVersionOfMode[] = {"7.2.2.27", "2.2.1.0", "7.1.0.0", "7.2.0.0", "7.2.1.0",
                                                 "7.2.2.0",  "7.2.2.1", "7.2.2.12", "7.2.2.2", "7.2.2.21"};
    const bool hasDataDir = mode == 0 || mode >= 6;
    const bool hasDivision = mode == 1 || mode == 2;
    std::ostringstream s;
    s << "# written by hand, and lost on the upgrade\n";
    s << "agent_version = " << kVersionOfMode[mode] << "\n";
    s << "agentid = 1234567890123\n";
    // A file names either a division or a scan group, never both; modes 1 and 2 have the division.
    if (hasDivision)
        s << "division = OLDDIVISION\n";
    else
        s << "scan_group = OLDGROUP\n";
    s << "organization = OLDORG\nserver = old.example.com\nport = 9000\npath = /old/service\n";
    // Mode 1 alone has security level 2, and it also lacks the client authentication port below.
    s << "security_level = " << (mode == 1 ? 2 : 1) << "\nsecure_port = 9001\n";
    if (mode != 1) s << "client_auth_secure_port = 9002\n";
    s << "fips_enabled = y\nuse_proxy = y\nproxy = proxy.example.com\nproxy_port = 8080\n";
    s << "trace_level = MAX\ntrace_size = 2000000\ntrace_files = 5\nmsglog_size = 3000000\nmsglog_files = 3\n";
    s << "agent_base_dir = " << installDir << "\n";
    if (hasDataDir) s << "agent_base_data_dir = " << dataDir << "\n";
    s << "zelvan_common_dir = /old/common\nagent_temp_dir = /old/tmp/\n";
    s << "scan_exclude_dirs = /proc;/sys;\nassume_auto_fs = remote\n";
    s << "userdata1 = first\nuserdata2 = second\nuserdata3 = third\n";
    if (mode == 0) s << "dsd_enabled = y\n";
    return s.str();
}

// Finds out by trying: a tmpfs is mounted on a temporary directory in a new mount namespace, and
// any nonzero exit means no. The mount vanishes with the namespace. The static makes the probe run
// once per process.
bool canMount() {
    static const bool able = [] {
        qamtest::TempTree tree;
        return qamtest::run({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                             "mount -t tmpfs -o size=64k qamtest \"$1\"", "sh", tree.path()})
                   .exitCode == 0;
    }();
    return able;
}

// install and record are derived from root, so root has to stay declared before them in the class.
Sandbox::Sandbox() : install(root.path() + "/opt/qam/"), record(root.path() + "/calls.record") {
    for (const char* dir : {"/etc/init.d", "/etc/rc0.d", "/etc/rc1.d", "/etc/rc2.d"}) root.tree().mkdirs(dir);
    qamtest::installRecordingStub(install + "qamagent");
    fs::create_directories(install + "utilities/ube");
    // The real scanner installer goes in here; stubUbesetup later overwrites it for tests that
    // only need its calls. copy_file creates no parent directories, hence the call before it.
    fs::copy_file(QAM_UBESETUP, install + "utilities/ube/ubesetup");
    fs::copy_file(QAM_UBE_PACKAGE, install + "utilities/ube/ube.qpk");
    qamtest::writeFile(install + "utilities/default/qamlog.properties",
                       qamtest::readFile(std::string(QAM_SOURCE_DIR) + "/agent/install/utilities/default/qamlog.properties"));
    qamtest::writeFile(install + "utilities/default/cert.arm", "-----BEGIN CERTIFICATE-----\nserver\n", 0644);
    fs::create_directories(install + "keydb/private");
}

qamtest::RunResult Sandbox::run(const std::vector<std::string>& args, qamtest::RunOptions options) const {
    std::vector<std::string> argv = {QAM_QAMCONF};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace keeps an entry that is already there, so a caller's own setting for either variable
    // wins over these defaults.
    options.env.emplace("QAM_STUB_RECORD", record);
    options.env.emplace("NEP_RESPONSE_FILE_PATH", std::nullopt);
    return qamtest::run(argv, options);
}

qamtest::RunResult Sandbox::runConfined(const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    // A root caller first drops to user 65534, so that the root identity gained from unshare has
    // no more rights outside than that user. Any other caller is already unprivileged and goes
    // straight to unshare.
    if (::geteuid() == 0) {
        // The sandbox becomes nobody's, and only the sandbox.
        qamtest::RunResult chown = qamtest::run({"/bin/chown", "-R", "65534:65534", root.path()});
        EXPECT_EQ(chown.exitCode, 0) << chown.err;
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // -r maps the current user to uid 0 in a new user namespace; it must follow setpriv, or the
    // real root would be the one mapped.
    argv.insert(argv.end(), {"/usr/bin/unshare", "-r", "--", QAM_QAMCONF});
    argv.insert(argv.end(), args.begin(), args.end());
    qamtest::RunOptions options;
    options.env.emplace("QAM_STUB_RECORD", record);
    options.env.emplace("NEP_RESPONSE_FILE_PATH", std::nullopt);
    options.cwd = root.path();
    return qamtest::run(argv, options);
}

// The setup runs after the shift, so it finds the two paths in the shell variables sandbox and
// keep, while "$@" is already the qamconf command line. Under set -e a failed setup ends the
// script before qamconf starts. set +e then lets a failing qamconf reach the copy, and its exit
// code, saved in rc, is what the caller gets. The copy has to be made in here because the mounts
// are gone once the shell exits; an empty keep skips it.
qamtest::RunResult Sandbox::runInMountNamespace(const std::string& shellSetup, const std::string& keep,
                                                const std::vector<std::string>& args) const {
    const std::string script = "set -e\nsandbox=$1; keep=$2; shift 2\n" + shellSetup +
                               "\nset +e\n\"$@\"\nrc=$?\n"
                               "if [ -n \"$keep\" ]; then mkdir -p \"$keep.after\"; cp -a \"$keep\"/. \"$keep.after\"/; fi\n"
                               "exit $rc\n";
    // The "sh" after the script fills $0, which makes the sandbox path $1.
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                                     script, "sh", root.path(), keep, QAM_QAMCONF};
    argv.insert(argv.end(), args.begin(), args.end());
    qamtest::RunOptions options;
    options.env.emplace("QAM_STUB_RECORD", record);
    options.env.emplace("NEP_RESPONSE_FILE_PATH", std::nullopt);
    return qamtest::run(argv, options);
}

std::string Sandbox::response(const std::string& text) const { return root.tree().write("response.txt", text, 0600); }

void Sandbox::oldIni(const std::string& text) const { qamtest::writeFile(at("/etc/qamagent.ini"), text, 0644); }

// The codes lie beside the agent stub, apart from those of the scanner installer stub, so the two
// can be set independently.
void Sandbox::agentCodes(const std::string& lines) const { qamtest::writeFile(install + "stub.codes", lines); }

void Sandbox::stubUbesetup(const std::string& codes) const {
    qamtest::installRecordingStub(install + "utilities/ube/ubesetup");
    qamtest::writeFile(install + "utilities/ube/stub.codes", codes);
}

}  // namespace qamconftest
