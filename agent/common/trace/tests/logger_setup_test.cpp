/*
 * Tests the set-up of the logging toolkit by running it for real in a temporary directory tree. A
 * test opens the toolkit in one run mode, points the handlers at files below the tree's common
 * directory, applies settings or logs a few lines, and then compares the live toolkit objects or
 * the text on disk with what is expected. The logger handles, the path buffers and the file counts
 * are process-wide, so the fixture closes the toolkit after each test. Configuration comes first
 * because it fills the handles that the checks dereference, and log files are read back after
 * shutDownLogger.
 */
#include "agent/common/trace/logger_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "dmrargs.h"
#include "kubmemory.h"
#include "qamtest.h"

namespace {

// Copies the names in list order, so a comparison with the result checks the order of the
// listeners as well as which ones are attached. An object without listeners gives an empty vector.
std::vector<std::string> listenersOf(DmrObject* object) {
    std::vector<std::string> names;
    for (DmrListenerGroupNode* node = DmrGetListeners(object); node != nullptr; node = node->next)
        names.emplace_back(node->element->name);
    return names;
}

std::string propOf(DmrObject* object, const char* name) {
    char found = 0;
    char* value = DmrGetObjProp(object, name, &found);
    std::string text = found != 0 && value != nullptr ? value : "<none>";
    // The value is the caller's to free, and text already holds its own copy.
    KubMemoryFree(value);
    return text;
}

// A handler's integer property, read from the live object.
int handlerInt(const char* name, const char* className, const char* property) {
    // The get is paired with a release once the value is out. No found flag is taken, so a missing
    // property cannot be told from a stored number here.
    DmrObject* handler = DmrGetObject(name, className);
    const int value = DmrGetObjPropInt(handler, property, nullptr);
    DmrReleaseObject(handler);
    return value;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds the directory tree and the paths expected for the daemon and command-line modes.
// Installation mode uses other directories, which its test builds itself.
class LogSetup : public ::testing::Test {
protected:
    void SetUp() override {
        // Only var/common is created. The KWZ directories below it are just composed as strings,
        // so the set-up under test has to make them.
        common = root.tree().mkdirs("var/common");
        traceDir = common + "/KWZ/logs/agent/trace";
        messageDir = common + "/KWZ/logs/agent/message";
    }
    // Runs even when an ASSERT ends the test early. Tests that close the toolkit themselves reach
    // shutDownLogger a second time here, so a repeated call must stay harmless.
    void TearDown() override { shutDownLogger(); }
    // The delivered properties file, linked as the deployment tool does.
    std::string installed() const { return qamtest::installLogProperties(root); }

    qamtest::QamRoot root;
    std::string common;
    std::string traceDir;
    std::string messageDir;
};

TEST_F(LogSetup, DaemonWritesItsThreeFilesUnderTheCommonDirectory) {
    // ASSERT rather than EXPECT, because the lines below use logger handles that a failed
    // configuration would not have supplied.
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    EXPECT_EQ(std::string(zelvan_common_dir_for_trace), traceDir + "/trace.log");
    EXPECT_EQ(std::string(zelvan_common_dir_for_message), messageDir + "/msg.log");
    EXPECT_EQ(std::string(zelvan_common_dir_for_trace_error), traceDir + "/error.log");
    EXPECT_EQ(std::string(getZelvanCommonDirForFfdc()), common + "/KWZ/ffdc/agent");

    EXPECT_EQ(listenersOf(traceLoggers[ZOR_COMP_NETWORK]),
              std::vector<std::string>{"agentHandler.agentDaemonTraceHandler"});
    // The first-failure copier listens to the message logger, next to the handler that writes the
    // message file; the trace and error loggers checked here do not have it.
    EXPECT_EQ(listenersOf(messageLogger),
              (std::vector<std::string>{"agentHandler.agentDaemonMessageHandler", "filecopyhandler"}));
    EXPECT_TRUE(listenersOf(consoleLogger).empty());
    EXPECT_EQ(listenersOf(traceErrorLogger), std::vector<std::string>{"agentHandler.agentDaemonTraceErrorHandler"});
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts a
    // long name without ending it.
    char host[1025] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(propOf(traceLoggers[ZOR_COMP_CORE], "client"), host);
    EXPECT_EQ(propOf(messageLogger, "client"), host);

    // The delivered level is DEBUG_MIN, so the MIN line must reach trace.log and the MAX line must
    // be dropped.
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "trace line %d", 1);
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "detail line %d", 2);
    // One error call has to show up in both trace.log and error.log, while the plain trace line
    // stays out of error.log.
    ZOR_ERROR(ZOR_COMP_SYSTEM, "error line %s", "x");
    dmrLogInfo(messageLogger, nullptr, 0, 0, "message line %1$s", "m");
    // Closes the handlers before their files are read, so the checks see finished files.
    shutDownLogger();

    const std::string trace = qamtest::readFile(traceDir + "/trace.log");
    EXPECT_TRUE(contains(trace, "trace line 1")) << trace;
    EXPECT_FALSE(contains(trace, "detail line 2")) << trace;
    EXPECT_TRUE(contains(trace, "error line x"));
    EXPECT_TRUE(contains(trace, "<product>KWZ</product>") || contains(trace, "KWZ")) << trace;
    const std::string errors = qamtest::readFile(traceDir + "/error.log");
    EXPECT_TRUE(contains(errors, "error line x"));
    EXPECT_FALSE(contains(errors, "trace line 1"));
    EXPECT_TRUE(contains(qamtest::readFile(messageDir + "/msg.log"), "message line m"));
    for (const std::string& file : {traceDir + "/trace.log", traceDir + "/error.log", messageDir + "/msg.log"})
        EXPECT_EQ(qamtest::modeOf(file), 0640) << file;
    EXPECT_EQ(qamtest::modeOf(messageDir), 0750);  // made by the handler, not there before
    // Daemon mode must leave the command line's files alone, although both modes share the
    // directory.
    EXPECT_FALSE(qamtest::exists(traceDir + "/trace_CLI.log"));
}

TEST_F(LogSetup, CommandLineSharesTheDirectoriesAndShowsMessagesOnTheConsole) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_CLI), 0);
    setZelvanCommonDir(common.c_str(), "trace_CLI", "error_CLI", "msg_CLI", ZOR_LOG_MODE_CLI);
    // The test has logged nothing yet, so the files must come from setZelvanCommonDir opening the
    // handlers, not from a first record.
    for (const char* file : {"/trace_CLI.log", "/error_CLI.log"}) EXPECT_TRUE(qamtest::exists(traceDir + file)) << file;
    EXPECT_TRUE(qamtest::exists(messageDir + "/msg_CLI.log"));
    EXPECT_EQ(listenersOf(messageLogger),
              (std::vector<std::string>{"agentHandler.agentCliMessageHandler", "agentHandler.agentConsoleHandler",
                                        "filecopyhandler"}));
    EXPECT_EQ(listenersOf(consoleLogger), std::vector<std::string>{"agentHandler.agentConsoleHandler"});
    ::testing::internal::CaptureStdout();
    dmrLogInfo(consoleLogger, nullptr, 0, 0, "shown %1$d", 42);
    // Pushes out text still held in the stdout buffer before the capture is read.
    fflush(stdout);
    // An exact comparison: the console shows the bare message and a line end, with no time stamp
    // or level before it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shown 42\n");
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "cli error");
    shutDownLogger();
    EXPECT_TRUE(contains(qamtest::readFile(traceDir + "/error_CLI.log"), "cli error"));
    EXPECT_TRUE(contains(qamtest::readFile(traceDir + "/trace_CLI.log"), "cli error"));
    EXPECT_FALSE(qamtest::exists(traceDir + "/trace.log"));
}

TEST_F(LogSetup, InstallationModeFromTheBuiltInDefaults) {
    // With a null path no properties file is read, so all objects used below come from the
    // configuration made in code.
    ASSERT_EQ(loggerConfiguration(nullptr, ZOR_LOG_MODE_INSTALL), 0);
    // The null message name must become "msg", as the path checked below shows. The null error
    // name has no visible effect, because installation mode has no error log and its path stays
    // empty.
    setZelvanCommonDir(common.c_str(), "traceDeployagent", nullptr, nullptr, ZOR_LOG_MODE_INSTALL);
    const std::string installTrace = common + "/KWZ/logs/install/trace/traceDeployagent.log";
    const std::string installMessages = common + "/KWZ/logs/install/message/msg.log";
    EXPECT_EQ(std::string(zelvan_common_dir_for_trace), installTrace);
    EXPECT_EQ(std::string(zelvan_common_dir_for_message), installMessages);
    EXPECT_EQ(std::string(zelvan_common_dir_for_trace_error), "");
    EXPECT_TRUE(listenersOf(traceErrorLogger).empty());
    EXPECT_EQ(listenersOf(consoleLogger), std::vector<std::string>{"agentHandler.agentConsoleHandler"});
    confTraceLevel("MAX");
    confTraceSize("100000");
    confTraceNumber("3", 0);
    EXPECT_EQ(traceLoggers[ZOR_COMP_INSTALL]->threshold.load(), DMR_LEVEL_DEBUG_MAX);
    // Installation mode writes its trace through the daemon's trace handler, so the settings must
    // be visible on that object.
    EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceHandler", "dmr_filehandler", "maxFileBytes"), 100000);
    EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceHandler", "dmr_filehandler", "maxFiles"), 3);
    // The error count 0 lies outside 1 to 10 and falls back to 6, while the valid trace count 3 is
    // kept.
    EXPECT_EQ(traceErrorNumberOfFiles, 6);
    ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "deploying %s", "now");
    dmrLogInfo(messageLogger, nullptr, 0, 0, "installed");
    shutDownLogger();
    EXPECT_TRUE(contains(qamtest::readFile(installTrace), "deploying now"));
    EXPECT_TRUE(contains(qamtest::readFile(installMessages), "installed"));
}

TEST_F(LogSetup, SettingsKeepTheirRangesAndReachTheHandlers) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    struct SizeCase {
        const char* text;
        int expected;
    };
    // Both limits are inclusive: 65536 and 16777216 are kept, and one step beyond either gives
    // 1048576. Leading digits count and what follows them is ignored, so "200000x" gives 200000.
    // Text without digits, a number too large for the integer types and a null pointer give the
    // default.
    const SizeCase sizes[] = {{"65535", 1048576}, {"65536", 65536},       {"16777216", 16777216},
                              {"16777217", 1048576}, {"abc", 1048576},     {"200000x", 200000},
                              {"99999999999999999999", 1048576}, {nullptr, 1048576}};
    for (const SizeCase& c : sizes) {
        confTraceSize(c.text);
        EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceHandler", "dmr_filehandler", "maxFileBytes"), c.expected)
            << (c.text ? c.text : "NULL");
        confMsgLogSize(c.text);
        EXPECT_EQ(handlerInt("agentHandler.agentDaemonMessageHandler", "dmr_filehandler", "maxFileBytes"), c.expected);
    }
    // SizeCase is used again, here with counts of files: 1 and 10 are kept, 0, 11 and "x" become
    // 6.
    const SizeCase counts[] = {{"0", 6}, {"11", 6}, {"10", 10}, {"1", 1}, {"x", 6}};
    for (const SizeCase& c : counts) {
        // The error count stays at 2 throughout, so the error handler must keep 2 even in the
        // rounds where the trace count falls back to 6. The two values are judged separately.
        confTraceNumber(c.text, 2);
        EXPECT_EQ(traceNumberOfFiles, c.expected) << c.text;
        EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceHandler", "dmr_filehandler", "maxFiles"), c.expected);
        EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceErrorHandler", "dmr_multiproc_filehandler", "maxFiles"), 2);
        confMsgLogNumber(c.text);
        EXPECT_EQ(messageNumberOfFiles, c.expected);
        EXPECT_EQ(handlerInt("agentHandler.agentDaemonMessageHandler", "dmr_filehandler", "maxFiles"), c.expected);
    }
    confTraceNumber("4", 11);
    EXPECT_EQ(traceErrorNumberOfFiles, 6);
    struct LevelCase {
        const char* text;
        int threshold;
    };
    // The match is exact: lower case or a trailing blank counts as unknown and gives MIN. "mid"
    // follows "MAX" on purpose of order: a setting that merely left the old level in place would
    // fail there.
    const LevelCase levels[] = {{"MID", DMR_LEVEL_DEBUG_MID}, {"MAX", DMR_LEVEL_DEBUG_MAX}, {"mid", DMR_LEVEL_DEBUG_MIN},
                                {"MIN", DMR_LEVEL_DEBUG_MIN}, {"MAX ", DMR_LEVEL_DEBUG_MIN}, {nullptr, DMR_LEVEL_DEBUG_MIN}};
    for (const LevelCase& c : levels) {
        confTraceLevel(c.text);
        for (DmrObject* logger : traceLoggers) EXPECT_EQ(logger->threshold.load(), c.threshold) << (c.text ? c.text : "NULL");
    }
    // The trace size must reach the error handler as well as the trace handler, and the message
    // size only the message handler, hence 70000 and 80000 below.
    EXPECT_EQ(loggerReload("MID", "70000", "80000"), 0);
    EXPECT_EQ(traceLoggers[0]->threshold.load(), DMR_LEVEL_DEBUG_MID);
    // Only the handlers of the run mode live on; the others are made afresh
    // from the configuration each time they are got.
    EXPECT_EQ(handlerInt("agentHandler.agentDaemonTraceErrorHandler", "dmr_multiproc_filehandler", "maxFileBytes"),
              70000);
    EXPECT_EQ(handlerInt("agentHandler.agentDaemonMessageHandler", "dmr_filehandler", "maxFileBytes"), 80000);
    EXPECT_EQ(handlerInt("agentHandler.agentCliTraceHandler", "dmr_multiproc_filehandler", "maxFileBytes"), 1048576);
}

TEST_F(LogSetup, SizeAndCountRotateTheDaemonTrace) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    // Applied after the files are open, so the new limits have to take effect on the live handler.
    confTraceSize("65536");
    confTraceNumber("2", 2);
    const std::string filler(400, 'f');
    // The filler alone makes 400 x 400 = 160000 bytes, more than two files of 65536. The trace
    // therefore rotates at least twice, and a third file would appear if the count of 2 were not
    // kept. The count includes the current file: trace.log and trace1.log.
    for (int i = 0; i < 400; ++i) ZOR_TRACE_MIN(ZOR_COMP_CORE, "%d %s", i, filler.c_str());
    shutDownLogger();
    EXPECT_TRUE(qamtest::exists(traceDir + "/trace.log"));
    EXPECT_TRUE(qamtest::exists(traceDir + "/trace1.log"));
    EXPECT_FALSE(qamtest::exists(traceDir + "/trace2.log"));
    struct stat st {};
    ASSERT_EQ(stat((traceDir + "/trace1.log").c_str(), &st), 0);
    // A file is rotated once it has reached the limit, not before, so the old file is at least
    // 65536 bytes long. The overshoot stays within the last record, for which 4096 bytes are
    // allowed.
    EXPECT_GE(st.st_size, 65536);
    EXPECT_LT(st.st_size, 65536 + 4096);
}

TEST_F(LogSetup, ComponentsWithALevelOfTheirOwnKeepIt) {
    std::string props = qamtest::readFile(installed());
    // Despite its name, isInherited = true marks a component whose own level is kept:
    // confTraceLevel passes over it. With "MID" set, CORE moves to MID, LICENSE stays at MAX and
    // CATALOG stays off.
    props += "agentLogger.agentTraceLogger.CATALOG.isInherited = true\n"
             "agentLogger.agentTraceLogger.CATALOG.level = DEBUG_NULL\n"
             "agentLogger.agentTraceLogger.LICENSE.isInherited = true\n"
             "agentLogger.agentTraceLogger.LICENSE.level = DEBUG_MAX\n";
    const std::string path = root.tree().write("custom.properties", props);
    ASSERT_EQ(loggerConfiguration(path.c_str(), ZOR_LOG_MODE_DAEMON), 0);
    confTraceLevel("MID");
    EXPECT_EQ(traceLoggers[ZOR_COMP_CORE]->threshold.load(), DMR_LEVEL_DEBUG_MID);
    EXPECT_EQ(traceLoggers[ZOR_COMP_LICENSE]->threshold.load(), DMR_LEVEL_DEBUG_MAX);
    // DEBUG_NULL switches the logger off through its enabled flag, so that is checked here instead
    // of the threshold.
    EXPECT_EQ(traceLoggers[ZOR_COMP_CATALOG]->enabled.load(), 0);
    EXPECT_EQ(propOf(traceLoggers[ZOR_COMP_CATALOG], "level"), "DEBUG_NULL");
    EXPECT_EQ(traceLoggers[ZOR_COMP_CORE]->enabled.load(), 1);
}

TEST_F(LogSetup, DeliveredFileDefinesEveryObjectTheWiringNeeds) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    struct Expected {
        const char* name;
        const char* className;
    };
    // Name and class are asked for together, since the wiring depends on both. An entry renamed or
    // given another class in the properties file must be changed here too.
    const Expected objects[] = {
        {"agentHandler.agentDaemonTraceHandler", "dmr_filehandler"},
        {"agentHandler.agentDaemonMessageHandler", "dmr_filehandler"},
        {"agentHandler.agentDaemonTraceErrorHandler", "dmr_multiproc_filehandler"},
        {"agentHandler.agentInstallMessageHandler", "dmr_filehandler"},
        {"agentHandler.agentCliTraceHandler", "dmr_multiproc_filehandler"},
        {"agentHandler.agentCliMessageHandler", "dmr_multiproc_filehandler"},
        {"agentHandler.agentCliTraceErrorHandler", "dmr_multiproc_filehandler"},
        {"agentHandler.agentConsoleHandler", "dmr_consolehandler"},
        {"agentErrorHandler.agentErrorTraceHandler", "dmr_filehandler"},
        {"filecopyhandler", "dmr_ffdc_filecopy_handler"},
        {"agentFormatter", "dmr_xmlformatter"},
        {"agentConsoleFormatter", "qamFormatter"},
    };
    for (const Expected& e : objects) {
        DmrObject* object = DmrGetObject(e.name, e.className);
        // EXPECT lets the loop go on, so one run reports all missing objects.
        EXPECT_NE(object, nullptr) << e.name;
        DmrReleaseObject(object);
    }
    for (DmrObject* logger : traceLoggers) {
        // ASSERT, because the message two lines down reads logger->name.
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(propOf(logger, "isInherited"), "false");
        EXPECT_TRUE(contains(propOf(logger, "description"), "logger for ")) << logger->name;
        EXPECT_EQ(propOf(logger, "level"), "DEBUG_MIN");
    }
    EXPECT_EQ(propOf(messageLogger, "level"), "INFO");
}

TEST_F(LogSetup, ToolkitErrorFileOnlyWhenEnabled) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    // This check has to come before the second half, which uses the same trace directory and does
    // create the file.
    EXPECT_FALSE(qamtest::exists(traceDir + "/traceMIRRELErrs.log"));
    // The first configuration must be closed before the toolkit is opened again from another file.
    shutDownLogger();
    const std::string path = root.tree().write(
        "enabled.properties",
        qamtest::readFile(installed()) + "agentErrorHandler.agentErrorTraceHandler.fileEnabled = true\n");
    ASSERT_EQ(loggerConfiguration(path.c_str(), ZOR_LOG_MODE_CLI), 0);
    setZelvanCommonDir(common.c_str(), "trace_CLI", "error_CLI", "msg_CLI", ZOR_LOG_MODE_CLI);
    EXPECT_TRUE(qamtest::exists(traceDir + "/traceMIRRELErrs.log"));
    EXPECT_EQ(qamtest::modeOf(traceDir + "/traceMIRRELErrs.log"), 0640);
}

TEST_F(LogSetup, MissingPropertiesFileFailsAndCustomSetupWiresTheDaemon) {
    EXPECT_EQ(loggerConfiguration((root.path() + "/none.properties").c_str(), ZOR_LOG_MODE_DAEMON), -1);
    EXPECT_EQ(loggerCustomConfiguration((root.path() + "/none.properties").c_str()), -1);
    // Opening succeeds after two failed attempts, so a failure must not leave the toolkit half
    // open.
    ASSERT_EQ(loggerCustomConfiguration(installed().c_str()), 0);
    EXPECT_EQ(listenersOf(traceLoggers[ZOR_COMP_MESSAGE]),
              std::vector<std::string>{"agentHandler.agentDaemonTraceHandler"});
}

// Every entry of the list: a blank and a path in double quotes.
std::vector<std::string> entriesOf(const std::string& list) {
    std::vector<std::string> entries;
    // The captured part is the path without its quotes. A path that itself contains a quote cannot
    // be expressed in this form.
    const std::regex entry(" \"([^\"]*)\"");
    auto it = std::sregex_iterator(list.begin(), list.end(), entry);
    size_t covered = 0;
    for (; it != std::sregex_iterator(); ++it) {
        // Each match must start where the one before ended, otherwise stray text lies between
        // them. For the list ` "a" "b"` the matches start at 0 and 4, and covered ends at 8, the
        // length of the list.
        EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "malformed list";
        covered = static_cast<size_t>(it->position() + it->length());
        entries.push_back((*it)[1]);
    }
    // The search simply skips an unfinished entry at the end; comparing the covered length with
    // the whole length brings it to light.
    EXPECT_EQ(covered, list.size()) << "the list ends inside an entry";
    return entries;
}

TEST_F(LogSetup, FirstFailureListNamesEveryFileInItsOrder) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    // The counts must be set before the list is built, because they decide which numbered files it
    // names: three per trace log, two per error log and one per message log.
    confTraceNumber("3", 2);
    confMsgLogNumber("1");
    const std::string cache = root.tree().mkdirs("data/cache");
    // cacheDir is shared by the whole process. It is filled before the list is built and emptied
    // at the end of the test.
    snprintf(cacheDir, sizeof cacheDir, "%s", cache.c_str());
    const std::string scanner = root.tree().mkdirs("data/scanner");
    root.tree().write("data/scanner/a.cfg", "a");
    root.tree().write("data/scanner/sub/b.cfg", "b");
    // Each part stays below the usual limit of 255 bytes for a file name, but the parts together
    // make a path of over 550 characters, which must be left out of the list.
    root.tree().write("data/scanner/sub/" + std::string(200, 'l') + "/" + std::string(200, 'm') + "/" +
                          std::string(150, 'n'),
                      "too long a path to copy");
    const std::string upload = root.tree().mkdirs("data/upload");
    root.tree().write("data/upload/scan.xml", "u");
    // The quote in this name would end its entry too early, so the file must not appear in the
    // list.
    root.tree().write("data/upload/bad\"quote", "q");
    ASSERT_EQ(setFFDCProperties(upload.c_str(), scanner.c_str(), "\"/etc/ube.ini\" \"/etc/qamagent.ini\""), 0);
    const std::vector<std::string> entries = entriesOf(getFilesToCopy());
    std::vector<std::string> expected;
    // Both modes' logs are named, whether or not the files exist: six trace files, then four error
    // files. With the two cache files this puts the scanner files at index 12.
    for (const char* base : {"trace", "trace_CLI"})
        for (const char* n : {"", "1", "2"}) expected.push_back(traceDir + "/" + base + n + ".log");
    for (const char* base : {"error", "error_CLI"})
        for (const char* n : {"", "1"}) expected.push_back(traceDir + "/" + base + n + ".log");
    expected.push_back(cache + "/cmds.properties");
    expected.push_back(cache + "/agent.properties");
    const size_t scannerAt = expected.size();
    expected.push_back(messageDir + "/msg_CLI.log");
    expected.push_back(messageDir + "/msg.log");
    expected.push_back(root / "/etc/qamsubcapacity.cfg");
    expected.push_back(upload + "/scan.xml");
    expected.push_back("/etc/ube.ini");
    expected.push_back("/etc/qamagent.ini");
    // Must hold before the iterator arithmetic below, which would otherwise run past the end of a
    // shorter list.
    ASSERT_EQ(entries.size(), expected.size() + 2);
    // The scanner files come in the order the walk finds them.
    std::vector<std::string> scannerFiles(entries.begin() + static_cast<long>(scannerAt),
                                          entries.begin() + static_cast<long>(scannerAt) + 2);
    std::sort(scannerFiles.begin(), scannerFiles.end());
    EXPECT_EQ(scannerFiles, (std::vector<std::string>{scanner + "/a.cfg", scanner + "/sub/b.cfg"}));
    std::vector<std::string> rest(entries);
    // With the two unordered scanner entries removed, the remaining 18 can be compared in their
    // exact order.
    rest.erase(rest.begin() + static_cast<long>(scannerAt), rest.begin() + static_cast<long>(scannerAt) + 2);
    EXPECT_EQ(rest, expected);

    DmrObject* copier = DmrGetObject("filecopyhandler", nullptr);
    EXPECT_EQ(propOf(copier, "baseDir"), common + "/KWZ/ffdc/agent");
    DmrReleaseObject(copier);
    cacheDir[0] = '\0';
}

TEST_F(LogSetup, FirstFailureListDropsWholeEntriesThatDoNotFit) {
    ASSERT_EQ(loggerConfiguration(installed().c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    root.tree().mkdirs("scanner");
    // Blank, quotes and name take at least 204 bytes per entry, so 900 entries need over 183600
    // bytes even without their directory, more than the 143360 of the buffer.
    for (int i = 0; i < 900; ++i) root.tree().write("scanner/" + std::to_string(i) + std::string(200, 'n'), "");
    ASSERT_EQ(setFFDCProperties("", (root.path() + "/scanner").c_str(), "\"/etc/qamagent.ini\""), 0);
    const std::string list = getFilesToCopy();
    // Strictly less, as the terminating zero needs a byte too. The lower bound shows that the
    // buffer is filled until the next long entry no longer fits.
    EXPECT_LT(list.size(), ZOR_FILES_TO_COPY_SIZE);
    EXPECT_GT(list.size(), ZOR_FILES_TO_COPY_SIZE - 600);
    const std::vector<std::string> entries = entriesOf(list);
    EXPECT_EQ(entries.back(), "/etc/qamagent.ini");  // the short tail still fits
}

TEST_F(LogSetup, AgentFormattersLayOutTheMessage) {
    const std::string path = root.tree().write(
        "fmt.properties",
        "agentLogger.className = dmr_pdlogger\n"
        "formatTest.className = dmr_basiclogger\n"
        "formatTest.listenerNames = minimal plain\n"
        "minimal.className = dmr_filehandler\n"
        "minimal.fileName = " + root.path() + "/minimal.log\n"
        "minimal.formatterName = minimalFormatter\n"
        "minimalFormatter.className = qamMinimalisticFormatter\n"
        "plain.className = dmr_filehandler\n"
        "plain.fileName = " + root.path() + "/plain.log\n"
        "plain.formatterName = plainFormatter\n"
        "plainFormatter.className = qamFormatter\n");
    // loggerConfiguration is needed here, since loggerCustomConfiguration works without the
    // agent's formatter classes. setZelvanCommonDir is not called, so the handlers write to the
    // file names given in the properties.
    ASSERT_EQ(loggerConfiguration(path.c_str(), ZOR_LOG_MODE_DAEMON), 0);
    DmrObject* logger = DmrGetObject("formatTest", nullptr);
    ASSERT_NE(logger, nullptr);
    // Each event goes to both handlers, so the two formatters can be compared on the same input.
    // The empty text that follows must still produce a record.
    dmrLogInfo(logger, nullptr, 0, 0, "first %1$s", "one");
    dmrLogInfo(logger, nullptr, 0, 0, "");
    DmrReleaseObject(logger);
    shutDownLogger();
    EXPECT_EQ(qamtest::readFile(root.path() + "/plain.log"), "first one\n\n");
    const std::string minimal = qamtest::readFile(root.path() + "/minimal.log");
    // A record is a stamp line, the message and an empty line. For the empty message this leaves
    // three line ends in a row after the bracket. Matching the whole file also rules out extra
    // output.
    EXPECT_TRUE(std::regex_match(minimal, std::regex("Millis=[0-9]{13} \\([^)\n]+\\)\nfirst one\n\n"
                                                     "Millis=[0-9]{13} \\([^)\n]+\\)\n\n\n")))
        << minimal;
    // Without an event there is nothing to format and the result is null; the toolkit is already
    // closed at this point.
    EXPECT_EQ(QamFormat(nullptr, nullptr), nullptr);
    EXPECT_EQ(QamMinimalisticFormat(nullptr, nullptr), nullptr);
}

}  // namespace
