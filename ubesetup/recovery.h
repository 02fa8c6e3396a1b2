// Recovery from an interrupted run. A run killed half-way (or cut off by a
// power loss) can leave its temporary files, the backups of the files it was
// replacing and the properties directory it had set aside. The next install,
// upgrade or removal puts that right before it goes on: temporary files of
// the installer's naming are removed, the backups are put back (the
// interrupted run never reported success, so what it changed is undone as
// far as its backups reach), and the properties set aside are put back or,
// when the run had got past its commit, dropped. Every step is logged.
#pragma once

#include <string>

// The registry file's directory (and the common-directory file's): returns
// true when a backup of the registry file was put back.
bool recoverRegistryDirectory(const std::string& iniPath);

// The installation at home (its top directory and the trees the package is
// extracted to). registryRestored: the registry's backup was put back, so
// the interrupted run had not finished its commit. A directory that may be
// an installation only begun (a target without a registry or an index file
// naming it) has only the temporary files of the installer's naming removed.
void recoverInstallation(const std::string& home, bool registryRestored);
void recoverTargetDirectory(const std::string& dir);
