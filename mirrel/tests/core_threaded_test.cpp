// Eight threads log while another changes the logger's level and switches
// it on and off, then once more with the level settled; runs under
// ThreadSanitizer.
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
    // All workers at once, each making calls calls of one trace and one error.
    const auto logFrom = [&](int calls) {
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < calls; ++i) {
                    DmrLogDebugMin(logger, __FILE__, "worker", __LINE__, "call %1$d of %2$d", DMR_PARM_INT, i,
                                   DMR_PARM_INT, t, 0);
                    DmrLogError(logger, "dmrmsg", 1, 999, "error %1$s", DMR_PARM_STRING, "x", 0);
                    (void)DmrIsLoggable(logger, 4000);
                }
            });
        }
        for (std::thread& w : workers) w.join();
    };
    const auto processed = [] { return dmrWithAPILock<int>(0, [] { return coretest::recorder().processed; }); };

    std::atomic<bool> done{false};
    std::thread changer([&] {
        const char* levels[] = {"ALL", "OFF", "INFO", "DEBUG_MAX", "ERROR"};
        for (int i = 0; !done.load(); ++i) {
            DmrSetObjProp(logger, "level", levels[i % 5]);
            DmrSetObjProp(logger, "logging", i % 7 == 0 ? "off" : "on");
        }
    });
    logFrom(CALLS);
    done.store(true);
    changer.join();
    const int whileChanging = processed();
    EXPECT_LE(whileChanging, 2 * THREADS * CALLS);

    // Once the changes stop, a logger left open to every level loses none of
    // the records that follow.
    DmrSetObjProp(logger, "level", "ALL");
    DmrSetObjProp(logger, "logging", "on");
    logFrom(CALLS / 4);
    EXPECT_EQ(processed() - whileChanging, 2 * THREADS * (CALLS / 4));
    DmrReleaseObject(logger);
}

}  // namespace
