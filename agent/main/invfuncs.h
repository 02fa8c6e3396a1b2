// The inventory functions on top of the scan tasks: the software inventory
// scan with a worker thread of its own, so that the scheduler does not block
// for the length of a scan, and the synchronous sequences of scan, plug-in
// and upload that the command-line options and the server's rescan request
// run.
#pragma once

#include <atomic>

struct CommandRequest;
struct ZorThread;

// 1 while a software inventory scan is under way. Taken with an atomic
// exchange by whoever starts a scan; cleared once the scan's pass is over.
extern std::atomic<int> scanning;
// The inventory-scan thread, made by the first inventory command; stopped
// and freed by the commands thread's clean-up.
extern ZorThread* inv_thread;

// Results of the synchronous sequences.
inline constexpr int ZOR_INV_SW_SKIPPED = 14;           // a software scan skipped or failed
inline constexpr int ZOR_INV_UPLOAD_FAILED = 16;        // "-sw": the upload did not succeed
inline constexpr int ZOR_INV_ALREADY_SCANNING = 17;     // "-sw": a software scan runs
inline constexpr int ZOR_INV_HW_SCAN_FAILED = 18;
inline constexpr int ZOR_INV_PLUGIN_FAILED = 19;
inline constexpr int ZOR_INV_HW_UPLOAD_FAILED = 20;
inline constexpr int ZOR_INV_RESET_CACHE_FAILED = 47;   // "-sw": the scanner cache reset failed

// The value of scanning.
int isInventoryRunning();
// The plug-in command with no request: 1 when it gave 1 or 2, else 0.
int doPlugin();
// runUBEtask(1, 1): 1, or 0.
int zorFullHwScanCoreFunction();
// The software inventory scan proper (local, then remote when enabled): 1,
// 14 or 0.
int scanInvFunction();

// Command functions of the synchronous options (no request, no argument).
// "-hw" and the server's rescan: hardware scan, plug-in, upload: 1, 18, 19, 20.
int zorSyncHwScanCommand(CommandRequest* request, void* argument);
// "-fullhw": full hardware scan, plug-in, upload of its results: 1, 18, 19, 20.
int zorFullHwScanCommand(CommandRequest* request, void* argument);
// "-sw": scanner cache reset, software scan, upload: 17, 47, 16 or the scan's result.
int zorScanInvFunctionSynchCommand(CommandRequest* request, void* argument);

// The scheduled "Inventory Scan": starts the inventory thread and returns
// at once; 1 started, 0 not (a scan already runs, or no thread).
int zorScanInventoryCommand(CommandRequest* request, void* continuation);
// The inventory thread's body: one pass, then the thread asks itself to stop.
int zorScanInvFunctionAsynchCommand();
// Its stop function: only traces; a scan under way is not interrupted. 1.
int zorScanInventoryCommandStop();
