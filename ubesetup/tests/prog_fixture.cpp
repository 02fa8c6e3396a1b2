/*
 * Runs the built installer inside a sandbox directory and turns what it leaves behind into values
 * that tests can compare. A test may first seed a registry with writeIni(), then calls ube() or
 * ok(), and afterwards looks at the captured output, at tree() and at controlCalls(). These share
 * the sandbox root and the control log, whose path is handed to the run through the environment
 * and which tree() skips. Nothing is reset between runs, so a later run in one test sees what
 * earlier ones left.
 */
#include "prog_fixture.h"

#include <filesystem>
#include <pwd.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace progtest {

// Compared byte for byte, including the blank line at the end, so it must change together with the
// installer's text. The extern declaration in the header gives this const external linkage.
const std::string kUsage =
    "Usage: ubesetup i|r|t <exploiterID> [-o <log file>] [-s <qpkblock_path>] [-d <target_dir>] [-f <fs_provider>] [-n] [-r]\n"
    "\n"
    "  i                 install/upgrade specified software package block\n"
    "  r                 remove UBE for specified exploiter\n"
    "  t                 display install info\n"
    "  <exploiterID>     name of exploiter that is installing/removing UBE\n"
    "  -s <qpkblock_path> full path of QPK file (required to install or upgrade)\n"
    "  -o <log file>     redirect output to a file\n"
    "  -d <target_dir>   directory where UBE must be installed\n"
    "  -f <fs_provider>  default provider for file system scanner\n"
    "  -n                does not add <exploiterID> to the UBE install registry\n"
    "  -r                enable single user mode\n"
    "  -p                private mode\n"
    "\n";

qamtest::RunResult UbeRun::ube(const std::vector<std::string>& args,
                               std::map<std::string, std::optional<std::string>> env) const {
    std::vector<std::string> argv{kUbesetup};
    argv.insert(argv.end(), args.begin(), args.end());
    qamtest::RunOptions opts;
    // emplace() does not replace an existing key, so a test that passes its own UBE_STANDIN_LOG
    // keeps it.
    env.emplace("UBE_STANDIN_LOG", controlLog);
    opts.env = std::move(env);
    opts.cwd = root.path();
    return qamtest::run(argv, opts);
}

qamtest::RunResult UbeRun::ok(const std::vector<std::string>& args,
                              std::map<std::string, std::optional<std::string>> env) const {
    auto r = ube(args, std::move(env));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
}

std::string UbeRun::userHome() const {
    // The user database is asked, not HOME; a user without an entry gets /root.
    const passwd* pw = ::getpwuid(::getuid());
    return root / (pw ? pw->pw_dir : "/root");
}

Tree UbeRun::tree() const {
    Tree t;
    // The iterator does not descend into linked directories, and lstat() below describes the link
    // itself.
    for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().string();
        if (p == controlLog) continue;
        struct stat st;
        ::lstat(p.c_str(), &st);
        // The mask keeps the sticky, setuid and setgid bits, so a shared directory shows as 01777.
        Node n{S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f', int(st.st_mode & 07777), ""};
        if (n.kind == 'f') n.content = slurp(p);
        if (n.kind == 'l') n.content = fs::read_symlink(p).string();
        // Keys keep their leading slash: "<root>/etc/ube" becomes "/etc/ube".
        t[p.substr(root.path().size())] = n;
    }
    return t;
}

std::vector<std::string> UbeRun::controlCalls() const {
    // No log file means that no control program was called.
    return qamtest::exists(controlLog) ? lines(slurp(controlLog)) : std::vector<std::string>{};
}

void UbeRun::writeIni(const std::string& version, const std::string& date, const std::string& exploiters,
                      const std::string& homeDir) const {
    // The caller supplies the colon that ends the exploiter list.
    root.tree().write("etc/ube/ube.ini", "UBE_Version = " + version + "\nUBE_BuildDate = " + date +
                                             "\nUBE_HomeDirectory = " + homeDir + "\nUBE_Exploiters = " +
                                             exploiters + "\nUBE_ConfigRootDirectory = " + homeDir + "\n");
}

std::string slurp(const std::string& path) {
    return qamtest::readFile(path);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace progtest
