// Eight threads log while another changes the logger's level and switches
// it on and off; runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core_support.h"

namespace {

class CoreThreaded : public coretest::Toolkit {};

TEST_F(CoreThreaded, LoggingWhileLevelsChange) {
    DmrObject* logger = DmrGetObject("threads", "dmr_basiclogger");
    DmrObject* handler = DmrGetObject("threads.null", "test_null");
    DmrAddListener(logger, handler);
    DmrReleaseObject(handler);

    constexpr int THREADS = 8;
    constexpr int CALLS = 4000;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        const char* levels[] = {"ALL", "OFF", "INFO", "DEBUG_MAX", "ERROR"};
        for (int i = 0; !done.load(); ++i) {
            DmrSetObjProp(logger, "level", levels[i % 5]);
            DmrSetObjProp(logger, "logging", i % 7 == 0 ? "off" : "on");
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                DmrLogDebugMin(logger, __FILE__, "worker", __LINE__, "call %1$d of %2$d", DMR_PARM_INT, i,
                               DMR_PARM_INT, t, 0);
                DmrLogError(logger, "dmrmsg", 1, 999, "error %1$s", DMR_PARM_STRING, "x", 0);
                (void)DmrIsLoggable(logger, 4000);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    done.store(true);
    changer.join();
    const int processed = dmrWithAPILock<int>(0, [] { return coretest::recorder().processed; });
    EXPECT_LE(processed, 2 * THREADS * CALLS);
    DmrReleaseObject(logger);
}

}  // namespace
