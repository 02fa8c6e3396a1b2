// Shared pieces of the toolkit core's tests: an open toolkit per test, a
// recording handler class, and events built from typed lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cxmutex.h"
#include "dmr.h"
#include "dmrintl.h"
#include "kubmemory.h"

namespace coretest {

// What the recording handlers saw: bound texts and the events' levels.
// Written under the toolkit's lock; read once the logging threads are done.
struct Recorder {
    std::vector<std::string> texts;
    std::vector<int> levels;
    std::vector<std::string> sources;  // "file:line:function", "-" for each missing part
    std::map<std::string, std::string> lastProps;  // every property of the last event, "id" its message id
    int processed = 0;
    int liveVars = 0;  // allocVars minus freeVars
    int opens = 0;
    int closes = 0;
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

inline std::string takeText(char* text) {
    std::string s = text != nullptr ? text : "(null)";
    KubMemoryFree(text);
    return s;
}

// Handler operations of the test classes.
inline void* recordAllocVars() {
    ++recorder().liveVars;
    return new int(0);
}
inline void recordFreeVars(void* vars) {
    --recorder().liveVars;
    delete static_cast<int*>(vars);
}
inline void recordProcess(DmrObject*, DmrEvent* event) {
    if (event == nullptr) return;
    ++recorder().processed;
    recorder().levels.push_back(DmrGetEventLevel(event));
    recorder().texts.push_back(takeText(DmrBindEventMsg(event, dmrIntlBindI18Msg)));
    std::string source;
    for (const char* name : {"dmr_prop_srcfile", "dmr_prop_srcline", "dmr_prop_srcfunction"}) {
        char* value = DmrGetEventProp(event, name, nullptr);
        source += (source.empty() ? "" : ":") + std::string(value != nullptr ? value : "-");
        KubMemoryFree(value);
    }
    recorder().sources.push_back(source);
    recorder().lastProps.clear();
    for (DmrStringToStringMapNode* node = event->props != nullptr ? event->props->head : nullptr; node != nullptr;
         node = node->next) {
        recorder().lastProps[node->key] = node->value != nullptr ? node->value : "(null)";
    }
    if (event->messageId != nullptr) recorder().lastProps["id"] = event->messageId;
}
inline void recordOpen(DmrObject*) { ++recorder().opens; }
inline void recordClose(DmrObject*) { ++recorder().closes; }
// Counts only: the cost of a handler that does nothing.
inline void nullProcess(DmrObject*, DmrEvent*) { ++recorder().processed; }
// Writes the bound text on standard error, as the toolkit's stderr handler does.
inline void stderrProcess(DmrObject*, DmrEvent* event) {
    char* text = DmrBindEventMsg(event, dmrIntlBindI18Msg);
    dmrI18PrintUTF8AsLocal(stderr, text);
    std::fprintf(stderr, "\n");
    KubMemoryFree(text);
}

// A formatter that gives the bound message as its line.
inline char* plainFormat(DmrObject*, DmrEvent* event) { return DmrBindEventMsg(event, dmrIntlBindI18Msg); }

// Registers the test classes: "test_recorder", "test_null" and, while the
// toolkit has no console handlers and formatters of its own,
// "dmr_stderrhandler" and "dmr_basicformatter" (refused silently once the
// built-in ones exist).
inline void registerTestClasses() {
    DmrAddHandlerClass("test_recorder", nullptr, recordAllocVars, recordFreeVars, DmrBasicObjectFCfgChange,
                       recordProcess, recordOpen, recordClose);
    DmrAddHandlerClass("test_null", nullptr, nullptr, nullptr, nullptr, nullProcess, nullptr, nullptr);
    DmrAddHandlerClass("dmr_stderrhandler", nullptr, nullptr, nullptr, nullptr, stderrProcess, nullptr, nullptr);
    DmrAddFormatterClass("dmr_basicformatter", nullptr, nullptr, nullptr, nullptr, plainFormat, nullptr, nullptr,
                         nullptr);
}

// Each test runs against a freshly opened toolkit that is closed afterwards.
class Toolkit : public testing::Test {
protected:
    void SetUp() override {
        recorder() = Recorder{};
        registerTestClasses();
        ASSERT_EQ(DmrOpenToolkit(nullptr), 1);
    }
    void TearDown() override {
        DmrCloseToolkit();
        EXPECT_EQ(recorder().liveVars, 0) << "class variables outlived the toolkit";
    }

    // A logger of the basic class wired to a fresh recording handler.
    DmrObject* recordingLogger(const char* name, const char* handlerName = "test.recorder") {
        DmrObject* logger = DmrGetObject(name, "dmr_basiclogger");
        DmrObject* handler = DmrGetObject(handlerName, "test_recorder");
        DmrAddListener(logger, handler);
        DmrReleaseObject(handler);
        return logger;
    }

    // Sends the toolkit's own error reports to a recording handler too.
    void recordErrors() {
        DmrObject* errors = DmrGetObject("mirrel.errorLogger", nullptr);
        DmrObject* handler = DmrGetObject("test.errors", "test_recorder");
        DmrAddListener(errors, handler);
        DmrReleaseObject(handler);
        DmrReleaseObject(errors);
    }
};

// An event from a typed list, made under the lock as the logging calls do.
inline DmrEvent* makeEvent(int level, const char* catalog, int key, const char* text, ...) {
    va_list args;
    va_start(args, text);
    DmrEvent* event = dmrWithAPILock<DmrEvent*>(nullptr, [&] { return DmrVaAllocEvent(level, catalog, 1, key, text, args); });
    va_end(args);
    return event;
}

inline void freeEvent(DmrEvent* event) {
    dmrWithAPILock([&] { DmrFreeEvent(event); });
}

inline std::string bindEvent(DmrEvent* event) {
    return takeText(dmrWithAPILock<char*>(nullptr, [&] { return DmrBindEventMsg(event, dmrIntlBindI18Msg); }));
}

}  // namespace coretest
