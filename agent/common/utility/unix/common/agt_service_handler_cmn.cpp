/*
 * Builds the boot script as text, puts it in place, and wraps the calls that handle its links.
 * setAsService drives the work: it checks the name and directory, sets the program's mode, writes
 * what serviceScriptText returns and then calls makeLinks. The checks have to come first, because
 * the text builder quotes nothing and relies on them. zor_execute stands apart: it runs one shell
 * command through zor_system and reduces the outcome to 1 or 0.
 */
#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/unix/solaris/agt_service_handler.h"

namespace {

constexpr size_t kProgramPathMax = 127;  // installation directory and program name together
constexpr size_t kCommandMax = 511;
constexpr mode_t kScriptMode = 0700;

const std::string kHashLine(79, '#');

// The comment header; nothing reads it.
const char* const kHeaderComments[8] = {
    "# Boot-time service script of the agent.",
    "#",
    "# The boot sequence runs it with \"start\" in multi-user state and with",
    "# \"stop\" when the machine halts or goes to single-user state; \"reload\"",
    "# and \"capture\" pass their requests on to the running agent.",
    "#",
    "# Written by the agent's installation: changes are lost when it runs again.",
    "#",
};

// Accepts letters, digits and a few marks that mean nothing special to the shell, so the text
// needs no quoting: "/opt/x/" passes with slashAllowed, while a single blank, "$" or ";" refuses
// the whole text. Empty text is refused too.
bool isScriptSafe(std::string_view text, bool slashAllowed) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '+' || c == '-' || (slashAllowed && c == '/');
        if (!plain) return false;
    }
    return true;
}

// One option of the agent passed through, failing the script unless it answers 0.
void passThrough(std::string& s, const std::string& program, std::string_view name, const char* verb,
                 const char* title, const char* option) {
    // Opens a case arm, which the ";;" at the end of this function closes, so calls can follow one
    // another.
    s.append("'").append(verb).append("')\n");
    s.append("\t # ").append(name).append(" ").append(title).append(" Command\n");
    s.append("\t ").append(program).append(" ").append(option);
    if (std::strcmp(option, ZOR_SERVICE_START_OPTION) == 0) s.append(" 1>&0 2>&0");
    s.append("\n");
    s.append("\t if [ $? -ne 0 ] ; then\n\t\t exit 1\n\t fi\n\t ;;\n\n");
}

}  // namespace

namespace zor {

bool isServiceInstallDir(std::string_view installDir) {
    return !installDir.empty() && installDir.front() == '/' && isScriptSafe(installDir, true);
}

std::string serviceScriptText(std::string_view name, std::string_view installDir) {
    // Nothing is put between the two, so the directory must end in '/': "/opt/x/" and "b" give
    // "/opt/x/b".
    const std::string program = std::string(installDir) + std::string(name);
    std::string s;
    s.append("#!/bin/sh\n\n");
    s.append(kHashLine).append("\n");
    for (const char* comment : kHeaderComments) s.append(comment).append("\n");
    s.append(kHashLine).append("\n");
    writeScriptInitInfo(s);
    s.append("PATH=/usr:/usr/bin:/sbin:/usr/sbin:/bin:").append(installDir).append("; export PATH\n\n");
    // Without the program file the script ends with 1 before it looks at its arguments.
    s.append("[ -f ").append(program).append(" ] || exit 1\n\n");
    // "$*" joins all arguments into one word, so "start" matches its arm but "start now" falls
    // through to the usage text.
    s.append("case \"$*\" in\n");
    passThrough(s, program, name, "start", "Start", ZOR_SERVICE_START_OPTION);
    passThrough(s, program, name, "reload", "Reload", ZOR_SERVICE_RELOAD_OPTION);
    // Only processes running the installed program are the agent's: another
    // program of the same name is never waited for nor killed.
    const std::string ours = "for p in /proc/[0-9]*; do [ \"$p/exe\" -ef \"" + program + "\" ] && ";
    s.append("'stop')\n");
    s.append("\t # ").append(name).append(" Stop Command\n");
    s.append("\t ").append(program).append(" ").append(ZOR_SERVICE_STOP_OPTION).append("\n\n");
    s.append("\t # If ").append(name).append(" was not running exit now\n");
    // $? still holds the answer of the stop option, since blank and comment lines do not change
    // it; a command put between them would.
    s.append("\t if [ $? -eq ").append(std::to_string(ZOR_SERVICE_NOT_RUNNING)).append(" ] ; then\n");
    s.append("\t\t exit 1\n\t fi\n\n");
    s.append("\t # Wait until process(es) termination\n");
    s.append("\t i=\".\"\n");
    // i starts as one dot and gains one per 3-second sleep, so it reaches the eleven dots compared
    // here after 10 sleeps, or 30 seconds. If the processes go earlier, break leaves it shorter
    // and the kill below is skipped.
    s.append("\t while [ $i != \"...........\" ]\n");
    s.append("\t do\n");
    // The parentheses run the loop in a subshell, so exit 0 at the first match and exit 1 after
    // none end that subshell and not the script.
    s.append("\t\t ( ").append(ours).append("exit 0; done; exit 1 ) >/dev/null 2>&1\n");
    s.append("\t\t if [ $? -eq 0 ] ; then\n");
    s.append("\t\t\t sleep 3\n");
    s.append("\t\t\t i=${i}\".\"\n");
    s.append("\t\t else\n");
    s.append("\t\t\t break\n");
    s.append("\t\t fi\n");
    s.append("\t done\n\n");
    s.append("\t # If 30 seconds have elapsed kill process(es) brutally\n");
    s.append("\t if [ $i = \"...........\" ] ; then\n");
    // ${p#/proc/} cuts the prefix off the path: /proc/123 gives the process id 123.
    s.append("\t\t ").append(ours).append("kill -9 \"${p#/proc/}\"; done >/dev/null 2>&1\n");
    s.append("\t fi\n");
    s.append("\t ;;\n\n");
    passThrough(s, program, name, "capture", "Capture", ZOR_SERVICE_CAPTURE_OPTION);
    s.append("*)\n");
    s.append("\t echo \"Usage: $0 { start | stop | reload | capture}\"\n");
    s.append("\t exit 1\n");
    s.append("\t ;;\n\n");
    s.append("esac\n");
    s.append("exit 0\n");
    return s;
}

}  // namespace zor

int setAsService(const char* name, const char* installDir) {
    if (name == nullptr || installDir == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Cannot create auto startup file.");
        return 0;
    }
    const std::string program = std::string(installDir) + name;
    // The directory and the name go into shell lines of the script as they stand.
    if (!zor::isServiceInstallDir(installDir) || !isScriptSafe(name, false) || program.size() > kProgramPathMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Installation directory not usable in the boot script: %s", installDir);
        ZOR_ERROR(ZOR_COMP_INSTALL, "Cannot create auto startup file.");
        return 0;
    }
    // Only a program that is there gets its mode: a missing one is left
    // missing for the start to report, rather than created empty.
    struct stat st;
    if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::chmod(program.c_str(), 0700) != 0)
            ZOR_ERROR(ZOR_COMP_INSTALL, "setAsService: failure changing file permissions on file %s - errno: %d",
                      program.c_str(), errno);
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: file %s is not present", program.c_str());
    }
    zor::AtomicFileOptions options;
    options.mode = kScriptMode;
    options.keepExisting = false;
    const std::string script = zor::rootedPath(ZOR_SERVICE_SCRIPT);
    if (const int err = zor::atomicRewrite(script, zor::serviceScriptText(name, installDir), options); err != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Cannot create auto startup file.");
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "setAsService: writing %s failed - errno: %d", script.c_str(), err);
        return 0;
    }
    // Nothing from makeLinks reaches the result: 1 stands for a written script and says nothing of
    // the links.
    makeLinks();
    return 1;
}

int installService() {
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: not Qorix. Invoking enableService");
    const int rc = enableService();
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "rc = %d", rc);
    return rc;
}

int removeService() {
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: invoking disableService");
    return disableService();
}

int zor_execute(const char* command, DmrObject* logger, const char* functionName) {
    // A command of 511 characters is still run, one of 512 is refused.
    if (command == nullptr || std::strlen(command) > kCommandMax) {
        zorError(logger, __FILE__, functionName, __LINE__, "Error while executing command %s",
                 command != nullptr ? command : "");
        return 0;
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: executing command %s ", command);
    int exitValue = -1;
    // Both tests are needed: zor_system gives 1 for a child that exited by itself with any value,
    // and 0 when the child did not start, was ended by a signal, or the child layer is not set up.
    if (zor_system(0, command, nullptr, ZOR_WAIT_PID, &exitValue) == 0 || exitValue != 0) {
        zorError(logger, __FILE__, functionName, __LINE__, "Error while executing command %s", command);
        return 0;
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "success: returning 1");
    return 1;
}
