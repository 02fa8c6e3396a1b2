// The boot-time service: the script "/etc/init.d/qam" that starts the agent
// at boot and stops it at shutdown through the agent's own options, and the
// install and remove actions of its run-level links.
#pragma once

#include <string>
#include <string_view>

#include "dmr.h"

// The script and what it runs (fixed paths, reached under QAM_ROOT).
inline constexpr const char* ZOR_SERVICE_SCRIPT = "/etc/init.d/qam";
inline constexpr const char* ZOR_SERVICE_START_OPTION = "-g";
inline constexpr const char* ZOR_SERVICE_RELOAD_OPTION = "-reload";
inline constexpr const char* ZOR_SERVICE_STOP_OPTION = "-e";
inline constexpr const char* ZOR_SERVICE_CAPTURE_OPTION = "-capture";
inline constexpr int ZOR_SERVICE_NOT_RUNNING = 6;  // exit code of "-e" when no agent ran

// Writes the boot script for the program name in installDir (ending in '/')
// and makes the missing run-level links. 1, or 0 when the script cannot be
// written (also for an installation directory the script cannot hold).
int setAsService(const char* name, const char* installDir);
// Makes the missing run-level links: 1 when all exist afterwards, else 0.
int installService();
// Removes the run-level links: 1, or 0.
int removeService();
// Runs command through the shell and waits: 1 when it exited 0, else 0
// (logged on logger under functionName).
int zor_execute(const char* command, DmrObject* logger, const char* functionName);

namespace zor {

// The script's text for the program name in installDir.
std::string serviceScriptText(std::string_view name, std::string_view installDir);
// Whether installDir can go into the script as it stands: absolute, and
// only letters, digits and "/._+-".
bool isServiceInstallDir(std::string_view installDir);

}  // namespace zor
