// Date text, labels, escaping and the three record layouts of the
// toolkit's formatters.
#include "dmrformattext.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "kubmemory.h"
#include "kubstring.h"
#include "pov_cs.h"
#include "pov_time.h"

namespace {

// Appends n bytes (the buffer's own rules; n above INT_MAX fails).
int appendBytes(CxStringBuff* buff, const char* bytes, size_t n) {
    // The range test comes before the cast, so a length that does not fit an int is never passed
    // on.
    return n <= static_cast<size_t>(INT_MAX) && cxStringBuffAppendBytes(buff, bytes, static_cast<int>(n));
}

// Builds one text; every append failure makes the result NULL.
class Text {
public:
    Text() = default;
    ~Text() { CxStringBuffDiscard(&buff_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // For the append functions that write to a buffer directly; their results must go through
    // keep, or a failure would be lost.
    CxStringBuff* buff() { return &buff_; }
    Text& add(const char* s) {
        // NULL and "" leave the buffer untouched and do not count as failures.
        if (s != nullptr && *s != '\0') keep(appendBytes(&buff_, s, std::strlen(s)));
        return *this;
    }
    Text& keep(int appended) {
        // Once an append has failed, ok_ stays false whatever later appends return, so callers can
        // chain calls and test only the result of take.
        ok_ = ok_ && appended != 0;
        return *this;
    }
    // The text for the caller ("" when nothing was appended), NULL after a failure.
    char* take() {
        if (!ok_) return nullptr;
        // Without any append there is no storage to hand over, but the caller still gets a text of
        // its own to free.
        if (buff_.data == nullptr) return KubStringDup("");
        return CxStringBuffTakeStr(&buff_);
    }

private:
    CxStringBuff buff_{};
    bool ok_ = true;
};

// Length of the well-formed UTF-8 character at s that XML 1.0 allows, 0
// when the bytes there are no such character.
int xmlCharLength(const unsigned char* s) {
    const unsigned char b = s[0];
    // Of the control characters below 0x20, XML 1.0 allows only tab, line feed and carriage
    // return.
    if (b < 0x80) return (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ? 1 : 0;
    int len;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
    // characters; those above 0xF4 would lead past U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        // The terminating zero is no continuation byte, so a sequence cut off at the end of the
        // text stops here and nothing behind the text is read.
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 over 0x82 to 0x20AC.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to
    // 0, which is below 0x800, and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF) return 0;
    // Surrogates and the two noncharacters U+FFFE and U+FFFF have valid bit patterns but are not
    // XML characters.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return len;
}

// Walks text character by character; a byte that starts no allowed
// character becomes '?'. each(buff, char, length) appends one character.
template <class Each>
int appendXMLChars(CxStringBuff* buff, const char* text, Each each) {
    if (text == nullptr) return 1;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != '\0') {
        const int len = xmlCharLength(s);
        if (len == 0) {
            if (!CxStringBuffAppendChar(buff, '?')) return 0;
            ++s;
            continue;
        }
        if (!each(buff, s, len)) return 0;
        s += len;
    }
    return 1;
}

// Returns NULL for a character that is written as it is. The attribute flag adds the two
// characters that matter only inside a quoted value.
const char* entityOf(unsigned char c, char attribute) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        // Escaped in element content as well, because an XML parser turns a bare carriage return
        // into a line feed.
        case '\r':
            return "&#13;";
        // A parser replaces a raw line feed or tab in an attribute value with a space; the
        // character reference keeps it. In element content both stay as they are.
        case '\n':
            return attribute ? "&#10;" : nullptr;
        case '\t':
            return attribute ? "&#9;" : nullptr;
        default:
            return nullptr;
    }
}

// Appends an element " <name>value</name>\n" with the value escaped.
void element(Text& t, const char* name, const char* value) {
    // The name goes out unescaped, so it must already be a valid element name; only the value is
    // escaped.
    t.add(" <").add(name).add(">");
    t.keep(dmrXMLAppendEscaped(t.buff(), value, 0));
    t.add("</").add(name).add(">\n");
}

// Writes the value alone; the surrounding quotes are the caller's part.
void attribute(Text& t, const char* value) { t.keep(dmrXMLAppendEscaped(t.buff(), value, 1)); }

void decimal(Text& t, int64_t value) { t.keep(CxStringBuffAppendInt64(t.buff(), value)); }

void field(Text& t, const char* value, const char* forbidden) {
    t.keep(dmrAppendLineField(t.buff(), value, forbidden));
}

}  // namespace

// The text returned belongs to the property map and must not be freed. NULL stands for a missing
// record, map or key, and also for a key whose value is NULL.
const char* dmrFmtProp(const DmrFmtRecord* record, const char* name) {
    if (record == nullptr || record->props == nullptr) return nullptr;
    DmrStringToStringMapNode* node = dmrIntlStringToStringMapGetNode(record->props, name);
    return node != nullptr ? node->value : nullptr;
}

namespace {

// The built-in date layout written digit by digit, as strftime and printf
// would write it for a four-digit year and an offset below 100 hours; false
// for any other time, which takes those functions.
bool builtInDate(const struct tm& local, int millis, bool negative, long offset, char* out) {
    // Widened to long before the addition, so an extreme tm_year cannot overflow an int.
    const long year = long{local.tm_year} + 1900;
    const long hours = offset / 3600;
    if (year < 1000 || year > 9999 || hours > 99) return false;
    // Writes exactly two digits and so needs a value from 0 to 99; the range test above ensures
    // this for the year halves and the hours.
    const auto two = [](char* at, long value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, local.tm_mon + 1);
    out[7] = '-';
    two(out + 8, local.tm_mday);
    out[10] = ' ';
    two(out + 11, local.tm_hour);
    out[13] = ':';
    two(out + 14, local.tm_min);
    out[16] = ':';
    two(out + 17, local.tm_sec);
    out[19] = '.';
    // Three digits with leading zeros: 7 ms gives '0' and then "07".
    out[20] = static_cast<char>('0' + millis / 100);
    two(out + 21, millis % 100);
    out[23] = negative ? '-' : '+';
    // The offset arrives without its sign. 19800 seconds gives 5 hours and 330 % 60 = 30 minutes,
    // written as "+05:30".
    two(out + 24, hours);
    out[26] = ':';
    two(out + 27, (offset / 60) % 60);
    // The layout takes 29 characters and the terminator, so out must hold at least 30 bytes.
    out[29] = '\0';
    return true;
}

}  // namespace

// Seconds are taken by floor division, so a time before 1970 still has
// milliseconds 000-999. The offset is the zone's real offset at that moment
// (tm_gmtoff), which is right for half-hour zones and for zones whose
// daylight saving moves the clock back or by half an hour.
char* dmrFormatDateText(const char* dateTimeFormat, int64_t ms) {
    int64_t seconds = ms / 1000;
    int64_t millis = ms % 1000;
    // For ms = -1 the division gives 0 and the remainder -1; after the correction it is second -1
    // with 999 ms, the last millisecond before 1970.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t when = static_cast<time_t>(seconds);
    // Events come many to the second: the zone's rules are applied once a
    // second per thread, and again after a tzset that changed the zone.
    thread_local struct {
        bool known = false;
        time_t when = 0;
        const char* names[2] = {nullptr, nullptr};
        long west = 0;
        struct tm local {};
    } last;
    if (!last.known || last.when != when || last.names[0] != tzname[0] || last.names[1] != tzname[1] ||
        last.west != timezone) {
        // Cleared before the conversion and set again only after it, so a failed localtime_r does
        // not leave a half-filled entry that the next call would take as valid.
        last.known = false;
        if (localtime_r(&when, &last.local) == nullptr) return nullptr;
        last.when = when;
        last.names[0] = tzname[0];
        last.names[1] = tzname[1];
        last.west = timezone;
        last.known = true;
    }
    const struct tm local = last.local;
    // A configured format gives the whole text: neither milliseconds nor the offset are added to
    // it.
    if (dateTimeFormat != nullptr) {
        char native[128];
        const int n = pov_strftime(nullptr, nullptr, native, sizeof native, dateTimeFormat, &local);
        char utf8[129];
        // The limit of 128 keeps the last byte of utf8 free for the terminator. When formatting or
        // conversion yields nothing, the result is an empty text and not NULL.
        const int got = n > 0 ? pov_to_utf8(nullptr, native, n, utf8, 128) : 0;
        utf8[got > 0 ? got : 0] = '\0';
        return KubStringDup(utf8);
    }
    char date[64];
    const long offset = local.tm_gmtoff;
    // The sign is written separately, so hours and minutes are both taken from a positive number:
    // -12600 becomes 12600 and is written "-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    if (!builtInDate(local, static_cast<int>(millis), offset < 0, magnitude, date)) {
        const size_t n = strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
        // Written directly behind the n characters of the date, within the space that is left. It
        // has the same form as the digits builtInDate writes.
        snprintf(date + n, sizeof date - n, ".%03d%c%02ld:%02ld", static_cast<int>(millis), offset < 0 ? '-' : '+',
                 magnitude / 3600, (magnitude / 60) % 60);
    }
    return KubStringDup(date);
}

namespace {

// The level's label in a trace line (five characters) and in an XML record.
struct LevelNames {
    int level;
    const char* traceLabel;
    const char* xmlName;
};

// Trace labels are padded to five characters to keep the columns behind them aligned. Levels 6000
// and 7000 share one name.
constexpr LevelNames kLevelNames[] = {
    {1000, " MAX ", "MAX"},  {2000, " MID ", "MID"}, {3000, " MIN ", "MIN"},   {4000, "INFO ", "INFO"},
    {5000, "WARN ", "WARN"}, {6000, "ERROR", "ERROR"}, {7000, "ERROR", "ERROR"},
};
constexpr LevelNames kOtherLevel = {0, "OTHER", "OTHER"};

const LevelNames& namesOf(int level) {
    for (const LevelNames& row : kLevelNames) {
        // Only an exact value matches: 4500 lies between two rows and is reported as OTHER, not
        // rounded to a neighbour.
        if (row.level == level) return row;
    }
    return kOtherLevel;
}

}  // namespace

// The label is constant text that the caller must not free; the same holds for dmrXMLLevelName.
const char* dmrTraceLevelLabel(int level) { return namesOf(level).traceLabel; }

const char* dmrXMLLevelName(int level) { return namesOf(level).xmlName; }

char* dmrPDXMLGetMessageID(const char* text) {
    const CxRqsIDInfo info = CxParseRqsID(text);
    // The id is a new text that the caller frees; NULL means that no id was found in the text.
    return info.idLength > 0 ? KubStringDup(info.id) : nullptr;
}

// Replaces each forbidden character with one space, so a value cannot break the layout of its
// line. With "|" forbidden, "a||b" becomes "a", two spaces, "b". A NULL text appends nothing and
// succeeds.
int dmrAppendLineField(CxStringBuff* buff, const char* text, const char* forbidden) {
    if (buff == nullptr) return 0;
    if (text == nullptr) return 1;
    for (const char* p = text; *p != '\0';) {
        // The stretch up to the next forbidden character is appended in one piece.
        const size_t run = strcspn(p, forbidden);
        if (run > 0 && !appendBytes(buff, p, run)) return 0;
        p += run;
        if (*p == '\0') break;
        if (!appendBytes(buff, " ", 1)) return 0;
        ++p;
    }
    return 1;
}

int dmrXMLAppendEscaped(CxStringBuff* buff, const char* text, char attribute) {
    if (buff == nullptr) return 0;
    return appendXMLChars(buff, text, [attribute](CxStringBuff* b, const unsigned char* s, int len) {
        // Only single-byte characters can have an entity; the bytes of a longer character are
        // copied unchanged.
        const char* entity = len == 1 ? entityOf(*s, attribute) : nullptr;
        if (entity != nullptr) return CxStringBuffAppendStr(b, entity);
        return CxStringBuffAppendStrN(b, reinterpret_cast<const char*>(s), len);
    });
}

int dmrXMLAppendCData(CxStringBuff* buff, const char* text) {
    // A NULL text still produces an empty section, since the walk over the characters then
    // succeeds without appending.
    if (buff == nullptr || !CxStringBuffAppendStr(buff, "<![CDATA[")) return 0;
    const int ok = appendXMLChars(buff, text, [](CxStringBuff* b, const unsigned char* s, int len) {
        // "]]>" would end the section: the '>' goes into a new one.
        if (*s == '>' && b->length >= 2 && b->data[b->length - 1] == ']' && b->data[b->length - 2] == ']') {
            // The two brackets are looked for in the buffer, where they have already been written.
            // The text "a]]>b" comes out as "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser reads
            // back as the original text.
            return CxStringBuffAppendStr(b, "]]><![CDATA[>");
        }
        return CxStringBuffAppendStrN(b, reinterpret_cast<const char*>(s), len);
    });
    return ok && CxStringBuffAppendStr(buff, "]]>");
}

char* dmrBasicLineText(const DmrFmtRecord* record, const char* dateText, const char* separator) {
    if (record == nullptr) return nullptr;
    // The separator is written as given, while the values between the separators have their
    // forbidden characters replaced.
    const char* sep = separator != nullptr ? separator : " ";
    const char* forbidden = DMR_BASIC_LINE_SEPARATORS;
    Text t;
    field(t, dateText, forbidden);
    t.add(sep);
    const auto present = [&](const char* value) {
        if (value == nullptr) return;
        field(t, value, forbidden);
        t.add(sep);
    };
    present(dmrFmtProp(record, DMR_PROP_SRCFILE));
    present(dmrFmtProp(record, DMR_PROP_SRCFUNCTION));
    if (record->hasLine) {
        decimal(t, record->line);
        t.add(sep);
    }
    for (const char* name : {"organization", "product", "component", "client", "server"}) {
        present(dmrFmtProp(record, name));
    }
    // The message comes last and without a separator; when it is NULL the line still gets its line
    // feed.
    field(t, record->text, forbidden);
    t.add("\n");
    return t.take();
}

// Unlike the basic line, this layout keeps every " - " even when a value is absent, so a reader
// can count on the position of each field.
char* dmrTraceLineText(const DmrFmtRecord* record, const char* dateText) {
    if (record == nullptr) return nullptr;
    const char* forbidden = DMR_TRACE_LINE_SEPARATORS;
    Text t;
    // The record starts with the control character 0x1E. The hex escape ends at the bracket
    // because that is no hex digit; a digit or a letter from a to f there would become part of it.
    t.add("\x1e[");
    field(t, dateText, forbidden);
    t.add("] - ").add(dmrTraceLevelLabel(record->level)).add(" - ");
    if (const char* server = dmrFmtProp(record, "server")) {
        // Only the part before the first dot is kept: "node1.local" gives "node1". It is copied
        // because field needs a terminated text.
        const std::string host(server, strcspn(server, "."));
        field(t, host.c_str(), forbidden);
    }
    t.add(" - ");
    if (record->hasProcessId) {
        t.add("p");
        decimal(t, record->processId);
    }
    // The colon appears only between two ids: "p12:t7" with both, "p12" or "t7" with one.
    if (record->hasProcessId && record->hasThreadId) t.add(":");
    if (record->hasThreadId) {
        t.add("t");
        decimal(t, record->threadId);
    }
    t.add(" - ");
    const char* file = dmrFmtProp(record, DMR_PROP_SRCFILE);
    const char* function = dmrFmtProp(record, DMR_PROP_SRCFUNCTION);
    // A NULL file appends nothing here. With all parts present the field reads "a.cpp:run(12)";
    // with only the line it reads "(12)".
    field(t, file, forbidden);
    if (file != nullptr && function != nullptr) t.add(":");
    field(t, function, forbidden);
    if (record->hasLine) {
        t.add("(");
        decimal(t, record->line);
        t.add(")");
    }
    t.add(" - ");
    if (record->messageId != nullptr && *record->messageId != '\0') {
        field(t, record->messageId, forbidden);
    } else {
        // Without an id on the event, one is looked for in the message text. If none is found, id
        // is NULL and the field stays empty.
        char* id = dmrPDXMLGetMessageID(record->text);
        field(t, id, forbidden);
        KubMemoryFree(id);
    }
    t.add(" - ");
    field(t, record->text, forbidden);
    t.add("\n");
    return t.take();
}

// Tells whether a property belongs in LogAttribs. The listed names are left out there, compared
// with case; a property such as "organization" is not among them and is written as a key and
// value.
int dmrPDXMLCheckKey(const char* key) {
    static const char* const kElsewhere[] = {
        "threadId", "correlationId", "client", "dmr_prop_srcfile", "dmr_prop_srcline", "dmr_prop_srcfunction",
        "server",   "serverFormat",  "product", "component",       "productInstance",  "processId",
    };
    if (key == nullptr) return 0;
    for (const char* name : kElsewhere) {
        if (strcmp(key, name) == 0) return 0;
    }
    return 1;
}

int dmrPDXMLEmitProductInfo(CxStringBuff* buff, const DmrFmtRecord* record, const DmrPDXMLFlags* flags,
                            char oneTime) {
    if (buff == nullptr || record == nullptr || flags == nullptr) return 0;
    // Selects one half of the items: with oneTime set those whose single flag is set, otherwise
    // the rest. Both sides are reduced to true or false, so any value other than 0 counts as set.
    const auto wanted = [oneTime](char single) { return (single != 0) == (oneTime != 0); };
    int ok = 1;
    const char* server = dmrFmtProp(record, "server");
    if (server != nullptr && wanted(flags->singleServer)) {
        // The && chain stops at the first failed append. A missing serverFormat gives an empty
        // Format attribute, not a failure.
        ok = ok && CxStringBuffAppendStr(buff, " <Server Format=\"") &&
             dmrXMLAppendEscaped(buff, dmrFmtProp(record, "serverFormat"), 1) && CxStringBuffAppendStr(buff, "\">") &&
             dmrXMLAppendEscaped(buff, server, 0) && CxStringBuffAppendStr(buff, "</Server>\n");
    }
    const struct {
        const char* property;
        const char* element;
        char single;
    } rows[] = {
        {"product", "ProductId", flags->singleProduct},
        {"component", "Component", flags->singleComponent},
        {"productInstance", "ProductInstance", flags->singleProductId},
    };
    for (const auto& row : rows) {
        const char* value = dmrFmtProp(record, row.property);
        // An absent value or one that belongs to the other half is skipped and leaves ok
        // unchanged, so writing nothing at all still returns 1.
        if (value == nullptr || !wanted(row.single)) continue;
        ok = ok && CxStringBuffAppendStr(buff, " <") && CxStringBuffAppendStr(buff, row.element) &&
             CxStringBuffAppendStr(buff, ">") && dmrXMLAppendEscaped(buff, value, 0) &&
             CxStringBuffAppendStr(buff, "</") && CxStringBuffAppendStr(buff, row.element) &&
             CxStringBuffAppendStr(buff, ">\n");
    }
    return ok;
}

int dmrPDXMLEmitLevel(CxStringBuff* buff, int level) { return CxStringBuffAppendStr(buff, dmrXMLLevelName(level)); }

int dmrPDXMLEmitSource(CxStringBuff* buff, const DmrFmtRecord* record) {
    const char* file = dmrFmtProp(record, DMR_PROP_SRCFILE);
    // A missing file name returns 0, the same as a failed append. A caller that passes the result
    // to keep must test for the file first, or the whole record is lost.
    if (buff == nullptr || file == nullptr) return 0;
    const char* function = dmrFmtProp(record, DMR_PROP_SRCFUNCTION);
    // Each piece that follows begins with the quote that closes the value before it, so Method and
    // Line can be left out independently.
    int ok = CxStringBuffAppendStr(buff, " <Source FileName=\"") && dmrXMLAppendEscaped(buff, file, 1);
    if (function != nullptr) {
        ok = ok && CxStringBuffAppendStr(buff, "\" Method=\"") && dmrXMLAppendEscaped(buff, function, 1);
    }
    if (record->hasLine) ok = ok && CxStringBuffAppendStr(buff, "\" Line=\"") && CxStringBuffAppendInt32(buff, record->line);
    return ok && CxStringBuffAppendStr(buff, "\"/>\n");
}

int dmrPDXMLEmitTranslationInfo(CxStringBuff* buff, const DmrFmtRecord* record) {
    // As with the source element, 0 also means that there is nothing to write, so the caller
    // checks hasMessage beforehand.
    if (buff == nullptr || record == nullptr || !record->hasMessage) return 0;
    int ok = CxStringBuffAppendStr(buff, " <TranslationInfo Type=\"XPG4\" Catalog=\"") &&
             dmrXMLAppendEscaped(buff, record->catalog, 1) && CxStringBuffAppendStr(buff, "\" MsgKey=\"") &&
             CxStringBuffAppendInt32(buff, record->key) && CxStringBuffAppendStr(buff, "\" SetId=\"") &&
             CxStringBuffAppendInt32(buff, record->set) && CxStringBuffAppendStr(buff, "\">");
    // Parameters keep their order and go into CDATA sections; the loop ends at the first failure.
    for (int i = 0; ok && i < record->parmCount; ++i) {
        ok = CxStringBuffAppendStr(buff, "<Param>") && dmrXMLAppendCData(buff, record->parms[i]) &&
             CxStringBuffAppendStr(buff, "</Param>");
    }
    return ok && CxStringBuffAppendStr(buff, "</TranslationInfo>\n");
}

char* dmrPDXMLRecordText(const DmrFmtRecord* record, DmrPDXMLFlags* flags, const char* dateText) {
    if (record == nullptr || flags == nullptr) return nullptr;
    Text t;
    if (flags->firstRecord) {
        // The one-time items stand before the record's own element and not inside it. Clearing
        // firstRecord keeps them out of later records until the flag is set again.
        t.keep(dmrPDXMLEmitProductInfo(t.buff(), record, flags, 1));
        flags->firstRecord = 0;
    }
    // When both force flags are equal, set or not, the event's own kind decides; when they differ,
    // the one that is set wins.
    const bool asMessage =
        flags->forceAsMessage == flags->forceAsTrace ? record->isMessage != 0 : flags->forceAsMessage != 0;
    if (asMessage) {
        char* fromText = nullptr;
        const char* id = record->messageId;
        // fromText holds only an id made here, so the free below never touches the id that belongs
        // to the event. The order is the event's id, then one found in the text, then "None".
        if (id == nullptr || *id == '\0') id = fromText = dmrPDXMLGetMessageID(record->text);
        if (id == nullptr || *id == '\0') id = "None";
        t.add("<Message Id=\"");
        attribute(t, id);
        KubMemoryFree(fromText);
        // The level -9999 leaves out the Severity attribute; the quote written afterwards then
        // closes Id instead.
        if (record->level != -9999) {
            t.add("\" Severity=\"");
            t.keep(dmrPDXMLEmitLevel(t.buff(), record->level));
        }
        t.add("\">\n");
    } else if (record->level != -9999) {
        t.add("<Trace Level=\"");
        t.keep(dmrPDXMLEmitLevel(t.buff(), record->level));
        t.add("\">\n");
    } else {
        t.add("<Trace>\n");
    }
    t.add(" <Time Millis=\"");
    // The attribute carries the event's time as a plain number, while the element's content is the
    // date text formatted by the caller.
    decimal(t, record->time);
    t.add("\">");
    t.keep(dmrXMLAppendEscaped(t.buff(), dateText, 0));
    t.add("</Time>\n");
    // The other half of the product items: those without a single flag are repeated inside each
    // record.
    t.keep(dmrPDXMLEmitProductInfo(t.buff(), record, flags, 0));
    t.add(" <LogText>");
    t.keep(dmrXMLAppendCData(t.buff(), record->text));
    t.add("</LogText>\n");
    bool attribs = false;
    for (DmrStringToStringMapNode* n = record->props != nullptr ? dmrIntlStringToStringMapIterator(record->props)
                                                                 : nullptr;
         n != nullptr; n = dmrIntlStringToStringMapIterNext(n)) {
        if (!dmrPDXMLCheckKey(n->key)) continue;
        // Opened at the first key that qualifies and closed only if it was opened, so a record
        // without such keys gets no empty LogAttribs element.
        if (!attribs) t.add(" <LogAttribs>");
        attribs = true;
        t.add("<Key>");
        t.keep(dmrXMLAppendEscaped(t.buff(), n->key, 0));
        t.add("</Key><Value>");
        t.keep(dmrXMLAppendEscaped(t.buff(), n->value, 0));
        t.add("</Value>");
    }
    if (attribs) t.add("</LogAttribs>\n");
    if (asMessage) {
        // Tested first because both emit functions return 0 when their data is absent, which keep
        // would take for a failed append.
        if (dmrFmtProp(record, DMR_PROP_SRCFILE) != nullptr) t.keep(dmrPDXMLEmitSource(t.buff(), record));
        if (record->hasMessage) t.keep(dmrPDXMLEmitTranslationInfo(t.buff(), record));
    } else {
        if (dmrFmtProp(record, DMR_PROP_SRCFILE) != nullptr) {
            t.keep(dmrPDXMLEmitSource(t.buff(), record));
        } else {
            // A trace record has a Source element in either case; a message without a file name
            // simply has none.
            t.add(" <Source FileName=\"None\" Method=\"None\"/>\n");
        }
        if (record->hasThreadId) {
            t.add(" <Thread>");
            // Written unsigned, so a thread id stored as a negative number appears as a large
            // positive one: -1 becomes 18446744073709551615. The process id below keeps its sign.
            t.keep(CxStringBuffAppendUInt64(t.buff(), static_cast<uint64_t>(record->threadId)));
            t.add("</Thread>\n");
        }
        if (record->hasProcessId) {
            t.add(" <Process>");
            decimal(t, record->processId);
            t.add("</Process>\n");
        }
    }
    if (const char* correlation = dmrFmtProp(record, "correlationId")) element(t, "CorrelationId", correlation);
    if (const char* client = dmrFmtProp(record, "client")) element(t, "Principal", client);
    // Must follow the same choice as the opening tag, which is why asMessage is determined once
    // and kept for the whole record.
    t.add(asMessage ? "</Message>\n" : "</Trace>\n");
    return t.take();
}
