// Install frame (fresh installation or upgrade, then commit or rollback),
// the default target directory, the administrator test and the status
// report of command "t".
#pragma once

#include <string>

class Installer;
struct UbeIni;

// 0 success, anything else failure; the transaction is committed or rolled back.
int doInstallOrUpdate(bool installedValid, Installer& inst, UbeIni& installed, UbeIni& package,
                      const std::string& indexPath, bool disable);

std::string getDefaultInstallDir(bool perUser);
bool isUserAdministrator();

// Prints the status report; always 0.
int queryInfo();
void displayInstallInfo(bool perUser);
