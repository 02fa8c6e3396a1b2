// The scanner registry file "ube.ini", version numbers, build dates, the
// exploiter list and small text helpers.
#pragma once

#include <cstdint>
#include <string>

class Installer;

struct UbeVersion {
    int32_t field[5];  // most significant first: 2, 7, 0, 2030, 0

    // Difference of the first differing field pair (this minus other,
    // clamped to the int range), 0 when all five are equal; negative: older.
    int compare(const UbeVersion& other) const;
};

struct UbeIni {
    UbeVersion version{};
    std::string buildDate;      // "YY/MM/DD", may be empty
    std::string exploiters;     // every id followed by ":"
    std::string homeDir;        // without a trailing "/"
    std::string configRootDir;  // may be empty
};

// 0 and *out set (when out is given), or -1: null text, not a version, more
// than five numbers, or a number beyond the 32-bit range.
int parseVersionString(const char* text, UbeVersion* out);
// First four numbers joined by ".", then "." and the fifth when it is above 0.
std::string getVersionString(const UbeVersion& version);

// Home directory of the user running the program (user database by user id,
// else by login name), under QAM_ROOT; empty when neither is found.
std::string getHomeDir();
// "/etc/ube" (shared), or the user's ".ube" (per-user; "/etc/ube" without a home).
std::string getUbeIniLocation(bool perUser);
std::string getUbeIniFilename(bool perUser);

// 0 loaded; 1 cannot open; 2 UBE_Version, UBE_Exploiters or
// UBE_HomeDirectory missing; 3 UBE_Version not a version. out may be null.
int loadUbeIniFromFile(const std::string& path, UbeIni* out);
// Writes the five lines inside the installer's journal (backup first when the
// installer keeps backups and the file exists). 0, the backup's code, 2 when
// the file cannot be created, or the write error code.
int saveUbeIniToFile(Installer& installer, const std::string& path, const UbeIni& ini);

// "YY/MM/DD" as the number YYMMDD, 0 for anything else.
int32_t convertBuildDate(const std::string& text);

bool isExploiterInUbeIni(const UbeIni& ini, const std::string& id);
// Appends id + ":" unless present; returns whether it was already there.
bool addExploiterToUbeIni(UbeIni& ini, const std::string& id);
// -1 not found; else removes the entry and returns 1 when the list still
// holds an entry (a ":" remains, also the bare ":" of an unregistered
// installation), 0 when it is now empty.
int removeExploiterFromUbeIni(UbeIni& ini, const std::string& id);

// Removes blanks, tabs, carriage returns and line feeds at both ends.
void trim(std::string& text);
// A trimmed copy in which an all-blank text becomes empty, for keys and values
// read from files (so an empty value never comes back as a blank).
std::string trimmedCopy(std::string text);
// Replace every character a by b.
void replace(std::string& text, char a, char b);
void replaceChar(std::string& text, char a, char b);
