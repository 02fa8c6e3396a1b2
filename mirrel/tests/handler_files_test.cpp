// The two file handler classes in an open toolkit, where they must behave
// alike: a log of one file is never rotated (and a size given for it is
// warned about), a removed log directory is made again with the file, and a
// file closed with its trailer by a configuration change is rotated later
// without a second one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_support.h"
#include "kubstring.h"
#include "mproc_support.h"
#include "qamtest.h"

namespace {

using coretest::recorder;

char* framedHeader(DmrObject*) { return KubStringDup("<Log>\n"); }
char* framedTrailer(DmrObject*) { return KubStringDup("</Log>\n"); }
char* framedFormat(DmrObject*, DmrEvent* event) {
    char* text = DmrBindEventMsg(event, dmrIntlBindI18Msg);
    const std::string line = std::string("<rec>") + (text != nullptr ? text : "") + "</rec>\n";
    KubMemoryFree(text);
    return KubStringDup(line.c_str());
}

const char* const kClasses[] = {"dmr_filehandler", "dmr_multiproc_filehandler"};

class HandlerFiles : public coretest::Toolkit {
protected:
    void SetUp() override {
        coretest::Toolkit::SetUp();
        recordErrors();
        DmrAddFormatterClass("test_framed", nullptr, nullptr, nullptr, nullptr, framedFormat, framedHeader,
                             framedTrailer, nullptr);
        formatter_ = DmrGetObject("test.framed", "test_framed");
    }
    void TearDown() override {
        drop();
        DmrReleaseObject(formatter_);
        coretest::Toolkit::TearDown();
    }
    // A logger and a handler of the class, both named after it; the
    // properties are set in order.
    void make(const char* className, std::initializer_list<std::pair<const char*, std::string>> props) {
        logger_ = DmrGetObject(("logger." + std::string(className)).c_str(), "dmr_basiclogger");
        handler_ = DmrGetObject(("handler." + std::string(className)).c_str(), className);
        DmrSetObjProp(handler_, "MPFileSemKey", std::to_string(key_.key()).c_str());
        for (const auto& [name, value] : props) DmrSetObjProp(handler_, name, value.c_str());
        DmrAddListener(logger_, handler_);
    }
    void drop() {
        if (handler_ != nullptr) DmrReleaseObject(handler_);
        if (logger_ != nullptr) DmrReleaseObject(logger_);
        handler_ = logger_ = nullptr;
    }
    void log(const char* text) { DmrLogText(logger_, text, 0); }

    qamtest::TempTree tree_;
    mproctest::PrivateKey key_;
    DmrObject* formatter_ = nullptr;
    DmrObject* logger_ = nullptr;
    DmrObject* handler_ = nullptr;
};

TEST_F(HandlerFiles, OneFileIsNeverRotatedAndASizeForItIsWarned) {
    for (const char* className : kClasses) {
        SCOPED_TRACE(className);
        const std::string path = tree_.mkdirs(className) + "/trace.log";
        recorder().texts.clear();
        make(className, {{"formatterName", "test.framed"},
                         {"fileName", path},
                         {"maxFiles", "1"},
                         {"maxFileBytes", "40"}});
        for (const char* text : {"first event", "second event", "third event", "fourth event"}) log(text);
        const std::string logged = qamtest::readFile(path);
        for (const char* text : {"first event", "second event", "third event", "fourth event"})
            EXPECT_NE(logged.find(text), std::string::npos) << text << " in\n" << logged;
        EXPECT_FALSE(qamtest::exists(tree_ / (std::string(className) + "/trace1.log")));
        EXPECT_EQ(recorder().texts,
                  std::vector<std::string>{"DMRFH0079W Property 'maxFileBytes' will be ignored for file handler "
                                           "'handler." + std::string(className) +
                                           "', because property 'maxFiles' is set to 1."});
        drop();
    }
}

TEST_F(HandlerFiles, RemovedLogDirectoryIsMadeAgainWithTheFile) {
    for (const char* className : kClasses) {
        SCOPED_TRACE(className);
        const std::string top = tree_ / className;
        const std::string path = top + "/logs/deep/trace.log";
        recorder().texts.clear();
        make(className, {{"fileName", path}});
        log("before the removal");
        ASSERT_TRUE(qamtest::exists(path));
        std::filesystem::remove_all(top);
        log("after the removal");
        log("once more");
        ASSERT_TRUE(qamtest::exists(path));
        const std::string logged = qamtest::readFile(path);
        EXPECT_NE(logged.find("after the removal"), std::string::npos) << logged;
        EXPECT_NE(logged.find("once more"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("before the removal"), std::string::npos) << logged;
        // A configuration change closes the file: nothing to report.
        DmrSetObjProp(handler_, "fileName", (tree_ / "other.log").c_str());
        EXPECT_TRUE(recorder().texts.empty()) << recorder().texts.front();
        drop();
    }
}

// The trailer of a configuration change ends the file; the next event finds
// the file full and rotates it as it stands.
TEST_F(HandlerFiles, FileClosedByAConfigurationChangeIsRotatedWithoutASecondTrailer) {
    make("dmr_filehandler",
         {{"formatterName", "test.framed"}, {"fileName", tree_ / "trace.log"}, {"maxFileBytes", "30"}});
    log("one");
    log("two");
    DmrSetObjProp(handler_, "appending", "true");
    EXPECT_EQ(qamtest::readFile(tree_ / "trace.log"), "<Log>\n<rec>one</rec>\n<rec>two</rec>\n</Log>\n");
    log("three");
    EXPECT_EQ(qamtest::readFile(tree_ / "trace1.log"), "<Log>\n<rec>one</rec>\n<rec>two</rec>\n</Log>\n");
    EXPECT_EQ(qamtest::readFile(tree_ / "trace.log"), "<Log>\n<rec>three</rec>\n");
    // A file written since its open still gets its trailer when rotated.
    log("four");
    log("five");
    EXPECT_EQ(qamtest::readFile(tree_ / "trace1.log"), "<Log>\n<rec>three</rec>\n<rec>four</rec>\n</Log>\n");
    EXPECT_EQ(qamtest::readFile(tree_ / "trace2.log"), "<Log>\n<rec>one</rec>\n<rec>two</rec>\n</Log>\n");
    EXPECT_TRUE(recorder().texts.empty());
}

}  // namespace
