// The run-level links of the boot script: K01qam in rc0.d and rc1.d (stop
// when the machine halts or goes to single-user state) and S01qam in rc2.d
// (start in multi-user state), each a symbolic link to the script.
#pragma once

#include <string>

inline constexpr int ZOR_SERVICE_LINKS = 3;
// The links, in the order they are made and removed (fixed paths, reached under QAM_ROOT).
extern const char* const zorServiceLinks[ZOR_SERVICE_LINKS];

int enableService();   // makeLinks()
int disableService();  // removeLinks()
// Makes every missing link (an existing file at a link's path counts as made);
// stops at the first failure. 1, or 0.
int makeLinks();
// Removes every link (a missing one counts as removed); stops at the first
// failure. 1, or 0.
int removeLinks();
// The platform's hook between the script's comment header and its PATH line.
// It appends to the script text being built.
void writeScriptInitInfo(std::string& script);
