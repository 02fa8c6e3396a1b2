// Upgrade of an installed scanner component in place, or the registration
// of one more exploiter when the installed component is not older.
#pragma once

#include <string>

class Installer;
struct UbeIni;

// What the install frame finishes after the transaction is committed or
// rolled back: the component's previous properties directory is dropped or
// put back, and a component stopped for the upgrade is started again only
// once its files are in their final state.
struct UpgradeFinish {
    std::string home;
    std::string savedProperties;  // where the previous properties went, below home
    bool restart = false;

    void finish(Installer& inst, bool committed);
};

// 0 on success, else the first failing step's result.
int updateExistingInstallation(Installer& inst, UbeIni& installed, const UbeIni& package,
                               const std::string* indexPath, bool disable, UpgradeFinish& after);
