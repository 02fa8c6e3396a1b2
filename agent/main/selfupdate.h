// The self-update: asks the server whether a newer agent exists for this
// platform, downloads the installation files it names with their verified
// signatures into the temporary directory, writes the installation script
// it sent, and starts the installer there, detached in its own session. The
// command function (zorAgentCheckForNewAgentCommand) is a row of the
// command table (commands.h) and the body of "-selfupdate".
//
// Code runs as the agent's user here, so the installer is only ever a file
// that passed its signature check in this very run, and is started only
// while it is still that file; the temporary directory must be the agent
// user's own, closed to group and others.
#pragma once

#include <cstddef>

// The installer, always this file in the temporary directory.
inline constexpr const char* ZOR_SELFUPDATE_INSTALLER = "installagent";
// The command's argument that asks the server to update whatever the versions.
inline constexpr const char* ZOR_SELFUPDATE_FORCE = "force";
// Limit of the installer's command line.
inline constexpr size_t ZOR_SELFUPDATE_COMMAND_SIZE = 512;
// The request's platform.
inline constexpr const char* ZOR_SELFUPDATE_OS_NAME = "Solaris";
inline constexpr const char* ZOR_SELFUPDATE_OS_ARCH = "Solaris_x86";
