// Object configurations and the log manager's tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_support.h"

namespace {

using coretest::recorder;
using coretest::takeText;

// Checks the tree of configurations that the log manager builds from dotted names, and how objects
// take properties from it. The helpers get a configuration by name, which registers it if it is
// new, use it and release their reference; the log manager keeps the entry for the next call.
// Tests that build objects set the configuration first, because an object reads it when it is
// created. The last test runs without the fixture, with the toolkit closed.
class CoreLogMgr : public coretest::Toolkit {
protected:
    void add(const char* name) { DmrReleaseObjCfg(DmrLogMgrGetCfg(name)); }
    std::string parentOf(const char* name) {
        DmrObjCfg* cfg = DmrLogMgrGetCfg(name);
        // The name is copied before the release, and a null parent gets a text because std::string
        // cannot be built from null.
        std::string parent = cfg->parentName != nullptr ? cfg->parentName : "(none)";
        DmrReleaseObjCfg(cfg);
        return parent;
    }
    std::vector<std::string> childrenOf(const char* name) {
        DmrObjCfg* cfg = DmrLogMgrGetCfg(name);
        std::vector<std::string> result;
        for (DmrStringGroupNode* node = DmrObjCfgChildrenNames(cfg); node != nullptr; node = node->next) {
            result.emplace_back(node->element);
        }
        DmrReleaseObjCfg(cfg);
        return result;
    }
    void set(const char* name, const char* property, const char* text) {
        DmrObjCfg* cfg = DmrLogMgrGetCfg(name);
        DmrSetObjCfgProp(cfg, property, text);
        DmrReleaseObjCfg(cfg);
    }
};

TEST_F(CoreLogMgr, TreeFollowsDottedNames) {
    add("a");
    add("a.b.c");
    // This one is added last, so it has to be put between a and a.b.c, which are already
    // registered.
    add("a.b");
    EXPECT_EQ(parentOf("a.b.c"), "a.b");
    EXPECT_EQ(parentOf("a.b"), "a");
    EXPECT_EQ(childrenOf("a"), (std::vector<std::string>{"a.b"}));
    EXPECT_EQ(childrenOf("a.b"), (std::vector<std::string>{"a.b.c"}));
    // Unregistering a.b hands a.b.c to a.
    DmrObjCfg* ab = DmrLogMgrGetCfg("a.b");
    DmrLogMgrRemCfg(ab);
    // DmrLogMgrHasCfg is used here because DmrLogMgrGetCfg would register the name again.
    EXPECT_EQ(DmrLogMgrHasCfg("a.b"), 0);
    DmrReleaseObjCfg(ab);
    EXPECT_EQ(parentOf("a.b.c"), "a");
    EXPECT_EQ(childrenOf("a"), (std::vector<std::string>{"a.b.c"}));
    std::vector<std::string> names;
    for (DmrStringGroupNode* node = DmrLogMgrConfigNames(); node != nullptr; node = node->next) {
        // Searching with rfind from position 0 tests the start alone; names under mirrel. are left
        // out so that just this test's own remain.
        if (std::string(node->element).rfind("mirrel.", 0) != 0) names.emplace_back(node->element);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b.c"}));
}

// Many configurations below one parent: a new one between them takes over
// exactly the names below it, in the order they were added.
TEST_F(CoreLogMgr, ManyChildrenMoveInTheirOrder) {
    add("a");
    std::vector<std::string> below, besides;
    for (int i = 40; i > 0; --i) {
        below.push_back("a.b.c" + std::to_string(i));
        // The name a.bc40 starts with the text a.b but is no descendant of it, so a.b must leave
        // these names with a.
        besides.push_back("a.bc" + std::to_string(i));
        add(below.back().c_str());
        add(besides.back().c_str());
    }
    add("a.b");
    EXPECT_EQ(childrenOf("a.b"), below);
    std::vector<std::string> rest = besides;
    rest.push_back("a.b");
    EXPECT_EQ(childrenOf("a"), rest);
    EXPECT_EQ(parentOf("a.b.c7"), "a.b");
    EXPECT_EQ(parentOf("a.bc7"), "a");
}

TEST_F(CoreLogMgr, RootAndNullGiveNothing) {
    EXPECT_EQ(DmrLogMgrGetCfg("/"), nullptr);
    EXPECT_EQ(DmrLogMgrGetCfg(nullptr), nullptr);
    EXPECT_EQ(DmrLogMgrHasCfg("/"), 0);
}

TEST_F(CoreLogMgr, NearerConfigurationWins) {
    set("n", "logging", "off");
    set("n.x.y", "logging", "on");
    set("n", "className", "dmr_basiclogger");
    DmrObject* deep = DmrGetObject("n.x.y", nullptr);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(DmrIsObjectEnabled(deep), 1);
    // n.x has no logging value, so it takes "off" from n; its class comes from n too.
    DmrObject* mid = DmrGetObject("n.x", nullptr);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(DmrIsObjectEnabled(mid), 0);
    // A later change to the configuration leaves the living object alone.
    set("n.x", "logging", "on");
    EXPECT_EQ(DmrIsObjectEnabled(mid), 0);
    // Releasing the last outside reference destroys the object, so the next get builds a new one
    // and reads "on".
    DmrReleaseObject(mid);
    mid = DmrGetObject("n.x", nullptr);
    EXPECT_EQ(DmrIsObjectEnabled(mid), 1);
    DmrReleaseObject(mid);
    DmrReleaseObject(deep);
}

// The properties reader adds key by key; the outcome must not depend on
// whether a parent's lines come before or after its descendants'.
TEST_F(CoreLogMgr, FileOrderDoesNotMatter) {
    for (bool parentFirst : {true, false}) {
        SCOPED_TRACE(parentFirst);
        // The two rounds need different names, since the first round's configurations stay
        // registered.
        const std::string root = parentFirst ? "first" : "second";
        const std::string child = root + ".deep.logger";
        auto parentLine = [&] {
            dmrWithAPILock([&] { dmrLogMgrAddCfgFromFile(root.c_str(), "className", "dmr_basiclogger"); });
        };
        auto childLine = [&] { dmrWithAPILock([&] { dmrLogMgrAddCfgFromFile(child.c_str(), "level", "ERROR"); }); };
        if (parentFirst) {
            parentLine();
            childLine();
        } else {
            childLine();
            parentLine();
        }
        DmrObject* logger = DmrGetObject(child.c_str(), nullptr);
        ASSERT_NE(logger, nullptr);
        // The level comes from the child and the class from the root two steps up, in both orders.
        EXPECT_EQ(logger->threshold.load(), 6000);
        DmrReleaseObject(logger);
    }
}

TEST_F(CoreLogMgr, FromFileFlagOnlyForNewConfigurations) {
    add("program.made");
    dmrWithAPILock([] {
        // The key is added, but the flag stays 0 because the program made the configuration first.
        EXPECT_EQ(dmrLogMgrAddCfgFromFile("program.made", "k", "v"), 1);
        EXPECT_EQ(dmrLogMgrAddCfgFromFile("file.made", "k", ""), 1);
        EXPECT_EQ(dmrLogMgrAddCfgFromFile("", "k", "v"), 0);
        EXPECT_EQ(dmrLogMgrAddCfgFromFile("x", nullptr, "v"), 0);
    });
    DmrObjCfg* program = DmrLogMgrGetCfg("program.made");
    DmrObjCfg* file = DmrLogMgrGetCfg("file.made");
    EXPECT_EQ(DmrObjCfgIsFromFile(program), 0);
    EXPECT_EQ(DmrObjCfgIsFromFile(file), 1);
    char found = 0;
    EXPECT_EQ(takeText(DmrGetObjCfgProp(file, "k", &found)), "");
    // The found flag tells a stored empty value from a missing one.
    EXPECT_EQ(found, 1);
    DmrReleaseObjCfg(program);
    DmrReleaseObjCfg(file);
}

TEST_F(CoreLogMgr, TypedAndInheritedProperties) {
    set("t", "n", "41");
    DmrObjCfg* cfg = DmrLogMgrGetCfg("t.u");
    char found = 0;
    EXPECT_EQ(DmrGetObjCfgPropInt(cfg, "n", &found), 41);
    EXPECT_EQ(found, 1);
    DmrSetObjCfgPropDouble(cfg, "d", 1.25);
    EXPECT_DOUBLE_EQ(DmrGetObjCfgPropDouble(cfg, "d", &found), 1.25);
    // found still holds 1 from the call before, so the 0 below shows that a miss clears it.
    EXPECT_EQ(DmrGetObjCfgPropBool(cfg, "none", &found), 0);
    EXPECT_EQ(found, 0);
    DmrReleaseObjCfg(cfg);
}

TEST_F(CoreLogMgr, HandSetParentLoopsStayBounded) {
    DmrObjCfg* x = DmrLogMgrGetCfg("loop.x");
    DmrObjCfg* y = DmrLogMgrGetCfg("loop.y");
    DmrObjCfgSetParent(x, y);
    DmrObjCfgSetParent(y, x);
    char found = 1;
    // The key is on neither configuration, so the search goes round from x to y to x and has to
    // end by itself.
    EXPECT_EQ(DmrGetInheritedObjCfgProp(x, "absent", &found), nullptr);
    EXPECT_EQ(found, 0);
    DmrSetObjCfgProp(x, "className", "dmr_basiclogger");
    DmrObject* object = DmrGetObject("loop.x", nullptr);
    EXPECT_NE(object, nullptr);
    DmrReleaseObject(object);
    DmrReleaseObjCfg(x);
    DmrReleaseObjCfg(y);
}

TEST(CoreLogMgrClosed, ConfigurationsAreNotKeptWhileClosed) {
    DmrObjCfg* cfg = DmrLogMgrGetCfg("loose");
    ASSERT_NE(cfg, nullptr);
    // The caller gets a configuration it must release, but the closed log manager does not
    // register it.
    EXPECT_EQ(DmrLogMgrHasCfg("loose"), 0);
    DmrReleaseObjCfg(cfg);
}

}  // namespace
