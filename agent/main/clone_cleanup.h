// The clean-up of an agent prepared for imaging ("-clone"): its cache and
// upload data, then its logs and first-failure data.
#pragma once

// Removes the cache and upload directories: 0, or 1 when one could not be
// removed (the other is still tried).
int deleteCacheUploadFiles();
// Removes the agent's log and first-failure directories under the common
// log directory.
void deleteLogAndFfdcFiles();
