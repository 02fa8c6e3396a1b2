// Classes, objects and their life cycle, the fan-out of events, the toolkit's
// error reports, and opening and closing the toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_support.h"

namespace {

using coretest::recorder;
using coretest::takeText;

// Follows objects from creation by class name, through configuration, wiring and logging, to their
// destruction. Loggers pass events to their listeners, and handlers of class test_recorder note in
// one shared recorder what arrives and how many of them are alive, which is what many of the tests
// compare. Failures inside the toolkit take the same road, as events of the object
// mirrel.errorLogger. A test that closes the toolkit registers the test classes again before it
// opens it. The final test does without the fixture because it has to create objects before the
// open.
class CoreObject : public coretest::Toolkit {};

std::vector<std::string> names(DmrStringGroupNode* node) {
    std::vector<std::string> result;
    for (; node != nullptr; node = node->next) result.emplace_back(node->element);
    return result;
}

std::vector<std::string> listenerNames(DmrObject* object) {
    std::vector<std::string> result;
    for (DmrListenerGroupNode* node = DmrGetListeners(object); node != nullptr; node = node->next) {
        result.emplace_back(node->element->name);
    }
    return result;
}

TEST_F(CoreObject, BuiltInClassesComeFirstInOrder) {
    EXPECT_EQ(names(DmrGetLoggerClasses()), (std::vector<std::string>{"dmr_basiclogger", "dmr_pdlogger"}));
    EXPECT_EQ(names(DmrGetFilterClasses()), (std::vector<std::string>{"dmr_levelfilter", "dmr_msgidfilter"}));
    // Program classes follow the built-in ones, whichever handlers are built in.
    const std::vector<std::string> handlers = names(DmrGetHandlerClasses());
    // A missing name gives handlers.size(), so a result below the size proves that the class is
    // there.
    const auto at = [&](const char* name) { return std::find(handlers.begin(), handlers.end(), name) - handlers.begin(); };
    EXPECT_LT(at("dmr_stderrhandler"), static_cast<long>(handlers.size()));
    EXPECT_LT(at("test_recorder"), at("test_null"));
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (handlers[i].rfind("dmr_", 0) == 0 && handlers[i] != "dmr_stderrhandler") {
            EXPECT_LT(static_cast<long>(i), at("test_recorder")) << handlers[i];
        }
    }
    // A second registration under a known name is refused; the first stays.
    DmrAddLoggerClass("dmr_basiclogger", nullptr, nullptr, nullptr, nullptr, coretest::nullProcess);
    EXPECT_EQ(names(DmrGetLoggerClasses()).size(), 2u);
    DmrObject* logger = DmrGetObject("desc", "dmr_basiclogger");
    EXPECT_EQ(takeText(DmrGetObjectDesc(logger)), "Logger for basic messages");
    // This is still the built-in function and not nullProcess, so the refused registration changed
    // nothing.
    EXPECT_EQ(logger->objClass->op1.log, DmrBasicObjectFLog);
    DmrReleaseObject(logger);
}

// Get, configure, wire, rewire and release objects of the counting class,
// then close and reopen: nothing may stay alive or leak.
TEST_F(CoreObject, LifeCycleAcrossCloseAndReopen) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The count runs on over the rounds, so the test compares with its value at the start of
        // the round.
        const int closes = recorder().closes;
        DmrObject* handler = DmrGetObject("life.handler", "test_recorder");
        ASSERT_NE(handler, nullptr);
        // One reference belongs to the caller and one to the registry.
        EXPECT_EQ(handler->refCount, 2);
        EXPECT_EQ(recorder().liveVars, 1);
        // The value is set on the object and not on its configuration, so it goes when the object
        // is destroyed.
        DmrSetObjProp(handler, "own", "lost");
        DmrReleaseObject(handler);  // only the registry held it: destroyed
        EXPECT_EQ(recorder().liveVars, 0);
        EXPECT_EQ(recorder().closes, closes + 1);

        DmrObjCfg* cfg = DmrLogMgrGetCfg("life.handler");
        // With a className in the configuration, the logger can create its listeners by name
        // alone.
        DmrSetObjCfgProp(cfg, "className", "test_recorder");
        DmrSetObjCfgProp(cfg, "kept", "yes");
        DmrReleaseObjCfg(cfg);
        DmrObjCfg* other = DmrLogMgrGetCfg("life.other");
        DmrSetObjCfgProp(other, "className", "test_recorder");
        DmrReleaseObjCfg(other);

        DmrObject* logger = DmrGetObject("life.logger", "dmr_basiclogger");
        // Blanks and tabs separate the names, and those at either end are skipped.
        DmrSetObjProp(logger, "listenerNames", "  life.handler\tlife.other ");
        EXPECT_EQ(listenerNames(logger), (std::vector<std::string>{"life.handler", "life.other"}));
        EXPECT_EQ(recorder().liveVars, 2);
        // The logger still holds this object, so the get returns it and the release below does not
        // destroy it.
        DmrObject* again = DmrGetObject("life.handler", nullptr);
        EXPECT_EQ(takeText(DmrGetObjProp(again, "kept", nullptr)), "yes");
        EXPECT_EQ(DmrGetObjProp(again, "own", nullptr), nullptr);
        DmrReleaseObject(again);
        // Rewiring leaves exactly the second list.
        DmrSetObjProp(logger, "listenerNames", "life.other");
        EXPECT_EQ(listenerNames(logger), (std::vector<std::string>{"life.other"}));
        // life.handler was held by the logger alone, so dropping it from the list destroys it.
        EXPECT_EQ(recorder().liveVars, 1);
        DmrLogInfo(logger, nullptr, 0, 0, "hello %1$d", DMR_PARM_INT, round, 0);
        EXPECT_EQ(recorder().texts.back(), "hello " + std::to_string(round));
        DmrReleaseObject(logger);
        // Destroying the logger also releases life.other, its remaining listener.
        EXPECT_EQ(recorder().liveVars, 0);

        // Objects left only in the registry go with the close.
        DmrObject* left = DmrGetObject("life.left", "test_recorder");
        DmrObject* holder = DmrGetObject("life.holder", "dmr_basiclogger");
        DmrAddListener(holder, left);
        DmrReleaseObject(left);
        DmrReleaseObject(holder);
        DmrCloseToolkit();
        EXPECT_EQ(DmrIsToolkitOpen(), 0);
        EXPECT_EQ(recorder().liveVars, 0);
        // The test classes are registered anew for the toolkit about to be opened.
        coretest::registerTestClasses();
        ASSERT_EQ(DmrOpenToolkit(nullptr), 1);
    }
}

TEST_F(CoreObject, HandlesHeldAcrossCloseAreHarmless) {
    DmrObject* logger = recordingLogger("held");
    DmrLogInfo(logger, nullptr, 0, 0, "before", 0);
    DmrCloseToolkit();
    DmrLogInfo(logger, nullptr, 0, 0, "closed", 0);
    // Even the FATAL level, 7000, is refused once the toolkit is closed.
    EXPECT_EQ(DmrIsLoggable(logger, 7000), 0);
    coretest::registerTestClasses();
    ASSERT_EQ(DmrOpenToolkit(nullptr), 1);
    // Reopening does not revive the old logger: this text is missing from the list checked below.
    DmrLogError(logger, nullptr, 0, 0, "reopened", 0);
    DmrSetObjProp(logger, "level", "ALL");
    DmrAddListener(logger, nullptr);
    EXPECT_EQ(recorder().texts, (std::vector<std::string>{"before"}));
    // The new toolkit's object of that name is a different one.
    DmrObject* fresh = DmrGetObject("held", "dmr_basiclogger");
    // The old logger is still allocated because the test holds a reference, so the two addresses
    // cannot coincide by chance.
    EXPECT_NE(fresh, logger);
    DmrReleaseObject(fresh);
    DmrReleaseObject(logger);  // frees the old husk
}

TEST_F(CoreObject, ObjectLookupErrors) {
    recordErrors();
    EXPECT_EQ(DmrGetObject("nothing.here", nullptr), nullptr);
    EXPECT_EQ(DmrLogMgrHasCfg("nothing.here"), 1);  // asking made a configuration
    EXPECT_EQ(DmrGetObject("x", "no_such_class"), nullptr);
    DmrObject* logger = DmrGetObject("typed", "dmr_basiclogger");
    EXPECT_EQ(DmrGetObject("typed", "dmr_pdlogger"), nullptr);
    // The refused get took no reference: there is still one for the caller and one for the
    // registry.
    EXPECT_EQ(logger->refCount, 2);
    DmrReleaseObject(logger);
    EXPECT_EQ(DmrGetObject(nullptr, "dmr_basiclogger"), nullptr);
    // Four gets fail but three reports arrive; a null name is refused silently.
    EXPECT_EQ(recorder().texts,
              (std::vector<std::string>{
                  "DMRBC0063W A class must be specified before object 'nothing.here' can be created.",
                  "DMRBC0062W Class 'no_such_class' must be defined before object 'x' can be created.",
                  "DMRBC0061W Object 'typed' exists but is of class 'dmr_basiclogger' instead of 'dmr_pdlogger' ."}));
    for (int level : recorder().levels) EXPECT_EQ(level, 6000);
}

TEST_F(CoreObject, ErrorKeysReachStandardError) {
    testing::internal::CaptureStderr();
    DmrObject* lonely = DmrGetObject("lonely", "dmr_basiclogger");
    // With no listener the event has nowhere to go, which is reported under the logger's name.
    DmrLogInfo(lonely, nullptr, 0, 0, "nobody listens", 0);
    EXPECT_EQ(DmrGetObject("anon", nullptr), nullptr);
    EXPECT_EQ(DmrGetObject("lost", "no_such_class"), nullptr);
    DmrObject* filter = DmrGetObject("modes", "dmr_msgidfilter");
    DmrSetObjProp(filter, "mode", "SOMETIMES");
    DmrReleaseObject(filter);
    DmrReleaseObject(lonely);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* text : {
             "DMRLG01E No listeners are registered with the logger lonely.",
             "DMRBC0063W A class must be specified before object 'anon' can be created.",
             "DMRBC0062W Class 'no_such_class' must be defined before object 'lost' can be created.",
             "DMRFF0020W The property 'mode' for message ID filter modes was set to unknown value SOMETIMES. "
             "Expected values are 'BLOCK' or 'PASSTHRU'.",
         }) {
        EXPECT_NE(err.find(text), std::string::npos) << text << "\nin:\n" << err;
    }
}

TEST_F(CoreObject, ErrorLoggerWithoutListenersIsSilent) {
    DmrObject* errors = DmrGetObject("mirrel.errorLogger", nullptr);
    // An ordinary logger without listeners is reported on standard error, but for the error logger
    // itself nothing is written.
    DmrSetObjProp(errors, "listenerNames", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(DmrGetObject("anon", nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    DmrReleaseObject(errors);
}

TEST_F(CoreObject, LoggingPropertyWords) {
    DmrObject* logger = DmrGetObject("words", "dmr_basiclogger");
    const struct {
        const char* text;
        char enabled;
    } steps[] = {{"OFF", 0}, {"yes", 0}, {"TRUE", 1}, {"false", 0}, {"On", 1}, {"no", 1}};
    // The steps share one logger, so a word that is not understood keeps the last state: "yes"
    // stays at the 0 from "OFF", and "no" at the 1 from "On".
    for (const auto& s : steps) {
        DmrSetObjProp(logger, "logging", s.text);
        EXPECT_EQ(DmrIsObjectEnabled(logger), s.enabled) << s.text;
    }
    DmrReleaseObject(logger);
}

TEST_F(CoreObject, TypedObjectProperties) {
    DmrObject* logger = DmrGetObject("typedprops", "dmr_basiclogger");
    DmrSetObjPropInt(logger, "n", 12);
    DmrSetObjPropBool(logger, "b", 1);
    DmrSetObjPropDouble(logger, "d", 0.75);
    char found = 0;
    EXPECT_EQ(DmrGetObjPropInt(logger, "n", &found), 12);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(DmrGetObjPropBool(logger, "b", &found), 1);
    EXPECT_DOUBLE_EQ(DmrGetObjPropDouble(logger, "d", &found), 0.75);
    EXPECT_EQ(DmrGetObjPropLong(logger, "missing", &found), 0);
    EXPECT_EQ(found, 0);
    DmrReleaseObject(logger);
}

TEST_F(CoreObject, ListenerCyclesEndAtTheRepeatedObject) {
    // Two level filters that list each other, and one that lists itself.
    for (const char* name : {"cyc.f1", "cyc.f2", "cyc.self"}) {
        DmrObjCfg* cfg = DmrLogMgrGetCfg(name);
        DmrSetObjCfgProp(cfg, "className", "dmr_levelfilter");
        DmrReleaseObjCfg(cfg);
    }
    DmrObjCfg* f1 = DmrLogMgrGetCfg("cyc.f1");
    DmrSetObjCfgProp(f1, "listenerNames", "cyc.f2 cyc.self test.recorder");
    DmrReleaseObjCfg(f1);
    DmrObjCfg* f2 = DmrLogMgrGetCfg("cyc.f2");
    DmrSetObjCfgProp(f2, "listenerNames", "cyc.f1");
    DmrReleaseObjCfg(f2);
    DmrObjCfg* self = DmrLogMgrGetCfg("cyc.self");
    DmrSetObjCfgProp(self, "listenerNames", "cyc.self");
    DmrReleaseObjCfg(self);
    DmrObjCfg* rec = DmrLogMgrGetCfg("test.recorder");
    DmrSetObjCfgProp(rec, "className", "test_recorder");
    DmrReleaseObjCfg(rec);

    DmrObject* logger = DmrGetObject("cyc.logger", "dmr_basiclogger");
    DmrSetObjProp(logger, "listenerNames", "cyc.f1 cyc.self");
    // From cyc.f1 the event goes to cyc.f2, whose listener cyc.f1 is already on the path and is
    // skipped; cyc.self is cut off the same way. The recorder hangs on cyc.f1 alone, so the text
    // arrives once.
    DmrLogWarn(logger, nullptr, 0, 0, "round and round", 0);
    EXPECT_EQ(recorder().texts, (std::vector<std::string>{"round and round"}));
    DmrReleaseObject(logger);
}

TEST_F(CoreObject, TraceCallsCarryTheirSource) {
    DmrObject* logger = recordingLogger("src");
    DmrSetObjProp(logger, "level", "ALL");
    DmrLogDebugMax(logger, "file.cpp", "function", 0, "at %1$s", DMR_PARM_STRING, "x", 0);
    DmrLogDebugMid(logger, nullptr, "onlyfn", 9, "no file", 0);
    EXPECT_EQ(recorder().texts, (std::vector<std::string>{"at x", "no file"}));
    EXPECT_EQ(recorder().levels, (std::vector<int>{1000, 2000}));
    EXPECT_EQ(recorder().sources, (std::vector<std::string>{"file.cpp:0:function", "-:-:onlyfn"}));
    DmrReleaseObject(logger);
}

TEST_F(CoreObject, SecondOpenReadsNothing) {
    // The fixture has already opened the toolkit, so the missing file is not looked at and the
    // call still succeeds.
    EXPECT_EQ(DmrOpenToolkit("/no/such/file.properties"), 1);
    EXPECT_EQ(DmrLoadAdditionalProperties(nullptr), 1);
}

}  // namespace

namespace {

// A handler of the error logger whose own work fails and reports again.
void reportingProcess(DmrObject*, DmrEvent*) {
    // The call is counted before the nested report, so a second run of the handler would show as
    // 2.
    ++coretest::recorder().processed;
    dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_OUT_OF_MEMORY, DMR_TXT_OUT_OF_MEMORY, 0);
}

TEST_F(CoreObject, ErrorReportRaisedWhileReportingIsDropped) {
    DmrAddHandlerClass("test_reporting", nullptr, nullptr, nullptr, nullptr, reportingProcess, nullptr, nullptr);
    DmrObject* errors = DmrGetObject("mirrel.errorLogger", nullptr);
    DmrObject* handler = DmrGetObject("test.reporting", "test_reporting");
    DmrAddListener(errors, handler);
    DmrReleaseObject(handler);
    // The failed get raises the first report, which reaches the handler; the report the handler
    // raises is dropped, or the two would call each other without end.
    EXPECT_EQ(DmrGetObject("anon", nullptr), nullptr);
    EXPECT_EQ(recorder().processed, 1);
    DmrReleaseObject(errors);
}

}  // namespace

namespace {

TEST_F(CoreObject, HandlersGetTheDefaultFormatter) {
    DmrObject* handler = DmrGetObject("fmt.handler", "test_recorder");
    ASSERT_NE(handler->formatter, nullptr);
    EXPECT_STREQ(handler->formatter->name, "mirrel.defaultFormatter");
    EXPECT_STREQ(handler->formatter->objClass->name, "dmr_basicformatter");
    DmrReleaseObject(handler);
}

TEST_F(CoreObject, UnreadablePropertiesFileFailsTheOpen) {
    // A second open of an open toolkit reads no file, so it is closed first.
    DmrCloseToolkit();
    coretest::registerTestClasses();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DmrOpenToolkit("/no/such/dir/qamlog.properties"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DMR0051E The log manager could not read the properties file /no/such/dir/qamlog.properties.\n");
    EXPECT_EQ(DmrIsToolkitOpen(), 0);
    // The failed open leaves the toolkit closed; the fixture gets it back open, as it was before
    // the test.
    coretest::registerTestClasses();
    ASSERT_EQ(DmrOpenToolkit(nullptr), 1);
}

}  // namespace

namespace {

// Objects got while the toolkit is closed are taken over by the open, with
// their references intact: closing afterwards frees them all.
TEST(CoreObjectBeforeOpen, ExistingErrorLoggerAndHandlerAreKept) {
    // Without the fixture the recorder is cleared by hand; it may still hold what earlier tests
    // left.
    coretest::recorder() = coretest::Recorder{};
    coretest::registerTestClasses();
    DmrObject* errors = DmrGetObject("mirrel.errorLogger", "dmr_basiclogger");
    // The name is already taken by a recorder object when the toolkit opens, so the open has to
    // use that one instead of making another.
    DmrObject* handler = DmrGetObject("mirrel.stderrHandler", "test_recorder");
    DmrAddListener(errors, handler);
    ASSERT_EQ(DmrOpenToolkit(nullptr), 1);
    EXPECT_EQ(DmrGetObject("anon", nullptr), nullptr);
    // Exactly one report arrives, so the open did not attach the handler a second time.
    EXPECT_EQ(coretest::recorder().texts.size(), 1u);
    DmrReleaseObject(handler);
    DmrReleaseObject(errors);
    // The test's references are gone, so a handler left alive after the close would mean that the
    // open kept one too many.
    DmrCloseToolkit();
    EXPECT_EQ(coretest::recorder().liveVars, 0);
}

}  // namespace
