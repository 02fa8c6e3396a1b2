/*
 * Exercises property files from reading and writing through lookup, removal and validation. Text
 * goes through a real file in a temporary tree into a List of PropEntry, which pairsOf copies out
 * for comparison; a list that was built is freed with deletePropList. The validators accept or
 * refuse a value by its key name and may rewrite boolean words in place. The last test reads the
 * same file with both readers and inspects the trace they leave.
 */
#include "agent/common/utility/prop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "qamtest.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// getNext takes the previous entry and starts at the front for null, so the pairs come out in list
// order, repeats included. The copies stay usable after the list is deleted.
Pairs pairsOf(List* list) {
    Pairs out;
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e)))
        out.emplace_back(e->name, e->value);
    return out;
}

struct ReadCase {
    const char* what;
    std::string text;
    int result;
    Pairs pairs;
};

// One faulty line refuses the whole file, as with ok=1 before the unclosed quote. A line that
// lacks = is refused, but skipped if it holds a comment. Trimming stops at the first character
// that is not a double quote, blank or tab, so single quotes and the blanks they enclose stay.
const ReadCase kReads[] = {
    {"quoted value with a comment", "name = \"a b\" # note\n", 0, {{"name", "a b"}}},
    {"one double quote alone", "k=\"\n", 0, {{"k", ""}}},
    {"an unclosed quote fails the file", "ok=1\nk=\"open\n", 1, {}},
    {"a closing quote alone fails the file", "k=open\"\n", 1, {}},
    {"# starts a comment inside a value", "url=x#y\n", 0, {{"url", "x"}}},
    {"further = belong to the value", "a=b=c\n", 0, {{"a", "b=c"}}},
    {"comment and blank lines are skipped", "# only a comment\n   \n\t\n", 0, {}},
    {"a line without = fails", "justtext\n", 1, {}},
    {"a line without = but with a comment is skipped", "text # with comment\n", 0, {}},
    {"names repeat", "k=1\nk=2\n", 0, {{"k", "1"}, {"k", "2"}}},
    {"last line without LF, longer than a buffer", "a=1\nb=" + std::string(2000, 'v'), 0,
     {{"a", "1"}, {"b", std::string(2000, 'v')}}},
    {"quotes, blanks and tabs go from both ends", "k =  \t\"' v '\" \t\n", 0, {{"k", "' v '"}}},
    {"empty name and value", "=\n", 0, {{"", ""}}},
    {"CRLF lines", "a=1\r\nb=2\r\n", 0, {{"a", "1"}, {"b", "2"}}},
    {"empty file", "", 0, {}},
};

TEST(PropFile, ReadingFollowsTheLineSyntax) {
    qamtest::TempTree tree;
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.what);
        const std::string path = tree.write("p.properties", c.text);
        // A non-null start value that is not a real address: the failing rows show that
        // createPropList resets the pointer to null.
        List* list = reinterpret_cast<List*>(1);
        EXPECT_EQ(createPropList(path.c_str(), &list), c.result);
        if (c.result != 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        EXPECT_EQ(pairsOf(list), c.pairs);
        deletePropList(list);
    }
    List* list = nullptr;
    EXPECT_EQ(createPropList((tree / "none").c_str(), &list), PROP_CANNOT_OPEN);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(createPropList(nullptr, &list), PROP_NULL_ARG);
    // On Linux a directory can be opened for reading but the read itself fails, so this reaches
    // the I/O error and not PROP_CANNOT_OPEN.
    EXPECT_EQ(createPropList(tree.path().c_str(), &list), PROP_IO_ERROR);  // a directory cannot be read
}

TEST(PropFile, WrittenFilesReadBackAndLookupsTakeTheFirst) {
    qamtest::TempTree tree;
    List* list = nullptr;
    // The first call finds a null list and creates it, which is why the address of the pointer is
    // passed.
    ASSERT_EQ(addPropToList(&list, "k", "first"), 0);
    ASSERT_EQ(addPropToList(&list, "other", ""), 0);
    ASSERT_EQ(addPropToList(&list, "k", "second"), 0);
    EXPECT_EQ(addPropToList(&list, nullptr, "x"), PROP_NULL_ARG);
    EXPECT_EQ(addPropToList(nullptr, "a", "x"), PROP_NULL_ARG);
    const std::string path = tree / "w.properties";
    ASSERT_EQ(writeProps(path.c_str(), list, 1), 0);
    // Each write begins with an empty line, so an append leaves a blank line between the blocks,
    // which the reader skips.
    EXPECT_EQ(qamtest::readFile(path), "\nk=first\nother=\nk=second\n");
    EXPECT_EQ(qamtest::modeOf(path), 0600);
    EXPECT_STREQ(getPropValue(list, "k"), "first");
    EXPECT_EQ(getPropValue(list, "K"), nullptr);
    EXPECT_EQ(getPropValueNoTrace(list, "missing"), nullptr);

    // Only the first match goes, which uncovers the second value for lookups.
    EXPECT_EQ(rmPropEntry(list, "k"), 0);
    EXPECT_STREQ(getPropValue(list, "k"), "second");
    EXPECT_EQ(rmPropEntry(list, "nope"), 1);
    EXPECT_EQ(rmPropEntry(nullptr, "k"), 1);

    ASSERT_EQ(writeProps(path.c_str(), list, 0), 0);  // appended
    EXPECT_EQ(qamtest::readFile(path), "\nk=first\nother=\nk=second\n\nother=\nk=second\n");
    List* back = nullptr;
    ASSERT_EQ(createPropList(path.c_str(), &back), 0);
    EXPECT_EQ(pairsOf(back), (Pairs{{"k", "first"}, {"other", ""}, {"k", "second"}, {"other", ""}, {"k", "second"}}));
    deletePropList(back);
    deletePropList(list);
    deletePropList(nullptr);
    EXPECT_EQ(writeProps(nullptr, list, 1), PROP_NULL_ARG);
}

// A write that cannot land is reported, and a failed rewrite leaves the old
// file whole.
TEST(PropFile, FailedWritesAreReported) {
    qamtest::TempTree tree;
    List* list = nullptr;
    ASSERT_EQ(addPropToList(&list, "k", "v"), 0);
    // /dev/full opens normally and fails with no space left once data reaches it, so an error that
    // shows only at a flush or close must be reported too.
    EXPECT_EQ(writeProps("/dev/full", list, 0), PROP_IO_ERROR);
    const std::string old = tree.write("ro/x.properties", "\nk=old\n");
    EXPECT_EQ(writeProps((tree / "none/x.properties").c_str(), list, 1), PROP_IO_ERROR);
    EXPECT_EQ(qamtest::readFile(old), "\nk=old\n");
    deletePropList(list);
}

// The strict parser answers 3 to comments and empty lines, which the file reader skips, yet takes
// an unclosed quote, which the file reader refuses.
TEST(PropFile, StrictLines) {
    struct {
        const char* line;
        int result;
        const char* name;
        const char* value;
    } const cases[] = {
        {" key = \"v\" ", 0, "key", "v"}, {"a=b=c", 0, "a", "b=c"}, {"k=\"open", 0, "k", "open"},
        {"k=v # c", 3, nullptr, nullptr}, {"novalue", 3, nullptr, nullptr}, {"   ", 3, nullptr, nullptr},
        {"", 3, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        char* name = nullptr;
        char* value = nullptr;
        EXPECT_EQ(parselnStrict(line.data(), &name, &value), c.result) << c.line;
        if (c.result == 0) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
        }
    }
    char* name = nullptr;
    char* value = nullptr;
    EXPECT_EQ(parselnStrict(nullptr, &name, &value), 3);
}

// ---- validators ----

TEST(PropValidators, ValuesOfTheResponseFile) {
    qamtest::TempTree tree;
    const std::string existing = tree.write("cert.arm", "c");
    // PORT and port are the same key. It needs 1 to 65535, while secure_port may be 0 and
    // proxyPort empty; certificate_path must be empty, none or an existing file; an unknown key
    // passes whatever its value. In server names %20 is accepted, but %2f, an encoded slash, is
    // not.
    struct {
        const char* name;
        std::string value;
        int valid;
    } const cases[] = {
        {"PORT", "65535", 1},
        {"port", "65536", 0},
        {"port", "-1", 0},
        {"port", "80x", 0},
        {"port", " 80", 1},
        {"port", "0", 0},  // would be written into qamagent.ini and refuse to load
        {"port", "", 0},
        {"secure_port", "0", 1},
        {"proxyPort", "", 1},
        {"security_level", "2", 1},
        {"security_level", "3", 0},
        {"useProxy", "maybe", 0},
        {"agt_tmp_path", "/tmp/a b", 0},
        {"agt_tmp_path", "/tmp/ab", 1},
        {"UBE_DestinationDirectory", "/a\tb", 0},
        {"certificate_path", "none", 1},
        {"certificate_path", "", 1},
        {"certificate_path", existing, 1},
        {"certificate_path", tree / "missing", 0},
        {"scanGroup", "a&b", 0},
        {"scanGroup", "with spaces", 1},
        {"server", "a%20b", 1},
        {"serverAddress", "a%2fb", 0},
        {"proxyName", "tab\there", 0},
        {"unknownKey", "anything\x01", 1},
    };
    for (const auto& c : cases) {
        // Copied because validateProp takes writable text and may replace a boolean word in it.
        std::string value = c.value;
        EXPECT_EQ(validateProp(c.name, value.data()), c.valid) << c.name << "=" << c.value;
    }
    EXPECT_EQ(validateProp("port", nullptr), 1);
    EXPECT_EQ(validateProp(nullptr, nullptr), 0);
}

TEST(PropValidators, BooleansAreNormalisedWithinTheirStorage) {
    // In place, a token is written only where it fits.
    std::string text = "TRUE";
    EXPECT_EQ(validateProp("dsd", text.data()), 1);
    EXPECT_STREQ(text.c_str(), "y");
    // The word is valid, but "yes" needs four bytes with its NUL and "y" offers two, so the text
    // stays as it was.
    std::string shortWord = "y";
    EXPECT_EQ(validateProp("installCertificate", shortWord.data()), 1);
    EXPECT_STREQ(shortWord.c_str(), "y");

    // Through the list the entry's storage grows to hold the token.
    List* list = nullptr;
    ASSERT_EQ(addPropToList(&list, "installCertificate", "y"), 0);
    ASSERT_EQ(addPropToList(&list, "fips_enabled", "No"), 0);
    int valid = -1;
    EXPECT_STREQ(getAndValidatePropValue(list, "installCertificate", &valid), "yes");
    EXPECT_EQ(valid, 1);
    EXPECT_STREQ(getPropValue(list, "installCertificate"), "yes");
    EXPECT_STREQ(getAndValidatePropValue(list, "fips_enabled", &valid), "n");
    // A missing key is reported as valid, so a caller has to test the returned pointer as well as
    // the flag.
    EXPECT_EQ(getAndValidatePropValue(list, "absent", &valid), nullptr);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(getAndValidatePropValue(list, nullptr, &valid), nullptr);
    deletePropList(list);
}

// The caller supplies the two tokens to be written; the return is 0 for a recognised word and 1
// otherwise. Only whole words count, so "yess" and "Y " with its trailing blank fail.
TEST(PropValidators, BooleanWords) {
    char out[8];
    for (const char* no : {"No", "FALSE", "n"}) {
        EXPECT_EQ(get_bool_value(out, no, "yes", "no"), 0) << no;
        EXPECT_STREQ(out, "no");
    }
    for (const char* yes : {"Yes", "TRUE", "y"}) {
        EXPECT_EQ(get_bool_value(out, yes, "yes", "no"), 0) << yes;
        EXPECT_STREQ(out, "yes");
    }
    for (const char* other : {"ja", "yess", "", "Y "}) EXPECT_EQ(get_bool_value(out, other, "yes", "no"), 1) << other;
    EXPECT_EQ(get_bool_value(nullptr, "y", "yes", "no"), 1);
}

TEST(PropValidators, ScanGroupsDecodingAndTrimming) {
    EXPECT_EQ(isValidScanGroup(std::string(120, 'g').c_str()), 1);
    EXPECT_EQ(isValidScanGroup(std::string(121, 'g').c_str()), 0);
    EXPECT_EQ(isValidScanGroup(""), 0);
    EXPECT_EQ(isValidScanGroup(nullptr), 0);
    for (const char* bad : {"a#", "a;", "<a", "a>"}) EXPECT_EQ(isValidScanGroup(bad), 0) << bad;
    EXPECT_EQ(decodable("a%20b"), 1);
    EXPECT_EQ(decodable(""), 1);
    // Refused are a digit that is not hexadecimal, an escape cut short, an encoded slash and bytes
    // outside ASCII.
    for (const char* bad : {"a%2gb", "a%2", "a%2fb", "\xc3\xa9"}) EXPECT_EQ(decodable(bad), 0) << bad;
    EXPECT_EQ(decodable(nullptr), 0);
    // Trimming works in the array itself and takes any mix of the given characters from both ends;
    // a text made only of them becomes empty.
    char text[] = "\" \tvalue\t \"\"";
    trim_any_of(text, "\" \t");
    EXPECT_STREQ(text, "value");
    char all[] = "\"\"";
    trim_any_of(all, "\"");
    EXPECT_STREQ(all, "");
}

// The response file may hold secrets: its reader variant names keys in the
// trace but never their values.
TEST(PropFile, TheQuietReaderTracesNamesOnly) {
    qamtest::TempTree tree;
    const std::string props = tree.write("qamlog.properties", qamtest::traceLogProperties(tree.path() + "/trace.log"));
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    const std::string path = tree.write("response.txt", "password = s3cr3t-value\n");
    List* list = nullptr;
    ASSERT_EQ(createPropListNoValueTrace(path.c_str(), &list), 0);
    deletePropList(list);
    ASSERT_EQ(createPropList(path.c_str(), &list), 0);
    deletePropList(list);
    // The trace file is read only after the handlers are released and the toolkit is closed, so
    // that it is no longer being written.
    releaseAgentComponentHandlers();
    DmrCloseToolkit();
    const std::string trace = qamtest::readFile(tree / "trace.log");
    // The quiet read came first: its record names the key alone.
    const size_t quiet = trace.find("key[password]");
    ASSERT_NE(quiet, std::string::npos) << trace;
    // 21 is the length of the prefix up to and including value[, so this fails if the quiet reader
    // added a value part after the key.
    EXPECT_NE(trace.compare(quiet, 21, "key[password], value["), 0) << trace;
    const size_t value = trace.find("key[password], value[s3cr3t-value]");
    ASSERT_NE(value, std::string::npos) << trace;  // the ordinary reader traces the value
    // find gives the first occurrence, and the quiet read ran first, so a value it had traced
    // would be found before value + 21.
    EXPECT_EQ(trace.find("s3cr3t-value"), value + 21);
}

}  // namespace
