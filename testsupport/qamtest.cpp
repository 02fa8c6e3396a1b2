/*
 * Gives tests a throwaway directory tree, a child program run to completion with its output
 * captured, and small file helpers. The tree writes through the same helper that tests call
 * directly, and the logging setup builds on the tree in turn. Running a program relies on the
 * spawn function for the process group, then moves all three streams in one poll loop under a
 * single deadline before it reaps the child. Setup failures are mostly thrown as exceptions, while
 * a child's own failure is reported in the returned result.
 */
#include "qamtest.h"

#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qamtest {

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qamtest.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it gets a writable, null-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempTree::~TempTree() {
    std::error_code ec;
    // Make every directory writable again first so a test that removed write
    // bits cannot leave its tree behind; remove_all does not follow links.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, hence the second test: chmod on a link would change a
        // directory outside the tree. The mode is set before the iterator steps on and opens the
        // directory.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    // The error code form does not throw for file system errors, which matters in a destructor.
    fs::remove_all(path_, ec);
}

std::string TempTree::write(const std::string& rel, const std::string& bytes, unsigned mode) const {
    std::string p = *this / rel;
    writeFile(p, bytes, mode);
    return p;
}

std::string TempTree::mkdirs(const std::string& rel, unsigned mode) const {
    std::string p = *this / rel;
    // Parents made here get default modes; the mode argument is applied to the last directory
    // alone, by a chmod that the umask does not reduce.
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
}

// tree_ is declared before root_, so the directory exists before the variable names it, and on
// destruction the variable is restored before the directory is removed.
QamRoot::QamRoot() : root_("QAM_ROOT", tree_.path()) {}

QamRoot::~QamRoot() = default;

namespace {

// Does a single read, meant for a descriptor that poll has just reported, so it takes at most
// 65536 bytes and leaves the rest for the next pass. An interrupted read keeps the stream open;
// end of file or another error closes it for the caller's loop.
void drainInto(int fd, std::string& sink, bool& open) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) sink.append(buf, size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
    RunResult r;
    if (argv.empty()) throw std::invalid_argument("run: empty argv");

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    pid_t pid = spawnInOwnGroup(argv, mergedEnvironment(opts.env), opts.cwd, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    // Feed standard input and collect both outputs together so no pipe fills up.
    size_t fed = 0;
    int inFd = in[1];
    // With no input the pipe is closed at once, so a child that reads its standard input sees the
    // end instead of waiting.
    if (opts.input.empty()) { ::close(inFd); inFd = -1; }
    bool outOpen = true, errOpen = true;
    const int64_t deadline = monotonicMs() + int64_t(opts.timeoutSeconds) * 1000;
    ::signal(SIGPIPE, SIG_IGN);
    // The loop ends when both outputs are closed, not when the child exits: a descendant that
    // still holds one of them keeps it going up to the deadline.
    while (outOpen || errOpen) {
        pollfd pfd[3];
        int n = 0;
        int iOut = -1, iErr = -1, iIn = -1;
        if (outOpen) { pfd[n] = {out[0], POLLIN, 0}; iOut = n++; }
        if (errOpen) { pfd[n] = {err[0], POLLIN, 0}; iErr = n++; }
        if (inFd >= 0) { pfd[n] = {inFd, POLLOUT, 0}; iIn = n++; }
        int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        int rc = ::poll(pfd, nfds_t(n), int(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        // Any event counts, not just POLLIN, because a hang-up without data must still lead to the
        // read that finds the end of file.
        if (iOut >= 0 && pfd[iOut].revents) drainInto(out[0], r.out, outOpen);
        if (iErr >= 0 && pfd[iErr].revents) drainInto(err[0], r.err, errOpen);
        if (iIn >= 0 && pfd[iIn].revents) {
            ssize_t w = ::write(inFd, opts.input.data() + fed, opts.input.size() - fed);
            if (w > 0) fed += size_t(w);
            // A child that stopped reading makes the write fail; counting all input as fed closes
            // the pipe below, and output is still collected.
            if (w < 0 && errno != EINTR && errno != EAGAIN) fed = opts.input.size();
            if (fed == opts.input.size()) { ::close(inFd); inFd = -1; }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Anything the child left in its process group goes with it.
    ::kill(-pid, SIGKILL);
    // The field that does not apply keeps its default: exit 3 gives exitCode 3 and termSignal 0,
    // while death by SIGTERM leaves exitCode at -1.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
    return r;
}

// The limit is set in the forked child, so the calling process keeps its own. Ending with _exit
// skips the exit handlers and static destructors inherited from the parent.
int inChildWithFileSizeLimit(size_t bytes, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& p, const std::string& bytes, unsigned mode) {
    fs::create_directories(fs::path(p).parent_path());
    // The umask cuts this mode and an existing file ignores it, so fchmod sets the exact mode
    // after the content is written.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + p);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ::close(fd); throw std::runtime_error("short write " + p); }
        done += size_t(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string traceLogProperties(const std::string& traceFile, const std::string& errorFile) {
    std::string text =
        "agentLogger.className = dmr_pdlogger\n"
        "agentLogger.level = DEBUG_MAX\n"
        "agentLogger.agentTraceLogger.listenerNames = trace\n"
        "trace.className = dmr_filehandler\n"
        "trace.fileName = " + traceFile + "\n"
        "trace.formatterName = fmt\n"
        "fmt.className = dmr_zeltraceformatter\n";
    // The error listener reuses the formatter defined above, so both files get the same line
    // layout.
    if (!errorFile.empty())
        text += "agentLogger.agentTraceErrorLogger.listenerNames = errs\n"
                "errs.className = dmr_filehandler\n"
                "errs.fileName = " + errorFile + "\n"
                "errs.formatterName = fmt\n";
    return text;
}

std::string installLogProperties(const QamRoot& root, const std::string& installDir) {
    const std::string source = std::string(QAM_SOURCE_DIR) + "/agent/install/utilities/default/qamlog.properties";
    // Leading slashes are stripped to make the name relative to the tree: /opt/qam becomes
    // opt/qam/utilities/default/qamlog.properties.
    const std::string installed = root.tree().write(installDir.substr(installDir.find_first_not_of('/')) +
                                                        "/utilities/default/qamlog.properties",
                                                    readFile(source), 0644);
    root.tree().mkdirs("etc");
    const std::string link = root / "/etc/qamlog.properties";
    std::error_code ec;
    // A link from an earlier call would make create_symlink fail. The result of the removal is not
    // looked at, since the next call sets ec again.
    fs::remove(link, ec);
    fs::create_symlink(installed, link, ec);
    if (ec) throw std::runtime_error("cannot link " + link + ": " + ec.message());
    return link;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file sets the fail bit of ss here, but the returned string is still correctly
    // empty.
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

}  // namespace qamtest
