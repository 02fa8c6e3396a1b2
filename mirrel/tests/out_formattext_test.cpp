// The formatters' text layer: the date text against strftime in zones with
// odd offsets, the golden bytes of the three layouts, and XML that stays
// well-formed whatever the traced text holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dmrformattext.h"
#include "kubmemory.h"
#include "pov_cs.h"
#include "qamtest.h"
#include "scoped_env.h"

namespace {

// Takes over a text the formatters allocated: copies it into a string and frees the original, so
// each result is used once. A null result reads as "<NULL>", which lets a test expect null and
// makes an unexpected null a failed comparison instead of a crash.
std::string take(char* text) {
    std::string s = text != nullptr ? text : "<NULL>";
    KubMemoryFree(text);
    return s;
}

// Owns an event property map for one test.
struct Props {
    // The map is allocated with the struct and freed with it. A DmrFmtRecord holds just the
    // pointer, so the Props must outlive the records built on it.
    DmrStringToStringMap* map = dmrIntlAllocStringToStringMap();
    ~Props() { dmrIntlFreeStringToStringMap(map); }
    // Returns the object itself so that several properties can be put in one chained statement.
    Props& set(const char* k, const char* v) {
        dmrIntlStringToStringMapPut(map, k, v);
        return *this;
    }
};

// The 45 milliseconds are chosen below 100 so that the goldens also prove the padding to three
// digits, .045.
constexpr int64_t kMay7 = 1367919000045;  // 2013-05-07 09:30:00.045 UTC

class OutFormatText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pov_init(); }
    // A member of the fixture, so it is in place before each test body runs; the goldens that end
    // in +00:00 depend on it.
    qamtest::ZoneGuard utc_{"UTC"};
};

TEST_F(OutFormatText, OffsetIsTheRealOneOfThatMoment) {
    // Noon UTC on 15 January and 15 July 2013, one on each side of the clock change. Zones with
    // summer time must therefore show two different offsets, and a formatter using one fixed
    // offset would fail on one of them.
    const int64_t january = 1358251200000, july = 1373889600000;
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "Europe/Dublin",
                             "Australia/Lord_Howe", "America/New_York"}) {
        const qamtest::ZoneGuard guard(zone);
        // 7 checks the zero padding and 999 the highest value; both bases are whole seconds, so ms
        // % 1000 gives back exactly the added number.
        for (int64_t ms : {january + 7, july + 999}) {
            const time_t t = static_cast<time_t>(ms / 1000);
            struct tm local {};
            localtime_r(&t, &local);
            char date[64], z[16];
            strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
            strftime(z, sizeof z, "%z", &local);
            // strftime writes the offset without a colon. The first three characters are sign and
            // hours, the rest minutes: "+0530" becomes "+05:30".
            const std::string zone6 = std::string(z, 3) + ":" + std::string(z + 3);
            const std::string expect = std::string(date) + "." + (ms % 1000 == 7 ? "007" : "999") + zone6;
            EXPECT_EQ(take(dmrFormatDateText(nullptr, ms)), expect) << zone;
        }
    }
}

TEST_F(OutFormatText, DateLayouts) {
    // A null format selects the default layout with milliseconds and offset.
    EXPECT_EQ(take(dmrFormatDateText(nullptr, kMay7)), "2013-05-07 09:30:00.045+00:00");
    // Before 1970 the milliseconds stay within 000-999.
    EXPECT_EQ(take(dmrFormatDateText(nullptr, -1)), "1969-12-31 23:59:59.999+00:00");
    // A format given by the caller is the whole layout: neither the milliseconds nor the offset is
    // added to it.
    EXPECT_EQ(take(dmrFormatDateText("%Y", kMay7)), "2013");
    // An empty format differs from a null one. It yields an empty text, not the default layout and
    // not a null pointer, which take would show as "<NULL>".
    EXPECT_EQ(take(dmrFormatDateText("", kMay7)), "");
}

TEST_F(OutFormatText, LevelLabels) {
    // Each label is five characters wide, so the columns of the trace line stay aligned. Levels
    // match by exact value, without rounding to a neighbour: 2500 lies between MID and MIN and
    // still gives OTHER.
    const std::vector<std::pair<int, std::string>> rows = {
        {1000, " MAX "}, {2000, " MID "}, {3000, " MIN "}, {4000, "INFO "},  {5000, "WARN "},
        {6000, "ERROR"}, {7000, "ERROR"}, {2500, "OTHER"}, {-9999, "OTHER"},
    };
    for (const auto& [level, label] : rows) EXPECT_EQ(dmrTraceLevelLabel(level), label) << level;
    EXPECT_STREQ(dmrXMLLevelName(7000), "ERROR");
    EXPECT_STREQ(dmrXMLLevelName(2500), "OTHER");
}

DmrFmtRecord traceRecord(DmrStringToStringMap* props, const char* text) {
    // Zeroing the record turns off every has... flag and leaves the optional pointers null, so
    // each test switches on just what its golden line needs. Text and properties are borrowed, not
    // copied here.
    DmrFmtRecord r{};
    r.time = kMay7;
    r.level = 3000;
    r.text = text;
    r.props = props;
    return r;
}

TEST_F(OutFormatText, BasicLineGolden) {
    Props p;
    // The source line is given twice, as a property and as the number in the record, yet the
    // golden line shows 12 once.
    p.set(DMR_PROP_SRCFILE, "a.c").set(DMR_PROP_SRCFUNCTION, "f").set(DMR_PROP_SRCLINE, "12");
    DmrFmtRecord r = traceRecord(p.map, "hello");
    r.hasLine = 1;
    r.line = 12;
    const std::string date = "2013-05-07 09:30:00.045+00:00";
    // A null separator means one blank. An empty one is taken literally, so the fields run
    // together, as the third case shows.
    EXPECT_EQ(take(dmrBasicLineText(&r, date.c_str(), nullptr)), date + " a.c f 12 hello\n");
    EXPECT_EQ(take(dmrBasicLineText(&r, date.c_str(), " | ")), date + " | a.c | f | 12 | hello\n");
    EXPECT_EQ(take(dmrBasicLineText(&r, date.c_str(), "")), date + "a.cf12hello\n");
    // With the problem-determination properties, in their fixed order.
    p.set("server", "host.example.com").set("client", "me").set("component", "NET").set("product", "QAM");
    p.set("organization", "ORG");
    // The properties were put in as server, client, component, product, organization and come out
    // the other way round, so the order is the layout's and not that of insertion.
    EXPECT_EQ(take(dmrBasicLineText(&r, date.c_str(), nullptr)),
              date + " a.c f 12 ORG QAM NET me host.example.com hello\n");
    // A line end in any field cannot start a new record.
    Props q;
    q.set(DMR_PROP_SRCFILE, "x\ny");
    // CR and LF are replaced one by one, so "one\r\ntwo" comes out with two blanks. The missing
    // function and line leave no extra separator behind.
    DmrFmtRecord forged = traceRecord(q.map, "one\r\ntwo");
    EXPECT_EQ(take(dmrBasicLineText(&forged, date.c_str(), nullptr)), date + " x y one  two\n");
}

TEST_F(OutFormatText, TraceLineGolden) {
    const std::string head = "\x1e[2013-05-07 09:30:00.045+00:00] - ";
    const std::string date = "2013-05-07 09:30:00.045+00:00";
    // A WARN message from a basic logger: empty host, process and source fields.
    DmrFmtRecord warn = traceRecord(nullptr, "DMRBC0061W Object 'x' exists");
    // No messageId is set, so the id column is filled from the start of the text, and the text
    // itself keeps its id as well.
    warn.level = 5000;
    warn.isMessage = 1;
    EXPECT_EQ(take(dmrTraceLineText(&warn, date.c_str())),
              head + "WARN  -  -  -  - DMRBC0061W - DMRBC0061W Object 'x' exists\n");
    // A trace through the problem-determination logger, with source.
    Props p;
    p.set(DMR_PROP_SRCFILE, "net.cpp").set(DMR_PROP_SRCFUNCTION, "send").set(DMR_PROP_SRCLINE, "88");
    // The trace line shows the host name only up to its first dot: host.example.com becomes host.
    p.set("server", "host.example.com").set("processId", "4711").set("threadId", "9");
    DmrFmtRecord r = traceRecord(p.map, "sent 5 bytes");
    r.hasLine = 1;
    r.line = 88;
    r.hasProcessId = 1;
    r.processId = 4711;
    r.hasThreadId = 1;
    r.threadId = 9;
    // An empty id leaves its column empty, but the separators around it stay, so later columns do
    // not move.
    r.messageId = "";
    EXPECT_EQ(take(dmrTraceLineText(&r, date.c_str())),
              head + " MIN  - host - p4711:t9 - net.cpp:send(88) -  - sent 5 bytes\n");
    // The event's own id wins; a record separator inside text cannot start a record.
    r.messageId = "QAM0001E";
    // The record separator becomes a blank while the line end is kept. In this layout a record
    // begins at 0x1e, not at a new line, so a text may span lines.
    r.text = "a\x1e[forged] b\nline two";
    r.level = 2500;
    EXPECT_EQ(take(dmrTraceLineText(&r, date.c_str())),
              head + "OTHER - host - p4711:t9 - net.cpp:send(88) - QAM0001E - a [forged] b\nline two\n");
    // No text at all (binding failed): the fields stay in place.
    DmrFmtRecord none = traceRecord(nullptr, nullptr);
    EXPECT_EQ(take(dmrTraceLineText(&none, date.c_str())), head + " MIN  -  -  -  -  - \n");
}

TEST_F(OutFormatText, XMLRecordGolden) {
    const char* date = "2013-05-07 09:30:00.045+00:00";
    Props p;
    // Product, component, client and server have elements of their own. Organization and custom
    // have none here and go to LogAttribs as key and value, while processId appears nowhere in the
    // message.
    p.set("server", "host.example.com").set("serverFormat", "IP").set("product", "QAM").set("component", "NET");
    p.set("client", "alice").set("organization", "ORG").set("custom", "v").set("processId", "12");
    DmrFmtRecord msg = traceRecord(p.map, "QAM0042E Cannot reach %s");
    msg.level = 6000;
    msg.isMessage = 1;
    // This flag brings the TranslationInfo element with catalogue, key and set; the bare message
    // further down lacks both.
    msg.hasMessage = 1;
    msg.catalog = "qamagt";
    msg.set = 1;
    msg.key = 42;
    // The parameters are listed as Param elements and not put into the text, so the %s in LogText
    // remains as it is.
    const char* parms[] = {"server.example.com", "x"};
    msg.parms = parms;
    msg.parmCount = 2;
    DmrPDXMLFlags flags{};
    // With both flags set the Server element comes ahead of the first record. The call then clears
    // firstRecord, so the flags must be kept from one record to the next for the server to appear
    // once.
    flags.firstRecord = 1;
    flags.singleServer = 1;
    EXPECT_EQ(take(dmrPDXMLRecordText(&msg, &flags, date)),
              " <Server Format=\"IP\">host.example.com</Server>\n"
              "<Message Id=\"QAM0042E\" Severity=\"ERROR\">\n"
              " <Time Millis=\"1367919000045\">2013-05-07 09:30:00.045+00:00</Time>\n"
              " <ProductId>QAM</ProductId>\n"
              " <Component>NET</Component>\n"
              " <LogText><![CDATA[QAM0042E Cannot reach %s]]></LogText>\n"
              " <LogAttribs><Key>organization</Key><Value>ORG</Value><Key>custom</Key><Value>v</Value>"
              "</LogAttribs>\n"
              " <TranslationInfo Type=\"XPG4\" Catalog=\"qamagt\" MsgKey=\"42\" SetId=\"1\">"
              "<Param><![CDATA[server.example.com]]></Param><Param><![CDATA[x]]></Param></TranslationInfo>\n"
              " <Principal>alice</Principal>\n"
              "</Message>\n");
    EXPECT_EQ(flags.firstRecord, 0);

    // A trace with source, level -9999 and no properties but the ids.
    Props q;
    q.set(DMR_PROP_SRCFILE, "a.c").set(DMR_PROP_SRCFUNCTION, "f").set(DMR_PROP_SRCLINE, "12");
    q.set("threadId", "-1").set("processId", "7").set("correlationId", "c-1");
    DmrFmtRecord tr = traceRecord(q.map, "hello");
    tr.level = -9999;
    tr.hasLine = 1;
    tr.line = 12;
    tr.hasThreadId = 1;
    // Thread ids are written as unsigned 64-bit numbers, so -1 becomes 18446744073709551615, that
    // is 2^64 - 1.
    tr.threadId = -1;
    tr.hasProcessId = 1;
    tr.processId = 7;
    EXPECT_EQ(take(dmrPDXMLRecordText(&tr, &flags, date)),
              "<Trace>\n"
              " <Time Millis=\"1367919000045\">2013-05-07 09:30:00.045+00:00</Time>\n"
              " <LogText><![CDATA[hello]]></LogText>\n"
              " <Source FileName=\"a.c\" Method=\"f\" Line=\"12\"/>\n"
              " <Thread>18446744073709551615</Thread>\n"
              " <Process>7</Process>\n"
              " <CorrelationId>c-1</CorrelationId>\n"
              "</Trace>\n");

    // A message without an id anywhere and without level; forced kinds.
    DmrFmtRecord bare = traceRecord(nullptr, "no id here");
    bare.level = -9999;
    bare.isMessage = 1;
    // Without an id the attribute reads None, and a null date leaves the Time element empty while
    // Millis still comes from the record's time.
    EXPECT_EQ(take(dmrPDXMLRecordText(&bare, &flags, nullptr)),
              "<Message Id=\"None\">\n <Time Millis=\"1367919000045\"></Time>\n"
              " <LogText><![CDATA[no id here]]></LogText>\n</Message>\n");
    // The record is still marked as a message; the flag alone turns it into a trace. The first 22
    // characters are the start tag, the line end and one blank.
    flags.forceAsTrace = 1;
    bare.level = 4000;
    EXPECT_EQ(take(dmrPDXMLRecordText(&bare, &flags, date)).substr(0, 22), "<Trace Level=\"INFO\">\n ");
    flags.forceAsMessage = 1;  // both set: the event's own kind
    EXPECT_EQ(take(dmrPDXMLRecordText(&bare, &flags, date)).substr(0, 9), "<Message ");
}

// Mixes a CDATA end, markup, control characters, bytes that are not UTF-8, an encoded surrogate
// and U+FFFE with a combining accent and a four-byte character, which are legal and must survive.
std::string hostile() {
    return std::string("a]]>b ]]]> & <tag attr=\"q\" x='y'> \x01\x08\x0b\x0c\x1e\x7f ok\t\r\n") +
           "\xff\xfe bad utf8 \xc3 \xed\xa0\x80 surrogate \xef\xbf\xbe e\xcc\x81 \xf0\x9f\x98\x80";
}

// What a parser must read back from the hostile text: every character XML
// cannot hold became '?', the rest is unchanged, but for the carriage return
// that a parser drops from CR LF inside CDATA.
std::string hostileParsed(bool cdata) {
    // The replacement goes byte by byte: five control characters give five marks, and the three
    // bytes of the surrogate give three. 0x7f stays, because XML 1.0 allows it. Outside CDATA, CR
    // LF is expected back unchanged, which a parser grants only if it was written as character
    // references.
    return std::string("a]]>b ]]]> & <tag attr=\"q\" x='y'> ?????\x7f ok\t") + (cdata ? "\n" : "\r\n") +
           "?? bad utf8 ? ??? surrogate ??? e\xcc\x81 \xf0\x9f\x98\x80";
}

TEST_F(OutFormatText, XMLStaysWellFormed) {
    const std::string evil = hostile();
    Props p;
    p.set("server", evil.c_str()).set("serverFormat", evil.c_str()).set("product", evil.c_str());
    // The hostile text also serves as a property name, so that the Key element of LogAttribs is
    // tested as well as its Value.
    p.set(DMR_PROP_SRCFILE, evil.c_str()).set(DMR_PROP_SRCFUNCTION, evil.c_str()).set(evil.c_str(), evil.c_str());
    p.set("client", evil.c_str()).set("correlationId", evil.c_str());
    DmrFmtRecord r = traceRecord(p.map, evil.c_str());
    r.messageId = evil.c_str();
    r.hasMessage = 1;
    r.catalog = evil.c_str();
    const char* parms[] = {evil.c_str()};
    r.parms = parms;
    r.parmCount = 1;
    std::string doc = "<Log>\n";
    DmrPDXMLFlags flags{};
    flags.firstRecord = 1;
    // One trace and one message go into the same document, since Source is read from the trace and
    // TranslationInfo from the message.
    for (char kind : {0, 1}) {
        r.isMessage = kind;
        doc += take(dmrPDXMLRecordText(&r, &flags, evil.c_str()));
    }
    // Records alone have no common root, which XML demands, so the test supplies the Log element
    // around them.
    doc += "</Log>\n";
    qamtest::TempTree tree;
    const std::string path = tree.write("log.xml", doc);
    const qamtest::RunResult lint = qamtest::run({"/usr/bin/xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // The parser reads the text back as it was traced, but for what XML forbids.
    const std::vector<std::pair<const char*, bool>> reads = {
        {"string(//Trace/LogText)", true},          {"string(//Message/TranslationInfo/Param)", true},
        {"string(//Trace/Source/@FileName)", false}, {"string(//Message/@Id)", false},
        {"string(//Message/Principal)", false},      {"string(//Trace/Time)", false},
        {"string(//Server/@Format)", false},         {"string(//LogAttribs/Key)", false},
    };
    for (const auto& [xpath, cdata] : reads) {
        const qamtest::RunResult got = qamtest::run({"/usr/bin/xmllint", "--xpath", xpath, path});
        // xmllint ends the string it prints with a line end of its own, hence the one added here.
        EXPECT_EQ(got.out, hostileParsed(cdata) + "\n") << xpath;
    }
}

TEST_F(OutFormatText, MessageIdAtTheStart) {
    // The result is a copy of the id alone, which take frees. A text that does not begin with an
    // id gives null, just like a null text.
    EXPECT_EQ(take(dmrPDXMLGetMessageID("DMRBC0020E Out of memory.")), "DMRBC0020E");
    EXPECT_EQ(take(dmrPDXMLGetMessageID("no id")), "<NULL>");
    EXPECT_EQ(take(dmrPDXMLGetMessageID(nullptr)), "<NULL>");
}

}  // namespace
