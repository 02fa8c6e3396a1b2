// Fresh installation of the scanner component, and the steps it shares with
// the upgrade.
#pragma once

#include <string>
#include <utility>
#include <vector>

class Installer;
struct UbeIni;

// 0, or the first failing step's result. indexPath names the index file;
// registerIni is false for the private installation (no registry file).
int performFreshInstallation(Installer& inst, UbeIni& ini, const std::string* indexPath, bool registerIni);

// Path of the single-user flag file of the installation at home.
std::string singleUserModeFile(const std::string& home);

// Applies the single-user settings when home holds the flag file.
void detectSingleUserMode(const std::string& home);

// Writes the single-user flag file (option -r) and lists it in the index file.
void writeSingleUserModeFile(Installer& inst, const std::string& home, const std::string* indexPath);

// Replaces the path tokens in the component's scripts under home/install.
void updateScripts(const std::string& home);

// Loads a properties file, replaces the tokens in every line, and writes it
// back. Logs "Customizing property file: " + path and the failures; 0 or the
// load's or the write's code.
using Replacements = std::vector<std::pair<std::string, std::string>>;
int customizePropertyFile(const std::string& path, const Replacements& tokens);
