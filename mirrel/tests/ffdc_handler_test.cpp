// The first-failure capture handler classes inside the toolkit: settings and
// their checks, the trigger decision, and captures made by logged events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_support.h"
#include "dmrffdc.h"
#include "qamtest.h"

namespace {

using coretest::recorder;
using coretest::takeText;

// These tests drive the capture handlers through the toolkit: a logged event goes from the logger
// to its listening handlers, each asks its trigger filter, and a capture ends up in a dated
// directory below the temporary tree. The fixture supplies a filter set to ERROR and a logger, and
// copier() wires handlers to both. The only recording handler hangs on the toolkit's error logger,
// so recorder().texts holds the handlers' complaints and not the logged events; an empty list
// means that nothing was reported.
class FFDCHandler : public coretest::Toolkit {
protected:
    void SetUp() override {
        coretest::Toolkit::SetUp();
        // Has to follow the base SetUp, which clears the recorder and opens the toolkit.
        recordErrors();
        filter_ = DmrGetObject("test.ffdc.filter", "dmr_levelfilter");
        DmrSetObjProp(filter_, "level", "ERROR");
        logger_ = DmrGetObject("test.ffdc.logger", "dmr_basiclogger");
    }
    void TearDown() override {
        // References go back before the base class closes the toolkit and checks that no class
        // variables are left.
        DmrReleaseObject(logger_);
        DmrReleaseObject(filter_);
        coretest::Toolkit::TearDown();
    }
    // A file-copy handler listening to the logger, triggered by the filter.
    DmrObject* copier(const char* name, const std::string& baseDir) {
        // The caller owns the returned reference and has to release it before the test ends.
        DmrObject* h = DmrGetObject(name, "dmr_ffdc_filecopy_handler");
        // The filter is passed by name, so this text must match the one filter_ was created with
        // in SetUp.
        DmrSetObjProp(h, "triggerFilter", "test.ffdc.filter");
        DmrSetObjProp(h, "baseDir", baseDir.c_str());
        DmrAddListener(logger_, h);
        return h;
    }
    // Frees the getter's text after copying it; an unset property comes out as "(null)".
    std::string setting(char* text) { return takeText(text); }
    DmrObject* filter_ = nullptr;
    DmrObject* logger_ = nullptr;
    qamtest::TempTree tree_;
};

// The capture directory of today, as the handlers name it.
std::string today(const std::string& base) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[16];
    strftime(date, sizeof date, "%Y.%m.%d", &local);
    return base + "/" + date + "/";
}

TEST_F(FFDCHandler, DefaultsAndTheChecksOfEveryProperty) {
    DmrObject* h = DmrGetObject("test.ffdc.settings", "dmr_ffdc_filecopy_handler");
    // The default is 10 MiB, 10 * 1024 * 1024 bytes.
    EXPECT_EQ(DmrFFDCTriggerHandlerGetMaxDisk(h), 10485760);
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetQuotaPolicy(h)), "QUOTA_AUTODELETE");
    EXPECT_EQ(DmrFFDCTriggerHandlerGetFirstWarning(h), 0.75);
    EXPECT_EQ(DmrFFDCTriggerHandlerGetSecondWarning(h), 0.9);
    EXPECT_EQ(DmrFFDCTriggerHandlerGetInterval(h), 0);
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetBaseDir(h)), "(null)");

    // Values that must leave the defaults alone: the limits 0 and 1.0 are themselves outside the
    // range of a warning level, a disk size must be a positive number, and policy names are
    // matched with their case.
    const struct {
        const char* property;
        const char* value;
    } ignored[] = {
        {"firstWarning", "1.0"}, {"firstWarning", "0"},    {"secondWarning", "1.5"}, {"maxDiskSpace", "-5"},
        {"maxDiskSpace", "0"},   {"quotaPolicy", "quota_ignore"}, {"triggerRepeatTime", "0"},
        {"maxDiskSpace", "lots"},
    };
    for (const auto& c : ignored) DmrSetObjProp(h, c.property, c.value);
    EXPECT_EQ(DmrFFDCTriggerHandlerGetMaxDisk(h), 10485760);
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetQuotaPolicy(h)), "QUOTA_AUTODELETE");
    EXPECT_EQ(DmrFFDCTriggerHandlerGetFirstWarning(h), 0.75);
    EXPECT_EQ(DmrFFDCTriggerHandlerGetSecondWarning(h), 0.9);

    DmrSetObjProp(h, "firstWarning", "0.5");
    DmrSetObjProp(h, "maxDiskSpace", "6442450944");  // 6 GiB: 64-bit
    DmrSetObjProp(h, "quotaPolicy", "QUOTA_SUSPEND");
    DmrSetObjProp(h, "triggerRepeatTime", "60000");
    DmrSetObjProp(h, "baseDir", "c:\\ffdc\\base");
    EXPECT_EQ(DmrFFDCTriggerHandlerGetFirstWarning(h), 0.5);
    EXPECT_EQ(DmrFFDCTriggerHandlerGetMaxDisk(h), 6442450944);
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetQuotaPolicy(h)), "QUOTA_SUSPEND");
    EXPECT_EQ(DmrFFDCTriggerHandlerGetInterval(h), 60000);
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetBaseDir(h)), "c:/ffdc/base");
    // An overlong directory is cut to 255 characters, not refused.
    DmrSetObjProp(h, "baseDir", std::string(300, 'b').c_str());
    EXPECT_EQ(setting(DmrFFDCTriggerHandlerGetBaseDir(h)), std::string(255, 'b'));

    // The extension is added when missing and recognised in either case, so "TRACE.ZIP" stays as
    // it is; an empty name clears the setting.
    DmrSetObjProp(h, "zipFileName", "trace");
    EXPECT_EQ(setting(DmrFileCopyHandlerGetZipFile(h)), "trace.zip");
    DmrSetObjProp(h, "zipFileName", "TRACE.ZIP");
    EXPECT_EQ(setting(DmrFileCopyHandlerGetZipFile(h)), "TRACE.ZIP");
    DmrSetObjProp(h, "zipFileName", "");
    EXPECT_EQ(setting(DmrFileCopyHandlerGetZipFile(h)), "(null)");

    // The ignored values above were dropped silently. This also gives the exact comparison of
    // texts below an empty start.
    EXPECT_TRUE(recorder().texts.empty());
    DmrSetObjProp(h, "zipCmdPath", "/usr/bin/zip");
    // A refused path is reported and the earlier good one stays in force. The test relies on
    // /usr/bin/zip being installed.
    DmrSetObjProp(h, "zipCmdPath", "/usr/bin/zip;rm -rf /");
    DmrSetObjProp(h, "zipCmdPath", "/usr/bin/zip|x");
    EXPECT_EQ(setting(DmrFileCopyHandlerGetZipCmdPath(h)), "/usr/bin/zip");
    EXPECT_EQ(recorder().texts,
              (std::vector<std::string>{
                  "DMRFF0065E The specified zip command '/usr/bin/zip;rm -rf /'. does not exist or cannot be run.",
                  "DMRFF0065E The specified zip command '/usr/bin/zip|x'. does not exist or cannot be run."}));
    DmrReleaseObject(h);
}

TEST_F(FFDCHandler, RepeatTimeSuppressesUpToAndIncludingItsEnd) {
    DmrObject* h = copier("test.ffdc.repeat", tree_.path());
    DmrSetObjProp(h, "triggerRepeatTime", "60000");
    // Opened by hand, under the lock, because this test calls the trigger decision directly and
    // logs nothing.
    dmrWithAPILock([&] { DmrFFDCTriggerHandlerFOpen(h); });
    DmrEvent* event = coretest::makeEvent(DMR_LEVEL_ERROR, nullptr, 0, "boom", 0);
    const int64_t start = 1700000000000;
    // The first error triggers and starts the 60000 ms wait, which still suppresses at exactly
    // 60000. At 60001 the warning fails the filter and does not restart the wait, so the error of
    // the same millisecond triggers.
    const struct {
        int64_t offset;
        int level;
        char triggers;
    } steps[] = {
        {0, DMR_LEVEL_ERROR, 1},     {0, DMR_LEVEL_ERROR, 0},     {59999, DMR_LEVEL_ERROR, 0},
        {60000, DMR_LEVEL_ERROR, 0}, {60001, DMR_LEVEL_WARN, 0},  {60001, DMR_LEVEL_ERROR, 1},
    };
    for (const auto& s : steps) {
        event->time = start + s.offset;
        event->level = s.level;
        EXPECT_EQ(dmrWithAPILock<char>(0, [&] { return dmrShouldFFDCActionOccur(h, event); }), s.triggers)
            << s.offset;
    }
    // A repeat time at the 64-bit limit: no later event triggers (and nothing overflows).
    DmrSetObjProp(h, "triggerRepeatTime", "9223372036854775807");
    // The last trigger was at start + 60001. Adding the repeat time to that would overflow, and a
    // wrapped negative end would let this event through.
    event->time = start + 10000000;
    EXPECT_EQ(dmrWithAPILock<char>(0, [&] { return dmrShouldFFDCActionOccur(h, event); }), 0);
    coretest::freeEvent(event);
    DmrReleaseObject(h);
}

// warnOnDiskSpace is truncated to an integer: only values from 1 up to 2 turn it on.
TEST_F(FFDCHandler, WarnOnDiskSpaceOnlyForOne) {
    DmrObject* h = DmrGetObject("test.ffdc.warn", "dmr_ffdc_trigger_handler");
    // Read straight from the handler's variables, which is valid only while h is held.
    const auto* vars = static_cast<const DmrFFDCTriggerVars*>(h->vars);
    const struct {
        const char* value;
        char on;
    } cases[] = {{"1", 1}, {"0", 0}, {"1.9", 1}, {"1e30", 0}, {"2", 0}, {"-1e300", 0}, {"1.0", 1}};
    // The rows share one handler, so "0" after "1" and "1e30" after "1.9" also show that the flag
    // is cleared and not just left. 1e30 and -1e300 fit no integer type, so they need a range
    // check before the conversion.
    for (const auto& c : cases) {
        DmrSetObjProp(h, "warnOnDiskSpace", c.value);
        EXPECT_EQ(vars->warnOnDiskSpace, c.on) << c.value;
    }
    DmrReleaseObject(h);
}

TEST_F(FFDCHandler, LoggedErrorCapturesTheFilesAndTwoHandlersShareOneDirectory) {
    const std::string trace = tree_.write("logs/trace.log", "trace lines\n");
    const std::string blank = tree_.write("logs/with blank.log", "b\n");
    DmrObject* first = copier("test.ffdc.first", tree_ / "base");
    // The second path contains a blank and must be quoted, or it would be split into two names.
    DmrSetObjProp(first, "filesToCopy", (trace + " \"" + blank + "\"").c_str());
    // Attached after the first handler, so the first one has already made the directory when the
    // event arrives here.
    DmrObject* second = copier("test.ffdc.second", tree_ / "other");
    DmrSetObjProp(second, "filesToCopy", trace.c_str());
    DmrSetObjProp(second, "zipFileName", "capture");
    DmrSetObjProp(second, "zipCmdPath", "/usr/bin/zip");

    // Below the filter's ERROR level, so not even the directory may appear.
    DmrLogWarn(logger_, nullptr, 0, 0, "only a warning", 0);
    EXPECT_FALSE(qamtest::exists(today(tree_ / "base")));
    DmrLogError(logger_, nullptr, 0, 0, "the first failure", 0);

    const std::string dir = today(tree_ / "base");
    EXPECT_EQ(qamtest::readFile(dir + "trace.log"), "trace lines\n");
    EXPECT_EQ(qamtest::readFile(dir + "with blank.log"), "b\n");
    EXPECT_EQ(qamtest::modeOf(dir + "trace.log"), 0600);
    // The second handler found the directory named on the event.
    EXPECT_FALSE(qamtest::exists(today(tree_ / "other")));
    const qamtest::RunResult listed = qamtest::run({"/usr/bin/unzip", "-l", dir + "capture.zip"});
    // The blank before the name shows that the archive stores the bare file name, without its
    // directories.
    EXPECT_NE(listed.out.find(" trace.log\n"), std::string::npos) << listed.out << listed.err;
    // The streamed front() is evaluated only when the check fails, that is, when the list has an
    // element.
    EXPECT_TRUE(recorder().texts.empty()) << recorder().texts.front();
    DmrReleaseObject(first);
    DmrReleaseObject(second);
}

TEST_F(FFDCHandler, MissingSettingsAndSuspendedQuotaAreReported) {
    DmrObject* bare = DmrGetObject("test.ffdc.bare", "dmr_ffdc_filecopy_handler");
    // Attached before the full handler, which puts its two complaints first in the expected list.
    DmrAddListener(logger_, bare);
    DmrObject* full = copier("test.ffdc.full", tree_ / "base");
    const std::string big = tree_.write("big.log", std::string(2000, 'x'));
    // The existing file alone needs 2000 bytes against the limit of 1000. The missing one goes
    // unreported in the first round, since the quota stops the capture before any copying.
    DmrSetObjProp(full, "filesToCopy", (big + " " + tree_ / "gone.log").c_str());
    DmrSetObjProp(full, "maxDiskSpace", "1000");
    DmrSetObjProp(full, "quotaPolicy", "QUOTA_SUSPEND");
    DmrLogError(logger_, nullptr, 0, 0, "failure", 0);
    EXPECT_EQ(recorder().texts,
              (std::vector<std::string>{
                  "DMRFF0011E No triggering filter has been specified for the First Failure Data Capture handler "
                  "test.ffdc.bare.",
                  "DMRFF0012E The First Failure Data Capture base directory has not been specified for the handler "
                  "test.ffdc.bare.",
                  "DMRFF0061E First Failure Data Capture (FFDC) actions cannot be peformed since the maximum disk "
                  "space allocated for FFDC will be exceeded and quota policy is QUOTA_SUSPEND. The disk space used "
                  "by directory, " + tree_ / "base" + " is 0 bytes and the maximum disk space specified for FFDC for "
                  "handler, test.ffdc.full, is 1000 bytes."}));
    EXPECT_FALSE(qamtest::exists(today(tree_ / "base")));

    recorder().texts.clear();
    // The same 2000 bytes now pass the limit, and the copy gets far enough to notice the missing
    // file.
    DmrSetObjProp(full, "quotaPolicy", "QUOTA_IGNORE");
    usleep(2000);  // a later millisecond: events of the same one trigger once
    DmrLogError(logger_, nullptr, 0, 0, "failure", 0);
    // The bare handler is still listening, but its two complaints are not repeated for a second
    // event.
    EXPECT_EQ(recorder().texts,
              std::vector<std::string>{"DMRFF0062W Could not find the file " + tree_ / "gone.log" +
                                       " to be copied by the file copying handler test.ffdc.full."});
    EXPECT_TRUE(qamtest::exists(today(tree_ / "base") + "big.log"));
    DmrReleaseObject(bare);
    DmrReleaseObject(full);
}

}  // namespace
