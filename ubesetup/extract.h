// Extraction of the package into an installation's home directory, the index
// file UBE_files, the install type file and the script path tokens.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

class Installer;
class ZipFile;
struct UbeIni;

// extractFiles of qpkFileRoot + sub + "/" into makeFileName(root, sub).
int extractFromQPK(Installer& inst, const ZipFile& zip, const std::string& root,
                   const std::string& sub, mode_t mode, std::vector<std::string>* indexOut);

// Extracts the five passes into ini.homeDir. 0, 1 when the package has no
// entries, or the code of the first failed pass. includeUbeProperties is
// false for an upgrade (the installed config/Ube.properties is kept).
// indexPath may be null (no index file). On success the index file holds the
// union of its previous paths, the extracted files and the run-time files;
// on failure the previous index file is left as it was.
int extractUbeFiles(const std::string& package, Installer& inst, const UbeIni& ini,
                    bool includeUbeProperties, const std::string* indexPath);

// Adds the paths of an index file (lines neither empty nor starting with "#").
void load_indexed_files(const std::string& path, std::set<std::string>& files);
// Rewrites the index file: header line, then the set; 0 or an FmError code.
int save_indexed_files(const std::string& path, const std::set<std::string>& files);
// Adds the nine run-time files of the installation at ini.homeDir.
void fix_indexed_files(const UbeIni& ini, std::set<std::string>& files);
void apply_fix_to_ube_files(const UbeIni& ini, const std::string& path);
// Appends one path and "\n" to the index file (created 0644 when missing,
// never through a link); 0 or an FmError code.
int appendToIndexFile(const std::string& indexPath, const std::string& path);

// createPath of base/sub/; logs its failure.
int makeDirectory(Installer& inst, const std::string& base, const std::string& sub, mode_t mode);
// home/install with mode 0750 under globalFilesUmask; 0 or -1.
int createExtraDirectories(Installer& inst, const std::string& home);

const char* getInstallTypeName(bool local);
// 0 none known, 1 local, 2 global.
int getExistingInstallType(const std::string& home);
bool isInstallationCompatible(bool local, const std::string& home);

// Replaces the path tokens in home/install/script. 0 (also for a missing
// script), or 1 when it cannot be read or written or when home or commonDir
// holds a character unsafe to splice into a shell script.
int updateVariablesInScriptFile(const std::string& script, const std::string& home,
                                const std::string& commonDir);
// True when path holds only characters safe in a shell script unquoted.
bool isSafeScriptPath(const std::string& path);
