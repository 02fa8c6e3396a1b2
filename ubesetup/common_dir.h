// The maker's common directory (file "log.properties", key zelvan_common_dir)
// and the key=value line lists the installer edits properties and scripts with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The common directory; creates the common-directory file with the default
// when it is missing. Never fails.
std::string getZelvanCommonDir();
// "/usr/vuq/zelvan/common" under QAM_ROOT.
std::string defaultZelvanCommonDir();
// "/etc/vuq/zelvan/common/cfg/log.properties" under QAM_ROOT.
std::string zelvanCommonDirFile();

using TextLines = std::vector<std::string>;  // lines without their line feeds

// 0, or 1 when the file cannot be opened (lines is then empty).
int loadTextFile(TextLines& lines, const std::string& path);
// Replaces the file with the lines, each ended by a line feed (atomic rewrite
// keeping the file's mode without group and other write). 0, or 1 on failure.
int saveTextFile(const TextLines& lines, const std::string& path);
void dumpTextFile(const TextLines& lines);

// Position of the first "=", or std::string::npos.
size_t findKeyValSeparator(const std::string& line);
// The trimmed text before the first "=" (the whole line without one).
std::string keyOfLine(const std::string& line);
// The last line whose key equals key, or null.
std::string* findKeyInText(TextLines& lines, const std::string& key);
// Trimmed value of the first line with a "=" whose key equals key, or "".
std::string getValueForKey(const TextLines& lines, const std::string& key);
// Rewrites every line of that key as key + "=" + value; returns the count.
int setValueForKey(TextLines& lines, const std::string& key, const std::string& value);
// Replaces every occurrence of token, never rescanning inserted text; returns the count.
int searchAndReplaceString(TextLines& lines, const std::string& token, const std::string& value);
// Rewrites every line whose key contains part as key + "=" + value; returns the count.
int searchStringInKeyAndReplaceValue(TextLines& lines, const std::string& part, const std::string& value);
