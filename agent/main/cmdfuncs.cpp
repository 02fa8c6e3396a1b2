// Parameter processing: one pass over the server's parameter list. Each step
// that fails returns at once, so the steps before it stay applied and the
// next download applies the whole list again.
#include "agent/main/cmdfuncs.h"

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/zor_time.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/command_bodies.h"
#include "agent/main/commands.h"
#include "agent/main/invfuncs.h"
#include "agent/main/plugin.h"
#include "agent/main/upload_data.h"
#include "agent/net/services.h"

// Starts at 0 with the process and is raised once the first full scan has been queued, so later
// lists do not ask for it again.
std::atomic<int> full_hw_scan_scheduled{0};

namespace {

constexpr const char* kFn = "processParameters";
constexpr int kMinimumTimeout = 30;
constexpr time_t kMinimumParamPeriod = 30;
constexpr time_t kFirstScanDelay = 10;
constexpr time_t kWindowRetry = 3600;
constexpr int kResetCacheDelay = 5;
constexpr int kPluginDelay = 5;
// More catalogue steps than this in one pass mean a server that never gets
// there; the next download goes on from the version reached.
constexpr int kMaxCatalogSteps = 4096;

const char* const kLocalPlatforms[] = {ZOR_AGENT_PLATFORM};
const char* const kRemotePlatforms[] = {"Linux", "HPUX", "Qorix", "Solaris"};

constexpr const char* kCatalogMajorKey = "catalogMajorVersion";
constexpr const char* kCatalogMinorKey = "catalogMinorVersion";

// The list's values: a number that does not parse counts as missing.
const char* text(List* list, const char* key) { return getPropValueNoTrace(list, key); }

// Fails without a message; steps that want one logged use int64FromServer or versionKey.
bool int64Value(List* list, const char* key, ZorInt64* out) {
    const char* t = text(list, key);
    return t != nullptr && stringToZorInt64(t, out) == 1;
}

bool intValue(List* list, const char* key, int* out) {
    const char* t = text(list, key);
    return t != nullptr && stringToInt(t, out) == 1;
}

// The same with the message of a value the server should have sent.
bool int64FromServer(List* list, const char* key, ZorInt64* out) {
    if (int64Value(list, key, out)) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Could not read %s property from server.", kFn, key);
    return false;
}

// name serves the message only; the value is found by param.
bool cacheValue(int param, const char* name, ZorInt64* out) {
    if (getAgentCacheIntValue(param, out) == 0) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Could not read %s from cache.", kFn, name);
    return false;
}

bool saveValue(int param, const char* name, ZorInt64 value) {
    if (setAgentCacheIntValue(param, value) == 0) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Could not save %s to cache.", kFn, name);
    return false;
}

bool active(ZorCommandFn fn) { return isCommandScheduled(fn) != 0; }

// 0 when queued. An end of 0 means no time window, which is how applySelfUpdate later tells the
// two kinds of schedule apart.
int queue(ZorCommandFn fn, time_t start, time_t end, time_t period) {
    const CommandRequest request{fn, start, end, period};
    return pushCommand(&request, 0);
}

// A start in milliseconds as the scheduler's seconds.
time_t startSeconds(ZorInt64 ms) {
    // Whole seconds, the rest cut off: 1999 ms gives 1 before the time zone correction. Stored
    // inventory starts are in this corrected form, so they compare directly with a newly converted
    // one.
    time_t t = static_cast<time_t>(ms / 1000);
    correctWithTimeZone(&t);
    return t;
}

// A random number of seconds below limit (0 for none).
time_t randomBelow(ZorInt64 limit) {
    if (limit <= 0) return 0;
    // zor_rand takes an unsigned, so larger limits are capped; uncapped, a limit of 4294967296
    // would be cut to 0.
    const ZorInt64 n = limit > static_cast<ZorInt64>(0xffffffffu) ? 0xffffffffu : limit;
    return static_cast<time_t>(zor_rand(static_cast<unsigned>(n)));
}

// LastExec and LastTry of a command section: true when both could be read.
bool neverRan(int section, bool* never) {
    const int fields[] = {CMDS_FIELD_LAST_EXEC, CMDS_FIELD_LAST_TRY};
    ZorInt64 values[2] = {0, 0};
    // Leaves *never untouched on failure. Callers start it at false, so an unreadable history
    // counts as a command that has run.
    if (getCmdsCacheCommandIntValues(section, fields, 2, values) != 0) return false;
    *never = values[0] == 0 && values[1] == 0;
    return true;
}

// ---- Inventory schedules (steps 3 and 4) ----

struct InventorySchedule {
    // What differs between the software and the hardware inventory; applyInventorySchedule holds
    // the common course.
    const char* startKey;
    const char* typeKey;
    const char* valueKey;
    int startParam, typeParam, valueParam;
    const char* startName;
    const char* typeName;
    const char* valueName;
    ZorCommandFn fn;
    bool checkStores;  // the type and value stores fail the step
    // These texts are used as printf formats, so their placeholders must fit the call: %s for the
    // start and %d for type and value. present takes three %s and one %d, in that order.
    const char* startRange;
    const char* typeRange;
    const char* valueRange;
    const char* present;
    const char* update;
    const char* notScheduled;
};

// Initialised by position: a new field has to be added at the same place here and in
// kHardwareSchedule.
const InventorySchedule kSoftwareSchedule = {
    "swInvStartDate", "swInvRateType", "swInvRateValue",
    AGENT_CACHE_SW_INVENTORY_START, AGENT_CACHE_SW_INVENTORY_TYPE, AGENT_CACHE_SW_INVENTORY_VALUE,
    "swInventoryStart", "swInventoryType", "swInventoryValue",
    zorScanInventoryCommand, true,
    "SW_INV_START_DATE_PROPERTY(%s) < 0",
    "SW_INV_RATE_TYPE_PROPERTY(%d) != ZOR_INTERVAL_ONCE, ZOR_INTERVAL_DAYS, ZOR_INTERVAL_WEEKS, ZOR_INTERVAL_MONTHS",
    "SW_INV_RATE_VALUE_PROPERTY(%d) < 0",
    "down_param_out.div_info present. Inventory start: %s, Old inventory start= %s, now= %s, rateType=%d",
    "Inventory schedule update",
    "ERROR - Command scan inventory not scheduled",
};

// Unlike the software schedule, a type or value that cannot be stored does not end the pass here.
const InventorySchedule kHardwareSchedule = {
    "hwInvStartDate", "hwInvRateType", "hwInvRateValue",
    AGENT_CACHE_HW_INVENTORY_START, AGENT_CACHE_HW_INVENTORY_TYPE, AGENT_CACHE_HW_INVENTORY_VALUE,
    "hwInventoryStart", "hwInventoryType", "hwInventoryValue",
    zorSystemFullHWScanCommand, false,
    "HW_INV_START_DATE_PROPERTY(%s) < 0",
    "HW_INV_RATE_TYPE_PROPERTY(%d) != ZOR_INTERVAL_ONCE, ZOR_INTERVAL_DAYS, ZOR_INTERVAL_WEEKS, ZOR_INTERVAL_MONTHS",
    "HW_INV_RATE_VALUE_PROPERTY(%d) < 0",
    "down_param_out.div_info present. HW Inventory start: %s, Old hw inventory start= %s, now= %s, rateType=%d",
    "HW Inventory schedule update",
    "ERROR - Command hw scan inventory not scheduled",
};

// false ends the whole pass. true also covers the cases in which nothing had to be queued or the
// queue refused.
bool applyInventorySchedule(List* list, const InventorySchedule& s, time_t now) {
    ZorInt64 startMs = 0;
    int type = 0;
    int value = 0;
    // The three values are read and checked before the first store, so a bad list leaves this
    // schedule and its cache entries as they were.
    if (!int64Value(list, s.startKey, &startMs)) return false;
    if (startMs < 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, s.startRange, ZorTraceI64(startMs));
        return false;
    }
    if (!intValue(list, s.typeKey, &type)) return false;
    // Relies on ZOR_INTERVAL_ONCE being the lowest and ZOR_INTERVAL_MONTHS the highest of the
    // interval numbers.
    if (type < ZOR_INTERVAL_ONCE || type > ZOR_INTERVAL_MONTHS) {
        ZOR_ERROR(ZOR_COMP_SERVICES, s.typeRange, type);
        return false;
    }
    if (!intValue(list, s.valueKey, &value)) return false;
    if (value < 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, s.valueRange, value);
        return false;
    }
    ZorInt64 oldStart = 0;
    if (!cacheValue(s.startParam, s.startName, &oldStart)) return false;
    if (s.checkStores) {
        if (!saveValue(s.typeParam, s.typeName, type) || !saveValue(s.valueParam, s.valueName, value)) return false;
    } else {
        setAgentCacheIntValue(s.typeParam, type);
        setAgentCacheIntValue(s.valueParam, value);
    }

    const time_t start = startSeconds(startMs);
    ZOR_TRACE_MID(ZOR_COMP_SERVICES, s.present, ZorTraceI64(start), ZorTraceI64(oldStart), ZorTraceI64(now), type);
    // An unchanged start alone is not enough: a command that is no longer queued has to be queued
    // again.
    if (start == oldStart && active(s.fn)) return true;
    // A one-time run whose time has passed is not brought back.
    if (start < now && type == ZOR_INTERVAL_ONCE) return true;
    ZOR_TRACE_MID(ZOR_COMP_SERVICES, "%s", s.update);
    // The old entry goes first, so the command does not stand in the queue twice.
    dequeueCommand(s.fn, nullptr);
    // The pass goes on after a refusal. The start is not stored and the command is not active, so
    // the next list comes here again.
    if (queue(s.fn, start, 0, 0) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "%s", s.notScheduled);
        return true;
    }
    return saveValue(s.startParam, s.startName, start);
}

// Step 4: the full hardware scan.
bool applyFullHardwareScan(List* list, time_t now) {
    // A missing switch ends the pass; it is not taken as "no".
    const char* enabled = text(list, "hwScanEnabled");
    if (enabled == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - null value for hwScanEnabled property, probably server didn't sent it!");
        return false;
    }
    // Only the first letters count, in lower case: "no" and "none" both disable the scan. A scan
    // already queued is taken out, and the schedule values of the list are not looked at.
    if (std::strncmp(enabled, "no", 2) == 0) {
        dequeueCommand(zorSystemFullHWScanCommand, nullptr);
        ZOR_TRACE_MID(ZOR_COMP_SERVICES, "Command hw scan inventory disabled");
        return true;
    }
    if (std::strncmp(enabled, "yes", 3) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - wrong value of hwScanEnabled property: %s", enabled);
        return false;
    }
    if (!applyInventorySchedule(list, kHardwareSchedule, now)) return false;
    // The first list of this daemon's life asks for a full scan soon; one
    // attempt per list, so a queue that refuses cannot hold the pass here.
    if (full_hw_scan_scheduled.load() == 0) {
        // Due 10 seconds from now, in addition to the schedule applied above.
        const CommandRequest request{zorSystemFullHWScanCommand, now + kFirstScanDelay, 0, kFirstScanDelay};
        if (pushCLICommand(&request, 0) == 0) {
            ZOR_TRACE_MID(ZOR_COMP_AGENT_CLI, "%s - full hw scan command scheduled from now %s, start at %s", kFn,
                          ZorTraceI64(kFirstScanDelay), ZorTraceI64(now + kFirstScanDelay));
            // Raised only when the queue accepted the scan, so a refused one is asked for again
            // with the next list.
            ++full_hw_scan_scheduled;
        } else {
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "ERROR - command not scheduled");
        }
    }
    return true;
}

// Step 5.
bool applyServiceTimeout(List* list, ZorInt64 oldTimeout) {
    ZorInt64 timeout = 0;
    if (!int64Value(list, "serviceTimeout", &timeout)) return false;
    // Raised before the comparison: a server that keeps sending 10 is compared as 30 with the
    // stored 30, and nothing is written again. Zero and negative values are raised as well, not
    // refused.
    if (timeout < kMinimumTimeout) timeout = kMinimumTimeout;
    if (timeout == oldTimeout) {
        ZOR_TRACE_MID(ZOR_COMP_SERVICES, "The current service timeout is %s", ZorTraceI64(timeout));
        return true;
    }
    if (!saveValue(AGENT_CACHE_SERVICE_TIMEOUT, "serviceTimeout", timeout)) return false;
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "New service timeout %s, old %s", ZorTraceI64(timeout), ZorTraceI64(oldTimeout));
    return true;
}

// ---- Step 6: the periods ----

struct PeriodRow {
    // One row for each periodic command whose period the list sets; range takes one %s, change
    // takes the new and the old period.
    const char* key;
    ZorCommandFn fn;
    int param;
    const char* paramName;
    time_t minimum;  // raised to this when lower (after the range check)
    const char* range;
    const char* change;
};

// A minimum of 0 has no effect, because applyPeriod has refused zero and negative periods by then.
// Only the parameter download has a real one: a period of 5 becomes 30.
const PeriodRow kPeriods[] = {
    {"sysConfUpdatePeriod", zorSystemConfigurationUpdateCommand, AGENT_CACHE_HW_SCAN_PERIOD, "hwScanPeriod", 0,
     "SYS_CONF_UPDATE_PERIOD_PROPERTY(%s) <= 0", "System configuration update period: %s (old %s)"},
    {"uploadDataPeriod", zorAgentUploadDataCommand, AGENT_CACHE_DATA_UPLOAD_PERIOD, "dataUploadPeriod", 0,
     "UPLOAD_DATA_PERIOD_PROPERTY(%s) <= 0", "Data upload period: %s (old %s)"},
    {"pingPeriod", zorAgentCheckConnCommand, AGENT_CACHE_PING_PERIOD, "pingPeriod", 0,
     "PING_PERIOD_PROPERTY(%s) <= 0", "Ping servers period: %s (old %s)"},
    {"paramPeriod", zorAgentDownloadParametersCommand, AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD,
     "downloadParametersPeriod", kMinimumParamPeriod, "PARAM_PERIOD_PROPERTY(%s) <= 0",
     "Download parameters period: %s (old %s)"},
};

bool applyPeriod(List* list, const PeriodRow& row, time_t now) {
    ZorInt64 period = 0;
    if (!int64Value(list, row.key, &period)) return false;
    if (period <= 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, row.range, ZorTraceI64(period));
        return false;
    }
    if (period < row.minimum) period = row.minimum;
    // A command that is not in the queue yet starts at once with the new period.
    if (!active(row.fn)) queue(row.fn, now, 0, period);
    ZorInt64 old = 0;
    if (!cacheValue(row.param, row.paramName, &old)) return false;
    // The cache follows only after the scheduler has taken the period. If it refuses, the stored
    // value still differs and the next list tries again.
    if (period != old && setCommandPeriod(row.fn, period) == 0) {
        setAgentCacheIntValue(row.param, period);
        ZOR_TRACE_MID(ZOR_COMP_SERVICES, row.change, ZorTraceI64(period), ZorTraceI64(old));
    }
    return true;
}

// ---- Step 7: the catalogues ----

struct CatalogIds {
    // Cache parameter numbers, not the version and hash themselves.
    int major, minor, hash;
};

bool catalogIds(const char* platform, CatalogIds* ids) {
    ids->major = getCatalogMajorVersionCacheID(platform);
    ids->minor = getCatalogMinorVersionCacheID(platform);
    ids->hash = getCatalogHashCacheID(platform);
    // -1 is the answer for a platform without cache entries; using it as a parameter number would
    // be meaningless.
    if (ids->major == -1 || ids->minor == -1) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Catalog version cache ID for platform %s could not be retrieved", platform);
        return false;
    }
    if (ids->hash == -1) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Catalog hash cache ID for platform %s could not be retrieved", platform);
        return false;
    }
    return true;
}

bool listCatalogVersion(List* list, ZorVersion* out) {
    // part points into *out, so each round reads one half of the version straight into place, the
    // major number first.
    for (auto [key, part] : {std::pair{kCatalogMajorKey, &out->major}, std::pair{kCatalogMinorKey, &out->minor}}) {
        if (!int64Value(list, key, part)) return false;
        if (*part < 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "%s(%s) < 0", key, ZorTraceI64(*part));
            return false;
        }
    }
    return true;
}

// The next version asked for on the way from current to target: the next
// minor within target's major, else target's major from its start.
ZorVersion nextWanted(ZorVersion current, ZorVersion target) {
    // From 3.4 towards 3.7 this gives 3.5. From 3.4 towards 5.2 it gives 5.0, and the following
    // rounds ask for 5.1 and 5.2.
    if (current.major == target.major) return makeZorVersion(target.major, current.minor + 1);
    return makeZorVersion(target.major, 0);
}

// One platform's catalogue: 1 done (or skipped after its message), 0 the
// processing fails.
int updatePlatformCatalog(List* list, const char* platform, const char* localDir, ZorInt64* remote) {
    CatalogIds ids{};
    if (!catalogIds(platform, &ids)) return 0;
    ZorInt64 hash = 0;
    ZorVersion current{0, 0};
    // current and hash describe the catalogue the agent has now; without them no step can be asked
    // for, so the pass ends.
    if (getAgentCacheIntValue(ids.hash, &hash) != 0 || getAgentCacheIntValue(ids.major, &current.major) != 0 ||
        getAgentCacheIntValue(ids.minor, &current.minor) != 0)
        return 0;
    ZorVersion target{0, 0};
    if (!listCatalogVersion(list, &target)) return 0;

    bool downloaded = false;
    // Does not run when the stored version is equal to or newer than the listed one.
    for (int step = 0; step < kMaxCatalogSteps && cmpZorVersion(current, target) < 0; ++step) {
        // Starts as the present hash, so it stays valid if the call does not set a new one.
        ZorInt64 newHash = hash;
        const ZorVersion got = updateScannerFile(ZOR_FILE_CATALOG, localDir, platform, hash, current,
                                                 nextWanted(current, target), &newHash);
        // Only a step forward counts: a server that answers with the same or
        // an older catalogue ends the walk.
        if (cmpZorVersion(got, current) <= 0) break;
        // Version and hash move on together, since the next request sends both.
        current = got;
        hash = newHash;
        downloaded = true;
    }
    const bool reached = cmpZorVersion(current, target) >= 0;
    if (!reached) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Error while updating catalog.");
        // remote belongs to applyCatalogs: one platform that stays behind its target switches
        // remote scanning off for the agent, although the remaining platforms are still updated.
        if (*remote != 0) {
            *remote = 0;
            ZOR_ERROR(ZOR_COMP_SERVICES, "Disable remote software scan.");
        }
        // The files fetched on the way stay recorded, so the clean-up keeps
        // them and the next download goes on from there.
        if (!downloaded) return 1;
    }
    // After downloads this is the version the walk came to: with target 3.7 and a server that
    // stops at 3.5, 3.5 is recorded and the next pass asks for 3.6. Without a download the target
    // was already reached and the list's version is recorded.
    const ZorVersion stored = downloaded ? current : target;
    // A failed store is logged but does not end the pass.
    if (setAgentCacheIntValue(ids.major, stored.major) != 0 || setAgentCacheIntValue(ids.minor, stored.minor) != 0 ||
        setAgentCacheIntValue(ids.hash, hash) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Error while saving catalog version and hash to agent cache.");
        return 1;
    }
    // The plug-in tells the server the agent's own catalogue version.
    if (downloaded && std::strcmp(platform, ZOR_AGENT_PLATFORM) == 0) schedulePlugin(kPluginDelay);
    return 1;
}

bool applyCatalogs(List* list, const char* localDir) {
    // The catalogues are left alone during a scan. true lets the other steps go on, and a later
    // list brings the catalogues up to date.
    if (isInventoryRunning() != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Catalog could not be updated - inventory scan is running.");
        return true;
    }
    ZorInt64 remote = 0;
    if (!int64FromServer(list, "remoteScanEnabled", &remote)) return false;
    // Fixed before the loop, because updatePlatformCatalog may clear remote on the way and the
    // choice of platforms must not change with it.
    const bool all = remote != 0;
    const char* const* first = all ? std::begin(kRemotePlatforms) : std::begin(kLocalPlatforms);
    const char* const* last = all ? std::end(kRemotePlatforms) : std::end(kLocalPlatforms);
    for (const char* const* p = first; p != last; ++p)
        if (updatePlatformCatalog(list, *p, localDir, &remote) == 0) return false;
    // Stored after the loop, so it holds 0 when a platform fell short, whatever the list said.
    setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCANE_ENABLED, remote);
    return true;
}

// ---- Step 8: the self-update ----

bool applySelfUpdate(List* list, time_t now) {
    // Handles three modes: off, a plain period, and a time window with hourly retries. A value
    // that is missing or out of range ends the pass; a command that could not be queued is only
    // logged.
    const char* enabled = text(list, "updateEnabled");
    if (enabled == nullptr) return false;
    int mode = 0;
    if (std::strncmp(enabled, "no", 2) == 0) {
        mode = 0;
    } else if (std::strncmp(enabled, "yes", 3) == 0) {
        mode = 1;
    } else if (std::strncmp(enabled, "tw", 2) == 0) {
        mode = 2;
    } else {
        ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - SelfUpdate: wrong value of updateEnabled property: %s", enabled);
        return false;
    }
    // Read and checked before the mode is looked at, so a list that disables the self-update must
    // still carry all three numbers.
    ZorInt64 period = 0;
    ZorInt64 startMs = 0;
    ZorInt64 hours = 0;
    if (!int64Value(list, "updatePeriod", &period)) return false;
    if (period < 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate: UPDATE_PERIOD_PROPERTY(%s) < 0", ZorTraceI64(period));
        return false;
    }
    if (!int64Value(list, "updateStart", &startMs)) return false;
    if (startMs < 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate: UPDATE_START_PROPERTY(%s) < 0", ZorTraceI64(startMs));
        return false;
    }
    if (!int64Value(list, "updateIntervalInHours", &hours)) return false;

    const ZorCommandFn fn = zorAgentCheckForNewAgentCommand;
    if (mode == 0) {
        dequeueCommand(fn, nullptr);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Agent SelfUpdate disabled");
        return true;
    }
    const bool isActive = active(fn);
    // Non-zero only for a command queued with a window; an end that cannot be read counts as none.
    time_t end = 0;
    if (isActive && getCommandEnd(fn, &end) != 0) end = 0;
    // Replaces the command's schedule: true when the new one is queued.
    auto requeue = [&](time_t start, time_t newEnd, time_t p) {
        // If queueing then fails, the command is gone from the queue. The next list finds it
        // inactive and sets it up as new.
        dequeueCommand(fn, nullptr);
        if (queue(fn, start, newEnd, p) != 0) return false;
        ZOR_TRACE_MID(ZOR_COMP_SERVICES, "OK - Agent SelfUpdate updated");
        return true;
    };

    if (mode == 1) {
        // A random start within one period, so that agents receiving the same list do not all ask
        // at once. With a period of 86400 the first check falls anywhere in the next day; with 0
        // it is now.
        const time_t first = now + randomBelow(period);
        if (!isActive) {
            if (queue(fn, first, 0, period) == 0)
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "OK - Agent SelfUpdate new: period %s from %s", ZorTraceI64(period),
                              ZorTraceI64(first));
            else
                ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - Command SelfUpdate agent not queued");
            return true;
        }
        // The queued command still has a window from the other mode, so its whole schedule is
        // replaced and not just its period.
        if (end != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Setting new SelfUpdate data: Period = %s, Start= %s",
                          ZorTraceI64(period), ZorTraceI64(first));
            if (!requeue(first, 0, period)) ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - Command SelfUpdate not scheduled");
            return true;
        }
        time_t current = 0;
        // An unchanged period leaves the command alone. Drawing a new random start with every list
        // could put the check off again and again.
        if (getCommandPeriod(fn, &current) == 0 && current == period) return true;
        bool never = false;
        if (!neverRan(CMDS_CACHE_SELF_UPDATE, &never))
            ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Error while getting cmds cache values for SelfUpdate", kFn);
        // A command that has never run still waits for a start drawn from the old period, so a new
        // one is drawn from the new period.
        if (never) {
            if (!requeue(first, 0, period)) ZOR_ERROR(ZOR_COMP_SERVICES, "%s: SelfUpdate not scheduled", kFn);
        } else {
            // Keeps the command's own rhythm (also when its history is unreadable).
            setCommandPeriod(fn, period);
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "OK - Agent SelfUpdate update: max period  %s", ZorTraceI64(period));
        }
        return true;
    }

    time_t start = startSeconds(startMs);
    // Taken from the start before the random shift, so the same list gives the same end each time
    // and it can be compared with the queued one. A start at 10:00 with 4 hours ends at 14:00,
    // while the first try falls between 10:00 and 10:59:59.
    const time_t windowEnd = start + static_cast<time_t>(hours) * 3600;
    start += randomBelow(kWindowRetry);
    if (!isActive) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Try to set SelfUpdate data: Start: %s, End = %s, Retry = %d, now= %s",
                      ZorTraceI64(start), ZorTraceI64(windowEnd), static_cast<int>(kWindowRetry), ZorTraceI64(now));
        // Only the end matters: a window that is already open is still used.
        if (now < windowEnd) {
            if (queue(fn, start, windowEnd, kWindowRetry) == 0)
                ZOR_TRACE_MID(ZOR_COMP_SERVICES, "OK - Command SelfUpdate agent queued");
            else
                ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - Command SelfUpdate agent not queued");
        } else {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate not scheduled because scheduled window has passed");
        }
        return true;
    }
    // An equal end means the same window is already queued. Once the new start has passed, the
    // queued schedule is kept as well.
    if (end == windowEnd || start < now) return true;
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Setting new SelfUpdate data: Start: %s, End = %s, Retry = %d, now= %s",
                  ZorTraceI64(start), ZorTraceI64(windowEnd), static_cast<int>(kWindowRetry), ZorTraceI64(now));
    if (!requeue(start, windowEnd, kWindowRetry)) ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - Command SelfUpdate not scheduled");
    return true;
}

// ---- Step 9: usage monitoring ----

void disableUsage() {
    // Takes both usage commands out of the queue and marks the usage scan as not performed. The
    // stored on/off switch stays as applyUsage wrote it.
    dequeueCommand(zorSystemUseSnapshotCommand, nullptr);
    dequeueCommand(zorSystemUseReportCommand, nullptr);
    setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0);
}

// A usage value the server must send, with its range message.
bool usageValue(List* list, const char* key, const char* range, ZorInt64* value) {
    // range is a printf format with one %s for the refused value.
    if (!int64FromServer(list, key, value)) return false;
    if (*value >= 0) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, range, ZorTraceI64(*value));
    return false;
}

// 1 done, 0 failure, -1 a period could not be stored.
int applyUsage(List* list, const char* localDir, time_t now) {
    ZorInt64 enabled = 0;
    if (!int64FromServer(list, "useScanEnabled", &enabled)) return 0;
    // Stored before the other usage values are read, so it stays even when one of those ends the
    // pass.
    setAgentCacheIntValue(AGENT_CACHE_USE_SCAN, enabled);
    if (enabled == 0) {
        disableUsage();
        return 1;
    }

    ZorInt64 snapshot = 0;
    ZorInt64 oldSnapshot = 0;
    if (!usageValue(list, "useSnapshotPeriod", "USE_SNAPSHOT_PERIOD(%s) < 0", &snapshot)) return 0;
    if (!cacheValue(AGENT_CACHE_USE_SNAPSHOT_PERIOD, "useSnapshotPeriod", &oldSnapshot)) return 0;
    // The first snapshot is taken at once; the first report below waits one full period.
    if (!active(zorSystemUseSnapshotCommand)) queue(zorSystemUseSnapshotCommand, now, 0, snapshot);
    if (snapshot != oldSnapshot && setCommandPeriod(zorSystemUseSnapshotCommand, snapshot) == 0) {
        // Only after the scheduler accepted the period. A failed store gives -1, which
        // processParameters hands on to its caller.
        if (setAgentCacheIntValue(AGENT_CACHE_USE_SNAPSHOT_PERIOD, snapshot) != 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "processParameters: Could not write USE_SNAPSHOT_PERIOD to cache.");
            return -1;
        }
        ZOR_TRACE_MID(ZOR_COMP_SERVICES, "Use snapshot period: %s (old %s)", ZorTraceI64(snapshot),
                      ZorTraceI64(oldSnapshot));
    }

    ZorInt64 report = 0;
    ZorInt64 oldReport = 0;
    const ZorCommandFn reportFn = zorSystemUseReportCommand;
    if (!usageValue(list, "useReportPeriod", "USE_REPORT_PERIOD(%s) < 0", &report)) return 0;
    if (!cacheValue(AGENT_CACHE_USE_REPORT_PERIOD, "useReportPeriod", &oldReport)) return 0;
    if (!active(reportFn)) queue(reportFn, now + report, 0, report);
    // The stored period changes only when the scheduler took the new one, so a refusal is tried
    // again with the next list.
    if (report != oldReport) {
        bool never = false;
        if (!neverRan(CMDS_CACHE_USE_REPORT, &never))
            ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Error while getting cmds cache values for UseReport", kFn);
        bool changed = false;
        // A report that has never run waits for a start set from the old period. When the period
        // drops from 86400 to 3600 it is queued anew for one hour from now; otherwise only the
        // period changes.
        if (never) {
            dequeueCommand(reportFn, nullptr);
            changed = queue(reportFn, now + report, 0, report) == 0;
            if (changed)
                ZOR_TRACE_MID(ZOR_COMP_SERVICES, "OK - UseReport updated");
            else
                ZOR_ERROR(ZOR_COMP_SERVICES, "%s: UseReport not scheduled", kFn);
        } else {
            changed = setCommandPeriod(reportFn, report) == 0;
        }
        if (changed) {
            if (setAgentCacheIntValue(AGENT_CACHE_USE_REPORT_PERIOD, report) != 0) {
                ZOR_ERROR(ZOR_COMP_SERVICES, "%s: Could not write USE_REPORT_PERIOD to cache.", kFn);
                return -1;
            }
            ZOR_TRACE_MID(ZOR_COMP_SERVICES, "Use report period: %s (old %s)", ZorTraceI64(report),
                          ZorTraceI64(oldReport));
        }
    }

    ZorInt64 signatures = 0;
    ZorInt64 oldSignatures = 0;
    if (!usageValue(list, "useSignaturesVersion", "USE_SIGNATURES_VERSION_PROPERTY(%s) < 0", &signatures)) return 0;
    if (!cacheValue(AGENT_CACHE_USE_SIGNATURES_VERSION, "useSignaturesVersion", &oldSignatures)) return 0;
    // Version 0 turns usage monitoring off even though the switch is on; the stored switch stays
    // on.
    if (signatures == 0) {
        setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 0);
        disableUsage();
        return 1;
    }
    // These files have a single version number, so the minor part is 0 and no hash is kept.
    const ZorVersion present = updateScannerFile(ZOR_FILE_USAGE_CONFIG, localDir, "", 0, makeZorVersion(oldSignatures, 0),
                                                 makeZorVersion(signatures, 0), nullptr);
    // Records the version the call returned and not the one asked for, so a file that was not
    // brought up to date is asked for again.
    setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, present.major);
    // oldSignatures is the version from before this pass, so setup runs only when the list names
    // another one.
    if (signatures != oldSignatures && useSetupExecute() != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "%s: useSetupExecute failed", kFn);
        // A failed setup switches the usage commands off but does not end the pass.
        disableUsage();
    }
    return 1;
}

// ---- Step 10: the scanner configurations ----

struct ConfigRow {
    // One scanner configuration file: its list key, its file type, and the cache entry with the
    // version the agent has.
    const char* key;
    int type;
    int param;
    const char* range;  // nullptr: no range check
};

const ConfigRow kConfigs[] = {
    {"hwScanConfigVersion", ZOR_FILE_HW_SCAN, AGENT_CACHE_HW_SCAN_CONFIG_VERSION, "HW_SCAN_CONFIG_VERSION_PROPERTY(%s) < 0"},
    {"fullHwScanConfigVersion", ZOR_FILE_FULL_HW_SCAN, AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION,
     "FULL_HW_SCAN_CONFIG_VERSION_PROPERTY(%s) < 0"},
    {"swScanConfigVersion", ZOR_FILE_LOCAL_SW_SCAN, AGENT_CACHE_SW_SCAN_CONFIG_VERSION, nullptr},
    {"remoteSwScanConfigVersion", ZOR_FILE_REMOTE_SW_SCAN, AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION,
     "REMOTE_SW_SCAN_CONFIG_VERSION_PROPERTY(%s) < 0"},
};

bool applyConfig(List* list, const ConfigRow& row, const char* localDir) {
    ZorInt64 version = 0;
    if (!int64Value(list, row.key, &version)) return false;
    // Rows without a range text accept the number as it comes.
    if (row.range != nullptr && version < 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, row.range, ZorTraceI64(version));
        return false;
    }
    ZorInt64 old = 0;
    if (!cacheValue(row.param, row.key, &old)) return false;
    const ZorVersion present =
        updateScannerFile(row.type, localDir, "", 0, makeZorVersion(old, 0), makeZorVersion(version, 0), nullptr);
    // As for the usage file, the version actually present is stored.
    setAgentCacheIntValue(row.param, present.major);
    return true;
}

// Step 13: the first software scan once its catalogue and configuration are there.
bool scheduleFirstSoftwareScan(time_t now) {
    const int catalogId = getCatalogMajorVersionCacheID(ZOR_AGENT_PLATFORM);
    if (catalogId == -1) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Catalog version cache ID for platform Solaris could not be retrieved");
        return false;
    }
    ZorInt64 performed = 0;
    ZorInt64 config = 0;
    ZorInt64 catalog = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, &performed) != 0 ||
        getAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, &config) != 0 ||
        getAgentCacheIntValue(catalogId, &catalog) != 0)
        return false;
    // Without a catalogue or a configuration the scan waits for a later list, and once a scan has
    // been performed there is nothing to do. This is why the step follows the download steps in
    // processParameters.
    if (catalog == 0 || config == 0 || performed != 0) return true;
    const CommandRequest request{zorScanInventoryCommand, now + kFirstScanDelay, 0, kFirstScanDelay};
    if (pushCLICommand(&request, 0) == 0)
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SW scan scheduled in %d seconds from now", static_cast<int>(kFirstScanDelay));
    else
        ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR - SW scan not scheduled!");
    return true;
}

// checkOldVersions, step 2: a list value against the stored one.
struct StoredVersionRow {
    const char* key;
    int param;
};
// Single version numbers, compared one by one; the catalogue is checked apart because its version
// has two parts.
constexpr StoredVersionRow kStoredVersions[] = {
    {"useSignaturesVersion", AGENT_CACHE_USE_SIGNATURES_VERSION},
    {"hwScanConfigVersion", AGENT_CACHE_HW_SCAN_CONFIG_VERSION},
    {"fullHwScanConfigVersion", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION},
    {"swScanConfigVersion", AGENT_CACHE_SW_SCAN_CONFIG_VERSION},
    {"remoteSwScanConfigVersion", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION},
};

bool versionKey(List* list, const char* key, ZorInt64* out) {
    if (int64Value(list, key, out)) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "Could not get value for key %s.", key);
    return false;
}

bool versionParam(int param, ZorInt64* out) {
    if (getAgentCacheIntValue(param, out) == 0) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "Could not get value for key %d.", param);
    return false;
}

int olderFound() {
    ZOR_TRACE_MID(ZOR_COMP_SERVICES, "Old scanner file version found in parameters received in Download Parameters.");
    return -1;
}

}  // namespace

// -1 when something listed is older than what the agent has, 0 when a value is missing, 1 when all
// can be applied. The first finding decides, so an older catalogue is reported even if a later key
// is missing.
int checkOldVersions(List* list) {
    ZorVersion listed{0, 0};
    ZorVersion stored{0, 0};
    if (!versionKey(list, kCatalogMajorKey, &listed.major) || !versionKey(list, kCatalogMinorKey, &listed.minor))
        return 0;
    if (!versionParam(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, &stored.major) ||
        !versionParam(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, &stored.minor))
        return 0;
    // Compared as a pair: a listed 3.9 is older than a stored 4.0.
    if (cmpZorVersion(listed, stored) < 0) return olderFound();
    for (const StoredVersionRow& row : kStoredVersions) {
        ZorInt64 value = 0;
        ZorInt64 current = 0;
        if (!versionKey(list, row.key, &value) || !versionParam(row.param, &current)) return 0;
        // An equal version is not old.
        if (value < current) return olderFound();
    }
    ZOR_TRACE_MID(ZOR_COMP_SERVICES, "No old scanner file version found in parameters received in Download Parameters.");
    return 1;
}

// 1 when the list was applied or a cache reset was scheduled instead, 0 when a step failed, -1
// when a usage period could not be stored.
int processParameters(List* list, const char* localDir) {
    switch (checkOldVersions(list)) {
        case -1:
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                          "Old scanner file version received in Download Parameters. Scheduling Reset Cache.");
            // Nothing of the list is applied. The catalogue walk only goes forward, so the older
            // version could not be reached from the stored one; the reset is queued 5 seconds
            // ahead.
            scheduleResetCache(kResetCacheDelay);
            return 1;
        case 0:
            return 0;
        default:
            break;
    }
    // Taken once, so that all schedules of this pass are measured from the same moment.
    const time_t now = getNowWithOffset(0);
    ZorInt64 oldTimeout = 0;
    // Read before the first step, so an unreadable timeout stops the pass with nothing applied.
    if (!cacheValue(AGENT_CACHE_SERVICE_TIMEOUT, "serviceTimeout", &oldTimeout)) return 0;
    if (!applyInventorySchedule(list, kSoftwareSchedule, now)) return 0;
    if (!applyFullHardwareScan(list, now)) return 0;
    if (!applyServiceTimeout(list, oldTimeout)) return 0;
    for (const PeriodRow& row : kPeriods)
        if (!applyPeriod(list, row, now)) return 0;
    if (!applyCatalogs(list, localDir)) return 0;
    if (!applySelfUpdate(list, now)) return 0;
    if (const int usage = applyUsage(list, localDir, now); usage != 1) return usage;
    for (const ConfigRow& row : kConfigs)
        if (!applyConfig(list, row, localDir)) return 0;
    // Has to come after the catalogue, usage and configuration steps, because the clean-up goes by
    // the versions they record.
    cleanUpScannerDir("");
    const char* guid = text(list, "serverGUID");
    if (guid == nullptr) return 0;
    setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, guid);
    if (!scheduleFirstSoftwareScan(now)) return 0;
    // Reached only when no step ended the pass.
    writeAllToAgentCache();
    ZOR_TRACE_MID(ZOR_COMP_SERVICES, "%s - Parameters updated", kFn);
    return 1;
}
