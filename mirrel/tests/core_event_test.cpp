// Events built from typed lists, message binding and parameter formatting.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core_support.h"
#include "kubstring.h"

namespace {

using coretest::bindEvent;
using coretest::freeEvent;
using coretest::makeEvent;
using coretest::recorder;
using coretest::takeText;

// A bind function other than the toolkit's, giving the same text.
char* otherBind(DmrI18Msg* message) { return dmrIntlBindI18Msg(message); }

// Adds nothing to the shared fixture and gives these tests a suite name of their own.
class CoreEvent : public coretest::Toolkit {};

// Passes no found flag, so it suits properties that are expected to exist. The test for an absent
// one calls DmrGetEventProp directly.
std::string prop(DmrEvent* event, const char* name) { return coretest::takeText(DmrGetEventProp(event, name, nullptr)); }

// A message without a parameter list counts as having 0 parameters, so callers need not care
// whether a list was made.
int parmCount(DmrEvent* event) { return event->message->parms != nullptr ? event->message->parms->count : 0; }

TEST_F(CoreEvent, EmptyListGivesBareEvent) {
    // The 0 after the text ends the typed list. Here it comes first, so the event has neither
    // parameters nor properties, and its property map is not even allocated.
    DmrEvent* event = makeEvent(4000, nullptr, 0, "plain", 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(DmrGetEventLevel(event), 4000);
    EXPECT_EQ(parmCount(event), 0);
    EXPECT_EQ(event->props, nullptr);
    EXPECT_EQ(DmrGetEventIsMessage(event), 0);
    EXPECT_GT(DmrGetEventTime(event), 0);
    freeEvent(event);
    // A NULL event is answered with fixed values, -9999 for the level and 0 for the time.
    EXPECT_EQ(DmrGetEventLevel(nullptr), -9999);
    EXPECT_EQ(DmrGetEventTime(nullptr), 0);
}

TEST_F(CoreEvent, ParametersPropertiesAndLevelOverrides) {
    // The list is read tag by tag. A plain tag and value make the next positional parameter, so 42
    // is number 1 and "text" number 2. DMR_PARM_NAMED takes a name, a tag and a value and makes a
    // property. A level in place of the tag, as with "lvl" and 5000, sets the level of the event
    // instead and stores no property.
    DmrEvent* event = makeEvent(4000, "nocatalog", 5, "%2$s before %1$d", DMR_PARM_INT, 42, DMR_PARM_STRING, "text",
                                DMR_PARM_NAMED, "five", DMR_PARM_INT, 5, DMR_PARM_NAMED, "flag", DMR_PARM_BOOL, 1,
                                DMR_PARM_NAMED, "ch", DMR_PARM_CHAR, 'z', DMR_PARM_NAMED, "ratio", DMR_PARM_DOUBLE, 0.5,
                                DMR_PARM_NAMED, "lvl", 5000, 0);
    ASSERT_NE(event, nullptr);
    // This event has a catalogue name and a key and counts as a message. The bare one in the test
    // before has neither and does not.
    EXPECT_EQ(DmrGetEventIsMessage(event), 1);
    EXPECT_EQ(parmCount(event), 2);
    EXPECT_EQ(bindEvent(event), "text before 42");
    EXPECT_EQ(prop(event, "five"), "5");
    // Properties are kept as text whatever their tag: the boolean 1 becomes "true", and the double
    // gets the six decimals that %f gives.
    EXPECT_EQ(prop(event, "flag"), "true");
    EXPECT_EQ(prop(event, "ch"), "z");
    EXPECT_EQ(prop(event, "ratio"), "0.500000");
    // The flag starts at 1 so that the 0 below proves the call wrote it.
    char found = 1;
    EXPECT_EQ(DmrGetEventProp(event, "lvl", &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(DmrGetEventLevel(event), 5000);
    freeEvent(event);

    event = makeEvent(6000, nullptr, 0, "%1$d %2$ld %3$c %4$.1f %5$.2f", DMR_PARM_INT, -1, DMR_PARM_LONG, 70000,
                      DMR_PARM_CHAR, 'q', DMR_PARM_FLOAT, 2.5, DMR_PARM_DOUBLE, 0.375, 3000, 0);
    // A level may also stand in the list without a name: the 3000 just before the closing 0
    // replaces the 6000 given as the level of the call.
    EXPECT_EQ(DmrGetEventLevel(event), 3000);
    EXPECT_EQ(bindEvent(event), "-1 70000 q 2.5 0.38");
    freeEvent(event);
}

// An event's properties take their nodes from room inside the event until
// it is full, then from the heap: values replaced, names removed and put
// again, and the order of first puts, are the same on both sides of that.
TEST_F(CoreEvent, ManyPropertiesKeepTheirValuesAndOrder) {
    DmrEvent* event = makeEvent(4000, nullptr, 0, "x", DMR_PARM_NAMED, "first", DMR_PARM_STRING, "1", 0);
    ASSERT_NE(event, nullptr);
    std::vector<std::pair<std::string, std::string>> model = {{"first", "1"}};
    const std::string longValue(300, 'v');
    for (int i = 0; i < 60; ++i) {
        const std::string name = "property" + std::to_string(i);
        // Every seventh value, from property0 to property56, has 300 characters, so short and long
        // texts are mixed.
        const std::string value = i % 7 == 0 ? longValue : std::to_string(i);
        DmrSetEventProp(event, name.c_str(), value.c_str());
        model.emplace_back(name, value);
    }
    for (int i = 0; i < 60; i += 3) {
        const std::string name = "property" + std::to_string(i);
        DmrSetEventProp(event, name.c_str(), "replaced");
        // "first" stands at index 0 of the model, so property i is at i + 1. This holds as long as
        // nothing has been erased, so the replacing has to come before the removing loop.
        model[static_cast<size_t>(i) + 1].second = "replaced";
    }
    // Takes properties 1, 11, 21, 31, 41 and 51. Some were replaced just before: property21 goes
    // from "21" to "replaced", is removed, and comes back at the end as "-21".
    for (int i = 1; i < 60; i += 10) {
        const std::string name = "property" + std::to_string(i);
        dmrIntlStringToStringMapRem(event->props, name.c_str());
        std::erase_if(model, [&](const auto& e) { return e.first == name; });
        DmrSetEventPropInt(event, name.c_str(), -i);
        model.emplace_back(name, std::to_string(-i));
    }
    std::vector<std::pair<std::string, std::string>> got;
    // Reads the keys and values in the nodes without copying them out of the map, so there is
    // nothing to free.
    for (DmrStringToStringMapNode* n = dmrIntlStringToStringMapIterator(event->props); n != nullptr; n = n->next)
        got.emplace_back(n->key, n->value != nullptr ? n->value : "(null)");
    EXPECT_EQ(got, model);
    EXPECT_EQ(prop(event, "property7"), longValue);
    EXPECT_EQ(prop(event, "property30"), "replaced");
    EXPECT_EQ(prop(event, "property21"), "-21");
    freeEvent(event);
}

// The text bound for the message id is handed to the next bind of the same
// event, unless the message changed in between.
TEST_F(CoreEvent, KeptBindIsOnlyForTheSameMessage) {
    DmrEvent* event = makeEvent(4000, nullptr, 0, "n=%1$d", DMR_PARM_INT, 1, 0);
    ASSERT_NE(event, nullptr);
    // Binding has to happen under the API lock, which the wrapper takes. The first argument is the
    // value to return if the lock cannot be had.
    char* first = dmrWithAPILock<char*>(nullptr, [&] { return DmrBindEventMsg(event, dmrIntlBindI18Msg); });
    ASSERT_STREQ(first, "n=1");
    // From here the event owns the text, so the test does not free it.
    dmrKeepBoundEventMsg(event, dmrIntlBindI18Msg, first);
    EXPECT_EQ(bindEvent(event), "n=1");
    // "stale" is a text that no bind could produce. If a kept text were used after the message or
    // the bind function changed, it would show in the result.
    dmrKeepBoundEventMsg(event, dmrIntlBindI18Msg, KubStringDup("stale"));
    DmrAddI18MsgParmInt(event->message, 2);
    // The format prints the first parameter alone, so the result is the same as before. The kept
    // text still has to be dropped, because the message is no longer the one it was bound for.
    EXPECT_EQ(bindEvent(event), "n=1") << "a parameter added";
    dmrKeepBoundEventMsg(event, dmrIntlBindI18Msg, KubStringDup("stale"));
    DmrSetI18MsgTxt(event->message, "m=%2$d");
    EXPECT_EQ(bindEvent(event), "m=2") << "another text";
    dmrKeepBoundEventMsg(event, dmrIntlBindI18Msg, KubStringDup("stale"));
    // The message is unchanged this time. A text kept for one bind function must not be given out
    // for another, even though both would bind to the same words.
    EXPECT_EQ(takeText(dmrWithAPILock<char*>(nullptr, [&] { return DmrBindEventMsg(event, otherBind); })),
              "m=2")
        << "another bind function";
    dmrKeepBoundEventMsg(event, dmrIntlBindI18Msg, KubStringDup("stale"));
    freeEvent(event);  // gives the kept text up
    event = makeEvent(4000, nullptr, 0, "plain", 0);
    EXPECT_EQ(bindEvent(event), "plain");
    freeEvent(event);
}

// A list of n integer entries and a 0, built as one call with a fixed tail.
DmrEvent* eventWithEntries(int n) {
    // Tags and values as int pairs; the extra slots beyond n hold 0 and are never read.
    int v[140] = {};
    // Entry i takes two slots, the tag at 2i and the value at 2i + 1. With 62 entries the last
    // value is in v[123], and the 0 in v[124] ends the list.
    for (int i = 0; i < n; ++i) {
        v[2 * i] = DMR_PARM_INT;
        v[2 * i + 1] = i;
    }
// Spreads eight array slots as separate arguments. The 17 uses below pass v[0] to v[135], room for
// 68 entries, which is more than the tests ask for.
#define V8(b) v[b], v[b + 1], v[b + 2], v[b + 3], v[b + 4], v[b + 5], v[b + 6], v[b + 7]
    return makeEvent(4000, nullptr, 0, "x", V8(0), V8(8), V8(16), V8(24), V8(32), V8(40), V8(48), V8(56), V8(64),
                     V8(72), V8(80), V8(88), V8(96), V8(104), V8(112), V8(120), V8(128), 0);
#undef V8
}

TEST_F(CoreEvent, ListLengthLimit) {
    // The recorder has to be in place before the events are built, because the warnings are given
    // while a list is read.
    recordErrors();
    DmrEvent* event = eventWithEntries(62);
    EXPECT_EQ(parmCount(event), 62);
    EXPECT_TRUE(recorder().texts.empty());
    freeEvent(event);

    // With one entry more the reading stops after 63 entries, before it reaches the closing 0, and
    // warns. The 63 parameters already read are kept. So 62 entries are the most that pass without
    // a warning.
    event = eventWithEntries(63);
    EXPECT_EQ(parmCount(event), 63);
    ASSERT_EQ(recorder().texts.size(), 1u);
    EXPECT_EQ(recorder().texts[0], "DMRBC0070W The logging method parameter list did not end with a NULL.");
    EXPECT_EQ(recorder().levels[0], 6000);
    freeEvent(event);
}

TEST_F(CoreEvent, UnknownTagEndsTheList) {
    recordErrors();
    // 508 stands where a tag is due and is not one. The reading cannot know how large its value
    // would be, so it stops there: the parameter before it is kept and the 2 after it is not read.
    DmrEvent* event = makeEvent(4000, nullptr, 0, "x", DMR_PARM_INT, 1, 508, DMR_PARM_INT, 2, 0);
    EXPECT_EQ(parmCount(event), 1);
    ASSERT_EQ(recorder().texts.size(), 1u);
    EXPECT_EQ(recorder().texts[0], "DMRBC0071W The logging method's parameter list is missing type markers.");
    freeEvent(event);
}

TEST_F(CoreEvent, BindingFallsBackToTheRawText) {
    // Too few parameters: the raw text, placeholders included.
    DmrEvent* event = makeEvent(6000, "dmrmsg", 61, DMR_TXT_WRONG_CLASS, DMR_PARM_STRING, "a", DMR_PARM_STRING, "b", 0);
    EXPECT_EQ(bindEvent(event), DMR_TXT_WRONG_CLASS);
    freeEvent(event);
    // A catalogue that does not exist: the default text, formatted.
    event = makeEvent(6000, "no_such_catalogue", 3, "value %1$s", DMR_PARM_STRING, "v", 0);
    EXPECT_EQ(bindEvent(event), "value v");
    freeEvent(event);
    // A string conversion fed a number fails cleanly.
    event = makeEvent(6000, nullptr, 0, "%1$s", DMR_PARM_INT, 5, 0);
    EXPECT_EQ(bindEvent(event), "%1$s");
    freeEvent(event);
}

TEST_F(CoreEvent, AprintfTellsEmptyFromFailure) {
    DmrParmList* parms = DmrAllocParmList();
    // An empty result is an allocated empty string, and NULL is kept for failure. Callers have to
    // test for NULL rather than for length, and free the empty string too.
    char* empty = DmrAprintf("", parms);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    KubMemoryFree(empty);
    DmrParm parm{};
    parm.type = DMR_PARM_STRING;
    // The cast is needed because the field is not const. The list stores a copy of the record, so
    // the literal is neither changed nor freed.
    parm.value.s = const_cast<char*>("");
    DmrParmListAppend(parms, &parm);
    char* emptyString = DmrAprintf("%1$s", parms);
    ASSERT_NE(emptyString, nullptr);
    EXPECT_STREQ(emptyString, "");
    KubMemoryFree(emptyString);
    EXPECT_EQ(DmrAprintf("%2$s", parms), nullptr);  // missing parameter
    EXPECT_EQ(DmrAprintf("%", parms), nullptr);     // parse error
    EXPECT_EQ(DmrAprintf(nullptr, parms), nullptr);
    DmrFreeParmList(parms);
}

TEST_F(CoreEvent, ParametersCompareCopyAndPrint) {
    DmrParm a{}, b{};
    // Comparing returns 1 for equal, and two NULL parameters count as equal while one NULL does
    // not equal a record.
    EXPECT_EQ(DmrCmpParms(nullptr, nullptr), 1);
    EXPECT_EQ(DmrCmpParms(&a, nullptr), 0);
    a.type = DMR_PARM_INT;
    a.value.i = 7;
    b.type = DMR_PARM_LONG;
    b.value.l = 7;
    // Both hold 7, but one is an int and the other a long, and different types are never equal.
    EXPECT_EQ(DmrCmpParms(&a, &b), 0);
    b.type = DMR_PARM_INT;
    b.value.i = 7;
    EXPECT_EQ(DmrCmpParms(&a, &b), 1);
    DmrParm s{};
    s.type = DMR_PARM_STRING;
    s.value.s = const_cast<char*>("abc");
    DmrParm* copy = DmrCopyParm(&s);
    // The copy has its own text, so it can be freed without touching the literal behind the
    // original.
    EXPECT_NE(copy->value.s, s.value.s);
    EXPECT_EQ(DmrCmpParms(copy, &s), 1);
    EXPECT_EQ(coretest::takeText(dmrParmToUTF8Str(nullptr, copy)), "abc");
    DmrFreeParm(copy);
    DmrParm flag{};
    flag.type = DMR_PARM_BOOL;
    flag.value.c = 'A';
    // A boolean parameter keeps its value as a char and is printed as that char, unlike a boolean
    // event property, which is stored as "true".
    EXPECT_EQ(coretest::takeText(dmrParmToLocalStr(nullptr, &flag)), "A");  // printed as a character code
    DmrParm bad{};
    bad.type = 99;
    EXPECT_EQ(dmrParmToUTF8Str(nullptr, &bad), nullptr);
}

TEST_F(CoreEvent, StrACatJoinsPresentTexts) {
    const char* three[] = {"a", nullptr, "c"};
    // A NULL entry is left out together with its separator: "a/c" and not "a//c". If all are NULL
    // the result is an empty text, and without a separator the texts are joined directly.
    EXPECT_EQ(coretest::takeText(DmrStrACat(3, three, "/")), "a/c");
    const char* none[] = {nullptr, nullptr};
    EXPECT_EQ(coretest::takeText(DmrStrACat(2, none, "/")), "");
    EXPECT_EQ(coretest::takeText(DmrStrACat(3, three, nullptr)), "ac");
}

TEST_F(CoreEvent, PrintUTF8AsLocalCutsAt4095Bytes) {
    const std::string longText(5000, 'x');
    // The capture has to begin before the print. Of the 5000 characters 4095 come out, and the
    // rest is dropped without a mark or a line end.
    testing::internal::CaptureStderr();
    dmrI18PrintUTF8AsLocal(stderr, longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(4095, 'x'));
}

TEST_F(CoreEvent, MessagesCopyDeepAndBind) {
    DmrI18Msg* msg = DmrAllocI18Msg(nullptr, 1, 2, "%1$s=%2$d");
    DmrAddI18MsgParmString(msg, "n");
    DmrAddI18MsgParmInt(msg, 3);
    DmrI18Msg* copy = DmrCopyI18Msg(msg);
    // The original is freed before the copy is bound, so the copy must own its text and its
    // parameters.
    DmrFreeI18Msg(msg);
    EXPECT_EQ(coretest::takeText(DmrBindI18Msg(copy)), "n=3");
    // A new text keeps the parameters already added. The numbers in the format choose them, so the
    // same two print in the opposite order.
    DmrSetI18MsgTxt(copy, "%2$d:%1$s");
    EXPECT_EQ(coretest::takeText(DmrBindI18Msg(copy)), "3:n");
    DmrFreeI18Msg(copy);
    EXPECT_EQ(DmrBindI18Msg(nullptr), nullptr);
}

}  // namespace

#include "dmrargs.h"

namespace {

// Types without a tag do not compile.
static_assert(!dmrargs::Taggable<long>);
static_assert(!dmrargs::Taggable<unsigned>);
static_assert(!dmrargs::Taggable<const void*>);
static_assert(dmrargs::Taggable<DmrNamed<double>>);
// A literal such as "abc" has the type of an array of four chars, the closing zero included, so
// arrays must be accepted as well as pointers.
static_assert(dmrargs::Taggable<char[4]>);

TEST_F(CoreEvent, TemplateFrontEndWritesTheSameList) {
    DmrObject* logger = recordingLogger("front");
    // With the level at ALL the debug call below passes the logger too.
    DmrSetObjProp(logger, "level", "ALL");
    DmrLogInfo(logger, nullptr, 0, 0, "%1$s %2$d %3$ld %4$c %5$.2f %6$d", DMR_PARM_STRING, "s", DMR_PARM_INT, 2,
               DMR_PARM_LONG, 3, DMR_PARM_CHAR, 'c', DMR_PARM_DOUBLE, 0.5, DMR_PARM_BOOL, 1, DMR_PARM_NAMED, "p",
               DMR_PARM_STRING, "v", 0);
    // The same record as above, with the tags taken from the argument types: true goes in as a
    // boolean and prints as 1, and DmrNamed becomes a property that uses up no position in the
    // format. A 32-bit long has to be spelled DmrLong32, as a plain long has no tag.
    dmrLogInfo(logger, nullptr, 0, 0, "%1$s %2$d %3$ld %4$c %5$.2f %6$d", "s", 2, DmrLong32{3}, 'c', 0.5, true,
               DmrNamed{"p", "v"});
    // The level at the end is not a parameter of the text. It replaces the level of the call, so
    // this record arrives with 7000.
    dmrLogDebugMax(logger, "f.cpp", "fn", 7, "level %1$.1f", 2.5f, DMR_LEVEL_FATAL);
    EXPECT_EQ(recorder().texts, (std::vector<std::string>{"s 2 3 c 0.50 1", "s 2 3 c 0.50 1", "level 2.5"}));
    EXPECT_EQ(recorder().levels, (std::vector<int>{4000, 4000, 7000}));
    // OFF stops even an error, so the recorder still holds the three texts from before.
    DmrSetObjProp(logger, "level", "OFF");
    dmrLogError(logger, nullptr, 0, 0, "dropped");
    EXPECT_EQ(recorder().texts.size(), 3u);
    DmrReleaseObject(logger);
}

}  // namespace
