// The toolkit opened from a properties file, writing the three layouts into
// rotating files through basic and problem-determination loggers, the
// console handlers, the reader's error texts, and what closing writes.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "builders.h"
#include "cxmutex.h"
#include "dmr.h"
#include "dmrformatter.h"
#include "dmrhandler.h"
#include "dmrintl.h"
#include "dmrpropreader.h"
#include "kubmemory.h"
#include "kubstring.h"
#include "pov_cs.h"
#include "qamtest.h"

namespace {


// Dates and times in ms vary from run to run; everything else is golden.
std::string normalised(const std::string& text) {
    // Matches only dates with the offset +00:00, so a record written in another zone would stay as
    // it is and fail the golden comparison.
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\+00:00)");
    static const std::regex millis(R"(Millis="\d+")");
    return std::regex_replace(std::regex_replace(text, date, "DATE"), millis, "Millis=\"MS\"");
}

// Header, trailer and record of a small formatter class for the tests. Each call returns a fresh
// copy, never the literal itself.
char* framedHeader(DmrObject*) { return KubStringDup("<Log>\n"); }
char* framedTrailer(DmrObject*) { return KubStringDup("</Log>\n"); }
// Binds the event's message to its final text, wraps it in rec tags and frees the bound text. A
// null text becomes an empty record.
char* framedFormat(DmrObject*, DmrEvent* event) {
    char* text = DmrBindEventMsg(event, dmrIntlBindI18Msg);
    std::string line = std::string("<rec>") + (text != nullptr ? text : "") + "</rec>\n";
    KubMemoryFree(text);
    return KubStringDup(line.c_str());
}

class OutToolkit : public ::testing::Test {
protected:
    // Closes the toolkit even when an ASSERT has left the test early, and while the file tree
    // still exists, since the fixture's members are destroyed later. Most tests have closed it
    // themselves by then, so a second close must do no harm.
    void TearDown() override { DmrCloseToolkit(); }

    // Opens the toolkit from the given properties (LOGDIR stands for the tree).
    bool open(std::string properties) {
        // Searches from the front again after each replacement and stops when no LOGDIR is left; 6
        // is the length of that word.
        for (size_t at; (at = properties.find("LOGDIR")) != std::string::npos;) {
            properties.replace(at, 6, tree.path());
        }
        return DmrOpenToolkit(tree.write("log.properties", properties).c_str()) == 1;
    }
    std::string file(const char* name) const { return qamtest::readFile(tree / name); }

    // Local time is UTC for the whole test, so dates end in +00:00.
    qamtest::ZoneGuard utc{"UTC"};
    // Each test gets its own tree, so log files from one test cannot turn up in the next.
    qamtest::TempTree tree;
};

// Names are inherited along the dots: h.className serves h.trace, h.basic and h.xml. Tests append
// lines to this text to change it, which works because a later value for the same key replaces the
// earlier one.
const char* kThreeLayouts =
    "# one logger of each kind, each writing every layout\n"
    "t.className = dmr_basiclogger\n"
    "t.level = ALL\n"
    "t.listenerNames = h.trace h.basic h.xml\n"
    "pd.className = dmr_pdlogger\n"
    "pd.level = ALL\n"
    "pd.organization = ORG\n"
    "pd.product = QAM\n"
    "pd.component = NET\n"
    "pd.client = alice\n"
    "pd.server = host.example.com\n"
    "pd.listenerNames = h.trace h.basic h.xml\n"
    "h.className = dmr_filehandler\n"
    "h.trace.fileName = LOGDIR/trace.log\n"
    "h.trace.formatterName = f.trace\n"
    "h.basic.fileName = LOGDIR/basic.log\n"
    "h.basic.formatterName = f.basic\n"
    "h.xml.fileName = LOGDIR/xml.log\n"
    "h.xml.formatterName = f.xml\n"
    "f.trace.className = dmr_zeltraceformatter\n"
    "f.basic.className = dmr_basicformatter\n"
    "f.xml.className = dmr_xmlformatter\n"
    "f.xml.singleServer = true\n";

// A trace with source, a trace without, and a catalogue message.
void logThree(DmrObject* logger) {
    // Parameters are passed as pairs of type and value, and a 0 in the place of a type ends the
    // list. %1$s stands for the first of them.
    DmrLogDebugMin(logger, "a.c", "f", 12, "hello %1$s", DMR_PARM_STRING, "world", 0);
    // This call gives neither level nor source, which the trace layout shows as OTHER and the XML
    // as a Trace without a Level attribute.
    DmrLogText(logger, "plain text", 0);
    // Names catalogue, set and key, followed by the text to be used. The goldens show that text
    // bound with its parameter, while the XML also keeps the catalogue data.
    DmrLogWarn(logger, "nocatalogue", 1, 42, "QAM0042W Disk %1$s is full", DMR_PARM_STRING, "/var", 0);
}

TEST_F(OutToolkit, ThreeLayoutsGolden) {
    ASSERT_TRUE(open(kThreeLayouts));
    DmrObject* basic = DmrGetObject("t", nullptr);
    DmrObject* pd = DmrGetObject("pd", nullptr);
    ASSERT_NE(basic, nullptr);
    ASSERT_NE(pd, nullptr);
    // Both loggers write through the same three handlers, so in each file the three records of the
    // basic logger come first and those of the problem-determination logger after them.
    logThree(basic);
    logThree(pd);
    DmrReleaseObject(basic);
    DmrReleaseObject(pd);
    DmrCloseToolkit();

    // Process and thread ids appear only in the records of the problem-determination logger. The
    // thread id is that of this thread, since the logging calls are made here.
    const std::string ids = "p" + std::to_string(getpid()) + ":t" + std::to_string(syscall(SYS_gettid));
    EXPECT_EQ(normalised(file("trace.log")),
              "\x1e[DATE] -  MIN  -  -  - a.c:f(12) -  - hello world\n"
              "\x1e[DATE] - OTHER -  -  -  -  - plain text\n"
              "\x1e[DATE] - WARN  -  -  -  - QAM0042W - QAM0042W Disk /var is full\n"
              "\x1e[DATE] -  MIN  - host - " + ids + " - a.c:f(12) -  - hello world\n"
              "\x1e[DATE] - OTHER - host - " + ids + " -  -  - plain text\n"
              "\x1e[DATE] - WARN  - host - " + ids + " -  - QAM0042W - QAM0042W Disk /var is full\n");
    // This layout leaves out fields that are empty, along with their separators: the plain text
    // from the basic logger follows the date directly.
    EXPECT_EQ(normalised(file("basic.log")),
              "DATE a.c f 12 hello world\n"
              "DATE plain text\n"
              "DATE QAM0042W Disk /var is full\n"
              "DATE a.c f 12 ORG QAM NET alice host.example.com hello world\n"
              "DATE ORG QAM NET alice host.example.com plain text\n"
              "DATE ORG QAM NET alice host.example.com QAM0042W Disk /var is full\n");
    const std::string pid = std::to_string(getpid()), tid = std::to_string(syscall(SYS_gettid));
    const std::string pdTail = " <Principal>alice</Principal>\n";
    // There is no Server element even though f.xml.singleServer is on. It belongs to the first
    // record of the file, and that one came from the basic logger, which has no server property.
    EXPECT_EQ(normalised(file("xml.log")),
              "<Trace Level=\"MIN\">\n <Time Millis=\"MS\">DATE</Time>\n"
              " <LogText><![CDATA[hello world]]></LogText>\n"
              " <Source FileName=\"a.c\" Method=\"f\" Line=\"12\"/>\n</Trace>\n"
              "<Trace>\n <Time Millis=\"MS\">DATE</Time>\n <LogText><![CDATA[plain text]]></LogText>\n"
              " <Source FileName=\"None\" Method=\"None\"/>\n</Trace>\n"
              "<Message Id=\"QAM0042W\" Severity=\"WARN\">\n <Time Millis=\"MS\">DATE</Time>\n"
              " <LogText><![CDATA[QAM0042W Disk /var is full]]></LogText>\n"
              " <TranslationInfo Type=\"XPG4\" Catalog=\"nocatalogue\" MsgKey=\"42\" SetId=\"1\">"
              "<Param><![CDATA[/var]]></Param></TranslationInfo>\n</Message>\n"
              "<Trace Level=\"MIN\">\n <Time Millis=\"MS\">DATE</Time>\n"
              " <ProductId>QAM</ProductId>\n <Component>NET</Component>\n"
              " <LogText><![CDATA[hello world]]></LogText>\n"
              " <LogAttribs><Key>organization</Key><Value>ORG</Value></LogAttribs>\n"
              " <Source FileName=\"a.c\" Method=\"f\" Line=\"12\"/>\n"
              " <Thread>" + tid + "</Thread>\n <Process>" + pid + "</Process>\n" + pdTail + "</Trace>\n"
              "<Trace>\n <Time Millis=\"MS\">DATE</Time>\n"
              " <ProductId>QAM</ProductId>\n <Component>NET</Component>\n"
              " <LogText><![CDATA[plain text]]></LogText>\n"
              " <LogAttribs><Key>organization</Key><Value>ORG</Value></LogAttribs>\n"
              " <Source FileName=\"None\" Method=\"None\"/>\n"
              " <Thread>" + tid + "</Thread>\n <Process>" + pid + "</Process>\n" + pdTail + "</Trace>\n"
              "<Message Id=\"QAM0042W\" Severity=\"WARN\">\n <Time Millis=\"MS\">DATE</Time>\n"
              " <ProductId>QAM</ProductId>\n <Component>NET</Component>\n"
              " <LogText><![CDATA[QAM0042W Disk /var is full]]></LogText>\n"
              " <LogAttribs><Key>organization</Key><Value>ORG</Value></LogAttribs>\n"
              " <TranslationInfo Type=\"XPG4\" Catalog=\"nocatalogue\" MsgKey=\"42\" SetId=\"1\">"
              "<Param><![CDATA[/var]]></Param></TranslationInfo>\n" + pdTail + "</Message>\n");
}

TEST_F(OutToolkit, XMLFileStaysWellFormed) {
    ASSERT_TRUE(open(kThreeLayouts));
    DmrObject* pd = DmrGetObject("pd", nullptr);
    // Contains a CDATA end, both kinds of quotes, markup and three control characters, so each
    // place it reaches needs its own kind of protection.
    const std::string evil = std::string("]]> & <x a=\"'\"> \x01\x02\x1b end");
    // Puts the hostile text into the Source attributes as file and function name, and into LogText
    // as the bound parameter.
    DmrLogDebugMin(pd, evil.c_str(), evil.c_str(), 1, "%1$s", DMR_PARM_STRING, evil.c_str(), 0);
    // Sends the text as a parameter and also as the name of a named one; after DMR_PARM_NAMED
    // comes the name, then the usual type and value.
    DmrLogError(pd, nullptr, 0, 0, "%1$s",DMR_PARM_STRING, evil.c_str(), DMR_PARM_NAMED, evil.c_str(),
                DMR_PARM_STRING, evil.c_str(), 0);
    DmrReleaseObject(pd);
    DmrCloseToolkit();
    // The log file has no root element of its own, so it is wrapped in one before xmllint reads
    // it.
    const std::string doc = tree.write("wrapped.xml", "<Log>\n" + file("xml.log") + "</Log>\n");
    const qamtest::RunResult lint = qamtest::run({"/usr/bin/xmllint", "--noout", doc});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // A server given once per file sits at its head, in no record.
    EXPECT_EQ(file("xml.log").rfind(" <Server Format=\"IP\">host.example.com</Server>\n<Trace", 0), 0u);
}

TEST_F(OutToolkit, RotatesThroughTheToolkit) {
    // A record of this test takes 71 bytes: two fit into 150, a third does not. Six records, 426
    // bytes in all, therefore force the file to rotate.
    ASSERT_TRUE(open(std::string(kThreeLayouts) + "h.trace.maxFileBytes = 150\nh.trace.maxFiles = 2\n"));
    DmrObject* logger = DmrGetObject("t", nullptr);
    for (int i = 0; i < 6; ++i) DmrLogDebugMin(logger, "a.c", "f", i, "event %1$d", DMR_PARM_INT, i, 0);
    DmrReleaseObject(logger);
    DmrCloseToolkit();
    EXPECT_TRUE(qamtest::exists(tree / "trace1.log"));
    // The limit of two files counts the current one, which leaves room for trace.log and
    // trace1.log alone.
    EXPECT_FALSE(qamtest::exists(tree / "trace2.log"));
    EXPECT_NE(file("trace.log").find("event 5"), std::string::npos);
    // The margin of 80 allows a file to exceed its limit by one record of 71 bytes, but not by
    // two.
    EXPECT_LT(file("trace1.log").size(), 150u + 80u);
}

TEST_F(OutToolkit, FileHandlerWarnings) {
    // The capture covers both opening the toolkit and getting the logger, so a warning is caught
    // whichever of the two steps prints it. No event is logged.
    testing::internal::CaptureStderr();
    // The size is set here as maxFileSize, and the warning about it speaks of maxFileBytes. The
    // last line gives h.basic an empty file name in place of the one set above.
    ASSERT_TRUE(open(std::string(kThreeLayouts) +
                     "h.trace.maxFileSize = 0\nh.trace.maxFiles = -2\nh.trace.filePermission = rw-r--r--\n"
                     "h.basic.fileName =\n"));
    DmrObject* logger = DmrGetObject("t", nullptr);
    DmrReleaseObject(logger);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* text :
         {" DMRFH0078W Property 'maxFileBytes' will be ignored for file handler 'h.trace', because the value  0 is "
          "not greater than zero.\n",
          " DMRFH0077W Property 'maxFiles' will be ignored for file handler h.trace, because the value -2 is not "
          "greater than zero.\n",
          " DMRMP0074W The value rw-r--r-- is not a valid file permission mask for file handler h.trace. Please "
          "specify a four-digit octal value (with a leading zero).\n",
          " DMRBC04E Property 'fileName' will be ignored for 'h.basic' because the value is empty or blank.\n"}) {
        // Looks for each text separately, so the order of the warnings does not matter.
        EXPECT_NE(err.find(text), std::string::npos) << text << "\nin\n" << err;
    }
}

TEST_F(OutToolkit, FormatterPropertiesThroughTheToolkit) {
    // The backslashes protect the blanks of the separator. Without the first one, the leading
    // blank would be skipped as one of those after the equals sign; the result is " | ".
    ASSERT_TRUE(open(std::string(kThreeLayouts) + "f.basic.separator = \\ |\\ \nf.basic.dateTimeFormat = %Y\n"
                     "f.basic.locale = de_DE\n"));
    DmrObject* logger = DmrGetObject("t", nullptr);
    DmrLogDebugMin(logger, "a.c", "f", 12, "hello", 0);
    DmrObject* handler = DmrGetObject("h.basic", nullptr);
    // The formatter comes with a reference of its own, released below like those of the handler
    // and the logger.
    DmrObject* formatter = DmrHandlerGetFormatter(handler);
    ASSERT_NE(formatter, nullptr);
    EXPECT_STREQ(formatter->separator, " | ");
    EXPECT_NE(formatter->locale, nullptr);
    EXPECT_EQ(DmrHandlerGetFmtHeader(handler), nullptr);
    DmrReleaseObject(formatter);
    DmrReleaseObject(handler);
    DmrReleaseObject(logger);
    DmrCloseToolkit();
    // The date format leaves just the year, which normalised does not touch. Taking the year from
    // the file instead of the clock keeps the test stable at the turn of a year; the full
    // comparison still checks the rest.
    const std::string year = normalised(file("basic.log")).substr(0, 4);
    EXPECT_EQ(file("basic.log"), year + " | a.c | f | 12 | hello\n");
}

// logInternalErrs silences the handler's own path, permission and encoding
// reports, not the warnings about sizes and counts.
TEST_F(OutToolkit, InternalErrorsCanBeSilenced) {
    const std::string bad = "h.trace.fileEncoding = NO-SUCH-SET\nh.trace.filePermission = x\nh.trace.maxFiles = 0\n";
    // The first round leaves logInternalErrs unset and so checks that the reports are on by
    // default; the second sets it to false.
    for (const bool silent : {false, true}) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(open(std::string(kThreeLayouts) + (silent ? "h.trace.logInternalErrs = false\n" : "") + bad));
        DmrObject* logger = DmrGetObject("t", nullptr);
        DmrReleaseObject(logger);
        DmrCloseToolkit();
        const std::string err = testing::internal::GetCapturedStderr();
        // A search that finds nothing means no report, and that must hold exactly when silent is
        // true. One check thus covers both rounds.
        EXPECT_EQ(err.find("DMRFH0036W Could not load codeset NO-SUCH-SET. Logged text will be stored in UTF-8 "
                           "encoding instead.") == std::string::npos,
                  silent)
            << err;
        EXPECT_EQ(err.find("DMRMP0074W") == std::string::npos, silent) << err;
        // Expected in both rounds, since the warning about the number of files does not follow
        // logInternalErrs.
        EXPECT_NE(err.find("DMRFH0077W"), std::string::npos) << err;
    }
}

// Closing the toolkit closes every handler as destroying it would: the
// formatter's trailer ends the file.
TEST_F(OutToolkit, CloseWritesTheTrailer) {
    // The class is registered under the name that f.className gives below, before the toolkit is
    // opened with it. Of its callbacks only format, header and trailer are filled in.
    DmrAddFormatterClass("out_framed", nullptr, nullptr, nullptr, nullptr, framedFormat, framedHeader, framedTrailer,
                         nullptr);
    ASSERT_TRUE(open("t.className=dmr_basiclogger\nt.listenerNames=h\nh.className=dmr_filehandler\n"
                     "h.fileName=LOGDIR/framed.log\nh.formatterName=f\nf.className=out_framed\n"));
    // The logger is held across the close, so the handler lives until then.
    DmrObject* logger = DmrGetObject("t", nullptr);
    DmrLogText(logger, "one", 0);
    DmrLogText(logger, "two", 0);
    // The file is read while the toolkit is still open: header and both records have already
    // arrived, and the trailer must still be missing.
    EXPECT_EQ(file("framed.log"), "<Log>\n<rec>one</rec>\n<rec>two</rec>\n");
    DmrCloseToolkit();
    EXPECT_EQ(file("framed.log"), "<Log>\n<rec>one</rec>\n<rec>two</rec>\n</Log>\n");
    // Given back after the close, so the logger object has to remain valid until this call.
    DmrReleaseObject(logger);
}

TEST_F(OutToolkit, ConsoleHandlersPrintHeaderOnceAndTrailerAtClose) {
    DmrAddFormatterClass("out_framed", nullptr, nullptr, nullptr, nullptr, framedFormat, framedHeader, framedTrailer,
                         nullptr);
    ASSERT_TRUE(open("t.className=dmr_basiclogger\nt.listenerNames=out err\nout.className=dmr_consolehandler\n"
                     "out.formatterName=f\nerr.className=dmr_stderrhandler\nerr.formatterName=f\n"
                     "f.className=out_framed\n"));
    // Both captures start after the toolkit is open and end after it is closed, so they include
    // what the handlers print on closing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DmrObject* logger = DmrGetObject("t", nullptr);
    DmrLogText(logger, "one", 0);
    DmrLogText(logger, "two", 0);
    DmrReleaseObject(logger);
    DmrCloseToolkit();
    // Pushes out what stdio still holds for standard output before the capture is read.
    fflush(stdout);
    // Two handlers share the formatter, and standard output receives two headers and two trailers,
    // although only the records of one handler go there. Standard error receives records alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<Log>\n<rec>one</rec>\n<Log>\n<rec>two</rec>\n</Log>\n</Log>\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "<rec>one</rec>\n<rec>two</rec>\n");
}

// Properties files to configurations, or to the exact texts on standard error.
TEST_F(OutToolkit, PropertiesFilesToConfigurationsOrErrors) {
    struct Row {
        const char* bytes;
        bool opens;
        const char* stderrText;  // before message 51, which every failure adds
    };
    const std::vector<Row> rows = {
        {"a.b=1\r\na.c = 2\n", true, ""},
        {"a.b = c\\n\n", false,
         "DMR0052E The value of property 'a.b' in the properties file could not be parsed, because it contains a "
         "backslash character that is not part of a valid escape sequence.\n"},
        {"=x\n", false, ""},
        {"x=1\n", false, ""},
        {"a.b\n", false, ""},
    };
    // Each row rewrites the same file and opens the toolkit anew, with standard error captured
    // around the opening only.
    for (const Row& row : rows) {
        const std::string path = tree.write("p.properties", row.bytes);
        testing::internal::CaptureStderr();
        const char opened = DmrOpenToolkit(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, row.opens ? 1 : 0) << row.bytes;
        // A failed open adds this message with the path just as it was passed in. Because the
        // whole output is compared, rows with an empty text also prove that nothing else was
        // printed.
        const std::string failure =
            row.opens ? "" : "DMR0051E The log manager could not read the properties file " + path + ".\n";
        EXPECT_EQ(err, row.stderrText + failure) << row.bytes;
        if (opened) {
            // Row one gives object a the properties b and c, so the keys were split at the dot.
            // The property values are copies and are freed here; the configuration itself is
            // released.
            DmrObjCfg* cfg = DmrLogMgrGetCfg("a");
            char found = 0;
            char* b = DmrGetObjCfgProp(cfg, "b", &found);
            char* c = DmrGetObjCfgProp(cfg, "c", &found);
            EXPECT_STREQ(b, "1");
            EXPECT_STREQ(c, "2");
            EXPECT_EQ(DmrObjCfgIsFromFile(cfg), 1);
            KubMemoryFree(b);
            KubMemoryFree(c);
            DmrReleaseObjCfg(cfg);
        }
        // Runs after failed openings too, so that each row begins with a closed toolkit.
        DmrCloseToolkit();
    }
    // A file that cannot be opened does not open the toolkit either.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DmrOpenToolkit((tree / "missing.properties").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DMR0051E"), std::string::npos);
}

TEST_F(OutToolkit, PropertyListFromFile) {
    const std::string path = tree.write("list.properties", "x=1\ny.z = two words\n");
    CxPropList list{};
    // Without a list to fill the read reports 0, even though the file itself is good.
    EXPECT_EQ(CxPropListRead(path.c_str(), nullptr), 0);
    ASSERT_EQ(CxPropListRead(path.c_str(), &list), 1);
    // A key without a dot is accepted here, while the same line in a toolkit file makes the
    // opening fail; y.z is stored whole, not split.
    EXPECT_STREQ(CxPropListPeekStr(&list, "x", nullptr), "1");
    EXPECT_STREQ(CxPropListPeekStr(&list, "y.z", nullptr), "two words");
    CxPropListDiscard(&list);
}

// A handler named below its logger inherits the logger's listener list and
// so lists itself; the event reaches it once all the same, and a filter
// cycle F1 -> F2 -> F1 in front of a handler delivers once too.
TEST_F(OutToolkit, ListenerThatListsItselfWritesOnce) {
    ASSERT_TRUE(open("app.className = dmr_basiclogger\n"
                     "app.level = ALL\n"
                     "app.listenerNames = app.file\n"
                     "cyc.className = dmr_basiclogger\n"
                     "cyc.level = ALL\n"
                     "cyc.listenerNames = f1\n"
                     "app.file.className = dmr_filehandler\n"
                     "app.file.fileName = LOGDIR/self.log\n"
                     "app.file.formatterName = fmt\n"
                     "f1.className = dmr_levelfilter\n"
                     "f1.listenerNames = f2 h2\n"
                     "f2.className = dmr_levelfilter\n"
                     "f2.listenerNames = f1\n"
                     "h2.className = dmr_filehandler\n"
                     "h2.fileName = LOGDIR/cycle.log\n"
                     "h2.formatterName = fmt\n"
                     "fmt.className = dmr_basicformatter\n"));
    // Both loggers write before the toolkit is closed and the files are counted, so one run covers
    // the handler that lists itself and the filter cycle.
    for (const char* name : {"app", "cyc"}) {
        DmrObject* logger = DmrGetObject(name, nullptr);
        ASSERT_NE(logger, nullptr) << name;
        DmrLogDebugMin(logger, "a.c", "f", 1, "once", 0);
        DmrReleaseObject(logger);
    }
    DmrCloseToolkit();
    for (const char* name : {"self.log", "cycle.log"}) {
        const std::string text = file(name);
        size_t lines = 0;
        // Counts the occurrences of the word by searching on from one character after the last
        // hit; a second delivery would make it 2.
        for (size_t at = 0; (at = text.find("once", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 1u) << name << ":\n" << text;
    }
}

// The toolkit names files in UTF-8; the file system sees them in the local
// code set (here Latin-1, from a table written by mkcodeset).
TEST_F(OutToolkit, PropertiesPathIsOpenedInTheLocalCodeSet) {
    const std::string table = tree / "latin1.tbl";
    qamtest::writeCodeSetTable("ISO-8859-1", 1, table);
    pov_cs_t* latin1 = pov_cs_new(table.c_str());
    ASSERT_NE(latin1, nullptr);
    pov_cs_t* previous = pov_get_def_cs();
    pov_set_def_cs(latin1);
    // The file gets the single byte E9 for its accented letter, while the read below names it with
    // the UTF-8 bytes C3 A9. It can be found only if the path is converted to the local code set.
    tree.write("caf\xe9.properties", "k=v\n");
    CxPropList list{};
    EXPECT_EQ(CxPropListRead((tree / "caf\xc3\xa9.properties").c_str(), &list), 1);
    EXPECT_STREQ(CxPropListPeekStr(&list, "k", nullptr), "v");
    CxPropListDiscard(&list);
    // The earlier default goes back in before the table is freed, or the default would point to
    // freed memory. The checks in between are EXPECTs, which do not leave the test, so this line
    // is reached when one of them fails.
    pov_set_def_cs(previous);
    pov_cs_free(latin1);
}

}  // namespace

namespace {

// Several threads trace through one rotating file handler: every record
// arrives whole, none is lost over the rotations.
TEST_F(OutToolkit, ThreadedTracesArriveWhole) {
    // A record has at most 85 bytes here, so 2,400 of them stay within 204,000, about eleven files
    // of 20,000. The limit of 60 is thus not reached and no rotation discards records. The second
    // t.listenerNames replaces the first and leaves the trace handler alone.
    ASSERT_TRUE(open(std::string(kThreeLayouts) + "h.trace.maxFileBytes = 20000\nh.trace.maxFiles = 60\n"
                     "t.listenerNames = h.trace\n"));
    constexpr int kThreads = 8, kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads are
        // running. Each thread gets and releases its own reference to the logger.
        threads.emplace_back([t] {
            DmrObject* logger = DmrGetObject("t", nullptr);
            for (int i = 0; i < kRecords; ++i) {
                DmrLogDebugMin(logger, "a.c", "f", i, "thread %1$d record %2$d", DMR_PARM_INT, t, DMR_PARM_INT, i, 0);
            }
            DmrReleaseObject(logger);
        });
    }
    // Every thread must have finished before the toolkit is closed, since they log through it.
    for (std::thread& thread : threads) thread.join();
    DmrCloseToolkit();
    std::string all;
    // Higher numbers are older files, so counting down and adding trace.log last restores the
    // order of writing. With 60 files including the current one, 59 is the highest number
    // possible.
    for (int k = 59; k >= 1; --k) {
        const std::string name = tree / ("trace" + std::to_string(k) + ".log");
        if (qamtest::exists(name)) all += qamtest::readFile(name);
    }
    all += file("trace.log");
    // Each text, such as "thread 3 record 17", occurs once per run. The set therefore shows lost
    // or repeated records that the plain count could miss when one of each cancel out.
    std::set<std::string> seen;
    size_t records = 0;
    for (size_t at = all.find('\x1e'); at != std::string::npos;) {
        const size_t next = all.find('\x1e', at + 1);
        // A record reaches from one separator character to the next, and the last one to the end
        // of the text.
        const std::string record = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // The last " - " stands before the traced text, which contains none itself; adding 3 skips
        // it.
        const size_t text = record.rfind(" - ");
        ASSERT_NE(text, std::string::npos) << record;
        // A record cut short by a rotation or by another thread's output would not end in a line
        // end.
        ASSERT_EQ(record.back(), '\n') << record;
        seen.insert(record.substr(text + 3));
        ++records;
        at = next;
    }
    EXPECT_EQ(records, size_t{kThreads * kRecords});
    EXPECT_EQ(seen.size(), size_t{kThreads * kRecords});
}

}  // namespace

namespace {

// Binds any message to a text with a different id, so an id taken through this formatter would be
// XYZ9999E and could be told from the right one.
char* otherBind(DmrI18Msg*) { return KubStringDup("XYZ9999E another text"); }

// Turns its own arguments into the va_list that DmrVaAllocEvent takes. As in the logging calls, a
// 0 must end them. The caller owns the event and frees it with DmrFreeEvent.
DmrEvent* newEvent(int level, const char* text, ...) {
    va_list args;
    va_start(args, text);
    DmrEvent* event = DmrVaAllocEvent(level, "nocatalogue", 1, 42, text, args);
    va_end(args);
    return event;
}

// The id an XML formatter caches comes from the message bound the toolkit's
// way, whichever formatter the caller holds.
TEST_F(OutToolkit, CachedMessageIdIgnoresTheCallersFormatter) {
    // The binding function is the last callback and the only one this class has.
    DmrAddFormatterClass("out_otherbind", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, otherBind);
    ASSERT_TRUE(open("f.className=out_otherbind\n"));
    DmrObject* formatter = DmrGetObject("f", nullptr);
    ASSERT_NE(formatter, nullptr);
    DmrEvent* event = newEvent(DMR_LEVEL_WARN, "QAM0042W Disk full", 0);
    ASSERT_NE(event, nullptr);
    {
        // The API lock is held for the caching call alone; the block ends before the id is fetched
        // through the public function.
        const DmrAPILock lock;
        dmrPDXMLFormatterCacheMessageID(formatter, event);
    }
    // Returns the cached id as a text of the caller's own, freed below.
    char* id = DmrGetEventMessageId(event);
    EXPECT_STREQ(id, "QAM0042W");
    KubMemoryFree(id);
    DmrFreeEvent(event);
    DmrReleaseObject(formatter);
}

}  // namespace
