// The internal forms that class code calls under the lock, NULL texts among
// message parameters, late and refused parents, the built-in classes, and
// the first-failure catalogue table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_support.h"

namespace {

using coretest::bindEvent;
using coretest::freeEvent;
using coretest::makeEvent;
using coretest::takeText;

// Adds nothing to the shared fixture and gives these tests a suite name of their own.
class CoreClasses : public coretest::Toolkit {};

// What a cfgChange saw through the internal forms, which it must use because
// it runs under the lock.
struct Seen {
    // The starting values differ from what the test expects. A hook that did not run, or a lookup
    // that failed, therefore shows as a wrong value.
    int32_t number = 0;
    char numberFound = 0;
    char flag = 0;
    double inherited = 0.0;
    std::string name;
    int classesBefore = 0;
};
// The hook is a plain function that gets an object and a property name and nothing from the test,
// so its findings go out through this variable.
Seen seen;

// Runs while the object is being configured and collects what the internal forms return. It acts
// on "n" alone and leaves at once for other names such as "className". That also stops a second
// round, should setting "flag" below be reported here too.
void seeingCfgChange(DmrObject* object, const char* property) {
    if (std::string(property) != "n") return;
    seen.number = dmrIntlGetObjPropInt(object, "n", &seen.numberFound);
    dmrIntlSetObjPropBool(object, "flag", 1);
    seen.flag = dmrIntlGetObjPropBool(object, "flag", nullptr);
    // Getting the configuration takes a reference, so it is released two lines down. "ratio" is
    // set on "seen" and not on "seen.child", so the 0.25 can only come through the parent.
    DmrObjCfg* cfg = dmrIntlLogMgrGetCfg("seen.child");
    seen.inherited = dmrIntlGetObjCfgPropDouble(cfg, "ratio", nullptr);
    dmrIntlReleaseObjCfg(cfg);
    seen.name = takeText(dmrIntlGetObjectName(object));
    // The nodes are read in place and belong to the toolkit, so nothing is freed.
    for (DmrStringGroupNode* node = dmrIntlGetHandlerClasses(); node != nullptr; node = node->next) {
        ++seen.classesBefore;
    }
}

TEST_F(CoreClasses, ClassCodeUsesTheInternalForms) {
    seen = Seen{};
    DmrAddHandlerClass("classes_seeing", nullptr, nullptr, nullptr, seeingCfgChange, coretest::nullProcess, nullptr,
                       nullptr);
    // Both configurations have to be complete before the object is made, because the hook reads
    // them during DmrGetObject. Releasing them here gives up the test's references, while the
    // settings stay in force under their names.
    DmrObjCfg* parent = DmrLogMgrGetCfg("seen");
    DmrSetObjCfgPropDouble(parent, "ratio", 0.25);
    DmrReleaseObjCfg(parent);
    DmrObjCfg* cfg = DmrLogMgrGetCfg("seen.child");
    // The object is asked for without a class below, so this property decides which class it gets.
    DmrSetObjCfgProp(cfg, "className", "classes_seeing");
    DmrSetObjCfgPropInt(cfg, "n", 42);
    DmrReleaseObjCfg(cfg);

    DmrObject* object = DmrGetObject("seen.child", nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(seen.number, 42);
    EXPECT_EQ(seen.numberFound, 1);
    EXPECT_EQ(seen.flag, 1);
    EXPECT_DOUBLE_EQ(seen.inherited, 0.25);
    EXPECT_EQ(seen.name, "seen.child");
    EXPECT_GT(seen.classesBefore, 0);
    // The public forms give what the internal ones stored.
    char found = 0;
    EXPECT_EQ(DmrGetObjPropBool(object, "flag", &found), 1);
    EXPECT_EQ(found, 1);
    DmrReleaseObject(object);
}

#ifdef QAM_LOCK_CHECKS
// A class operation runs under the lock; one that calls a public function
// instead of its internal twin stops the program at once in checked builds.
void reenteringProcess(DmrObject* handler, DmrEvent*) { KubMemoryFree(DmrGetObjectName(handler)); }

// The suite name ends in DeathTest because googletest runs such suites before the others.
class CoreClassesDeathTest : public coretest::Toolkit {};

TEST_F(CoreClassesDeathTest, ClassCodeCallingAPublicFormStops) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // death statement, instead of just forking. That avoids trouble with threads that are already
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DmrAddHandlerClass("classes_reentering", nullptr, nullptr, nullptr, nullptr, reenteringProcess, nullptr,
                       nullptr);
    DmrObject* logger = DmrGetObject("reentry", "dmr_basiclogger");
    DmrObject* handler = DmrGetObject("reentry.handler", "classes_reentering");
    DmrAddListener(logger, handler);
    // The logger passes the record to its listener under the lock, and the listener's process
    // calls a public form, which asks for the lock again. The stop happens in the child process,
    // so the releases below still run in the parent.
    EXPECT_DEATH(DmrLogText(logger, "one record", 0), "API lock taken again");
    DmrReleaseObject(handler);
    DmrReleaseObject(logger);
}
#endif

TEST_F(CoreClasses, NullTextParametersKeepTheirPositions) {
    // The number stays the second parameter, and a format that leaves the
    // NULL text unprinted still binds.
    DmrEvent* event = makeEvent(6000, nullptr, 0, "n=%2$d", DMR_PARM_STRING, static_cast<const char*>(nullptr),
                                DMR_PARM_INT, 5, 0);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(event->message->parms, nullptr);
    // The NULL text is stored as a parameter in its own right. If it were dropped, 5 would become
    // the first parameter and "%2$d" would find nothing.
    EXPECT_EQ(event->message->parms->count, 2);
    EXPECT_EQ(bindEvent(event), "n=5");
    freeEvent(event);
    // Printing the NULL text fails the format: the raw text.
    event = makeEvent(6000, nullptr, 0, "%1$s %2$d", DMR_PARM_STRING, static_cast<const char*>(nullptr), DMR_PARM_INT,
                      5, 0);
    EXPECT_EQ(bindEvent(event), "%1$s %2$d");
    freeEvent(event);

    DmrI18Msg* message = DmrAllocI18Msg(nullptr, 0, 0, "%2$d");
    DmrAddI18MsgParmString(message, nullptr);
    DmrAddI18MsgParmInt(message, 7);
    // Copying has to carry the NULL text along as well, or 7 would move to the first place and the
    // copy would no longer bind.
    DmrI18Msg* copy = DmrCopyI18Msg(message);
    EXPECT_EQ(takeText(DmrBindI18Msg(copy)), "7");
    DmrFreeI18Msg(copy);
    DmrFreeI18Msg(message);
}

TEST_F(CoreClasses, ApplyingToNoObjectStillMakesTheConfiguration) {
    EXPECT_EQ(DmrLogMgrHasCfg("classes.none"), 0);
    // The 0 means that no object was there to configure. Asking still registers the name, so
    // HasCfg goes from 0 to 1.
    EXPECT_EQ(DmrLogMgrApplyCfg(nullptr, "classes.none"), 0);
    EXPECT_EQ(DmrLogMgrHasCfg("classes.none"), 1);
}

TEST_F(CoreClasses, ParentsAreFoundLateAndNeverSelf) {
    // The order matters: the deep configuration is made before its ancestor, so at that moment
    // there is no parent to find. "late.b" is not made here, so the later search has to pass over
    // that level and settle on "late".
    DmrObjCfg* deep = DmrLogMgrGetCfg("late.b.c");
    DmrObjCfg* top = DmrLogMgrGetCfg("late");
    EXPECT_EQ(deep->parentName, nullptr);  // registering the ancestor later stores nothing
    DmrSetObjCfgProp(top, "className", "dmr_basiclogger");
    DmrObject* object = DmrGetObject("late.b.c", nullptr);  // the search made here finds it
    EXPECT_NE(object, nullptr);
    EXPECT_STREQ(deep->parentName, "late");
    DmrReleaseObject(object);

    // A configuration that is its own parent would send a search up the parents round for ever, so
    // the call is ignored. A NULL parent is ignored too and does not clear the one already found.
    DmrObjCfgSetParent(top, top);
    EXPECT_EQ(top->parentName, nullptr);
    DmrObjCfgSetParent(deep, nullptr);
    EXPECT_STREQ(deep->parentName, "late");
    DmrReleaseObjCfg(top);
    DmrReleaseObjCfg(deep);
}

// Gives at most count names from the front of a class list. Tests in this program add classes of
// their own, so whole lists could not be compared, while the built-in ones stand first. The names
// are copied and the nodes stay with the toolkit.
std::vector<std::string> firstNames(DmrStringGroupNode* node, size_t count) {
    std::vector<std::string> names;
    for (; node != nullptr && names.size() < count; node = node->next) names.emplace_back(node->element);
    return names;
}

TEST_F(CoreClasses, BuiltInClassesInOrderWithTheirDescriptions) {
    EXPECT_EQ(firstNames(DmrGetLoggerClasses(), 2), (std::vector<std::string>{"dmr_basiclogger", "dmr_pdlogger"}));
    EXPECT_EQ(firstNames(DmrGetFilterClasses(), 2), (std::vector<std::string>{"dmr_levelfilter", "dmr_msgidfilter"}));
    EXPECT_EQ(firstNames(DmrGetHandlerClasses(), 6),
              (std::vector<std::string>{"dmr_consolehandler", "dmr_stderrhandler", "dmr_filehandler",
                                        "dmr_multiproc_filehandler", "dmr_ffdc_trigger_handler",
                                        "dmr_ffdc_filecopy_handler"}));
    EXPECT_EQ(firstNames(DmrGetFormatterClasses(), 3),
              (std::vector<std::string>{"dmr_basicformatter", "dmr_xmlformatter", "dmr_zeltraceformatter"}));
    const struct {
        const char* name;
        int key;  // 0: no description
        const char* text;
    } classes[] = {
        {"dmr_basiclogger", 100, DMR_TXT_DESC_BASICLOGGER},
        {"dmr_pdlogger", 101, DMR_TXT_DESC_PDLOGGER},
        {"dmr_levelfilter", 110, DMR_TXT_DESC_LEVELFILTER},
        {"dmr_msgidfilter", 0, nullptr},
        {"dmr_consolehandler", 120, DMR_TXT_DESC_CONSOLEHANDLER},
        {"dmr_stderrhandler", 0, nullptr},
        {"dmr_filehandler", 121, DMR_TXT_DESC_FILEHANDLER},
        {"dmr_multiproc_filehandler", 0, nullptr},
        {"dmr_basicformatter", 130, DMR_TXT_DESC_BASICFORMATTER},
        {"dmr_xmlformatter", 131, DMR_TXT_DESC_XMLFORMATTER},
        {"dmr_zeltraceformatter", 0, nullptr},
        {"dmr_ffdc_trigger_handler", 141, DMR_TXT_DESC_FFDC_TRIGGER},
        {"dmr_ffdc_filecopy_handler", 142, DMR_TXT_DESC_FFDC_FILECOPY},
    };
    // The class lookup is an internal form, so the lock has to be held around it. An ASSERT that
    // fails in here leaves the lambda, and the classes after that one go unchecked.
    dmrWithAPILock([&] {
        for (const auto& c : classes) {
            SCOPED_TRACE(c.name);
            DmrObjClass* cls = dmrToolkitGetClass(c.name);
            ASSERT_NE(cls, nullptr);
            if (c.key == 0) {
                EXPECT_EQ(cls->description, nullptr);
                // There is no description to look into, so the checks below, which dereference it,
                // have to be skipped.
                continue;
            }
            ASSERT_NE(cls->description, nullptr);
            EXPECT_STREQ(cls->description->catalog, "dmrmsg");
            EXPECT_EQ(cls->description->set, 1);
            EXPECT_EQ(cls->description->key, c.key);
            EXPECT_STREQ(cls->description->defaultText, c.text);
        }
    });
}

// The unused names count unused entries and not positions. Entry 9 is "unused008", entry 10 holds
// a real message, so entry 11 is "unused009" and the distance grows from one to two. It is still
// two at entry 130, "unused128", which is the last one: 131 and -1 both give NULL.
TEST(CoreCatalogue, FirstFailureTableLayout) {
    EXPECT_STREQ(cffdcMsgText(0), "cffdcmsg");
    EXPECT_STREQ(cffdcMsgText(1), "unused000");
    EXPECT_STREQ(cffdcMsgText(9), "unused008");
    EXPECT_STREQ(cffdcMsgText(10), "DMRFF0010E Out of memory.");
    EXPECT_STREQ(cffdcMsgText(11), "unused009");
    EXPECT_STREQ(cffdcMsgText(130), "unused128");
    EXPECT_EQ(cffdcMsgText(131), nullptr);
    EXPECT_EQ(cffdcMsgText(-1), nullptr);
}

}  // namespace
