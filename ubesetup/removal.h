// Removal: unregistering an exploiter and deleting the installation when
// none is left, with the directory deleters the upgrade and main use too.
// Deletions never follow a symbolic link and never leave the directory they
// were asked to work on.
#pragma once

#include <string>

class Installer;
struct UbeIni;

// 0, the stop's code, or the registry writer's code.
int performUninstall(Installer& inst, UbeIni& installed, const UbeIni& request, const std::string* indexPath);

// Logs "DEL: " + path and removes the file, link or empty directory.
int deleteOneFile(const std::string& path);

// Deletes what dir holds (sub-directories too when recursive), and dir
// itself unless keepDir.
void deleteTree(const std::string& dir, bool recursive, bool keepDir);

// deleteTree of base/sub (base when sub is empty), the directory removed too.
// Every component of sub is entered without following links.
int clearAndRemoveDir(Installer& inst, const std::string& base, const std::string& sub, bool recursive);
// The same, keeping the directory.
int clearAndRemoveFiles(Installer& inst, const std::string& base, const std::string& sub, bool recursive);

// Deletes every path the index file lists that lies inside home (others are
// skipped and logged); 1 when it listed a path, else 0. The index file goes
// too when it listed one.
int cleanFilesFromList(const std::string* indexPath, const std::string& home);

// Removes dir/name and everything below it without following links and
// without a message; true when it is gone (or was not there).
bool removeTreeQuietly(const std::string& dir, const std::string& name);

// Logs "Left in place: " for each entry below dir (the first hundred, then
// their count) and for dir itself, when dir is still there.
void logWhatStayed(const std::string& dir);

// Absolute path with "." and empty components dropped; "" when it is not
// absolute or holds "..".
std::string normalizedAbsolute(const std::string& path);
// Absolute path with "." and empty components dropped and each ".." taking
// off the component before it (at the root it stays at the root); "" when
// it is not absolute.
std::string lexicallyNormal(const std::string& path);

// True when dir holds an index file written by this installer, so that it
// is an installation, made or begun by it.
bool holdsInstallerIndex(const std::string& dir);

// True when dir may be deleted as a private installation: an absolute
// directory other than "/" that holds an index file written by this installer.
bool isRemovablePrivateDir(const std::string& dir);
