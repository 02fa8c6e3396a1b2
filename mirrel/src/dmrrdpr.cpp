// The properties-file state machine: one handler per state, one byte at a
// time, fed from a buffered read of the file.
#include <cstring>

#include "dmrpropreader.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Each handler chooses the next state from the class of the byte, so what a character means
// depends on the state that meets it: '=' ends a key, is refused at the start of a line and is
// plain text inside a value.
enum ByteClass { kBlank, kLineEnd, kComment, kSeparator, kBackslash, kOther };

ByteClass classOf(unsigned char b) {
    switch (b) {
        case ' ':
        case '\t':
        case '\v':
        case '\f':
            return kBlank;
        case '\n':
        case '\r':
            return kLineEnd;
        case '!':
        case '#':
            return kComment;
        case ':':
        case '=':
            return kSeparator;
        case '\\':
            return kBackslash;
        // Bytes of 128 and above land here too, so multi-byte UTF-8 text passes into keys and
        // values unchanged, one byte at a time.
        default:
            return kOther;
    }
}

// Returns next once the byte is in the buffer; a failed append turns into state 16, which ends the
// read instead of storing a shortened text.
int appendTo(CxStringBuff* buff, unsigned char b, int next) {
    return CxStringBuffAppendChar(buff, static_cast<char>(b)) ? next : DMR_RDPR_ERROR;
}

int toKey(DmrRdpr* r, unsigned char b) { return appendTo(&r->key, b, DMR_RDPR_KEY_CHARS); }
int toValue(DmrRdpr* r, unsigned char b) { return appendTo(&r->value, b, DMR_RDPR_VAL_CHARS); }
// A pair that cannot be stored stops the whole read, not just its line; pairs stored before it
// stay where they are.
int emit(DmrRdpr* r) { return dmrRdprEmitCfg(r) ? DMR_RDPR_START_LINE : DMR_RDPR_ERROR; }

// States 1 and 2 share their row; state 1 first forgets the previous pair.
int startLineRow(DmrRdpr* r, unsigned char b) {
    switch (classOf(b)) {
        case kBlank:
            return DMR_RDPR_START_LINE_BLANKS;
        case kLineEnd:
            return DMR_RDPR_START_LINE;
        case kComment:
            return DMR_RDPR_COMMENT_LINE;
        case kSeparator:
            // A separator here would mean an empty key.
            return DMR_RDPR_ERROR;
        default:
            return toKey(r, b);
    }
}

int dmrRdprDoStartLineState(DmrRdpr* r, unsigned char b) {
    CxStringBuffRestart(&r->key);
    CxStringBuffRestart(&r->value);
    return startLineRow(r, b);
}

int dmrRdprDoStartLineBlanksState(DmrRdpr* r, unsigned char b) { return startLineRow(r, b); }

// A backslash has no effect here, so a comment cannot be continued onto the next line.
int dmrRdprDoCommentLineState(DmrRdpr*, unsigned char b) {
    return classOf(b) == kLineEnd ? DMR_RDPR_START_LINE : DMR_RDPR_COMMENT_LINE;
}

int dmrRdprDoKeyCharsState(DmrRdpr* r, unsigned char b) {
    switch (classOf(b)) {
        case kBlank:
            return DMR_RDPR_KEY_END_BLANKS_FIRST;
        case kLineEnd:
            // A key needs a separator or a blank before its line ends: "a.b=" stores an empty
            // value, but "a.b" followed by a line end is an error.
            return DMR_RDPR_ERROR;
        case kSeparator:
            return DMR_RDPR_KEY_END_BLANKS_FINAL;
        case kBackslash:
            return DMR_RDPR_KEY_CHAR_ESCAPE;
        default:
            return toKey(r, b);
    }
}

// Only blanks, separators and backslashes may be escaped in a key.
int dmrRdprDoKeyCharEscapeState(DmrRdpr* r, unsigned char b) {
    switch (classOf(b)) {
        case kBlank:
        case kSeparator:
        case kBackslash:
            return toKey(r, b);
        default:
            return DMR_RDPR_ERROR;
    }
}

// Blanks after a key may be the separator themselves or only lead up to one, so "a.b c", "a.b=c"
// and "a.b = c" all give the value "c". Only one separator is consumed: in "a.b = =c" the value is
// "=c".
int dmrRdprDoKeyEndBlanksFirstState(DmrRdpr* r, unsigned char b) {
    switch (classOf(b)) {
        case kBlank:
            return DMR_RDPR_KEY_END_BLANKS_FIRST;
        case kLineEnd:
            return DMR_RDPR_ERROR;
        case kSeparator:
            return DMR_RDPR_KEY_END_BLANKS_FINAL;
        case kBackslash:
            return DMR_RDPR_VAL_ESCAPE;
        default:
            return toValue(r, b);
    }
}

// States 7, 8 and 10 differ only in what a blank does.
int valueRow(DmrRdpr* r, unsigned char b, int onBlank) {
    switch (classOf(b)) {
        case kBlank:
            // In state 8 the blank belongs to the value, trailing blanks included. In states 7 and
            // 10 it is skipped and the state stays the same, which removes blanks after the
            // separator and the indentation of a continuation line.
            return onBlank == DMR_RDPR_VAL_CHARS ? toValue(r, b) : onBlank;
        case kLineEnd:
            return emit(r);
        case kBackslash:
            return DMR_RDPR_VAL_ESCAPE;
        // Separators and comment characters are ordinary text by now: "a.b=x=1#2" gives "x=1#2".
        default:
            return toValue(r, b);
    }
}

int dmrRdprDoKeyEndBlanksFinalState(DmrRdpr* r, unsigned char b) {
    return valueRow(r, b, DMR_RDPR_KEY_END_BLANKS_FINAL);
}
int dmrRdprDoValCharsState(DmrRdpr* r, unsigned char b) { return valueRow(r, b, DMR_RDPR_VAL_CHARS); }
int dmrRdprDoMultiLineValState(DmrRdpr* r, unsigned char b) { return valueRow(r, b, DMR_RDPR_MULTI_LINE_VAL); }

int dmrRdprDoValEscapeState(DmrRdpr* r, unsigned char b) {
    switch (classOf(b)) {
        case kBlank:
        case kBackslash:
            return toValue(r, b);
        case kLineEnd:
            // Neither the backslash nor the line end enters the value, so the text of both lines
            // is joined directly.
            return DMR_RDPR_MULTI_LINE_VAL;
        default:
            break;
    }
    if (b == '"' || b == '\'') return toValue(r, b);
    // Only this letter, in either case, starts a code point. Other letters are refused rather than
    // taken as control characters, so a value like C:\temp fails at the 't' unless its backslash
    // is doubled.
    if (b == 'u' || b == 'U') return DMR_RDPR_UU0;
    if (r->badEscape != nullptr) r->badEscape(r->key.data != nullptr ? r->key.data : "");
    return DMR_RDPR_ERROR;
}

// The four digits of \uXXXX, most significant first; each escape starts at 0.
int hexDigit(DmrRdpr* r, unsigned char b, int weight, int next) {
    const int digit = dmrRdprHexConv(b);
    if (digit < 0) return DMR_RDPR_ERROR;
    if (weight == 4096) r->unicode = 0;
    r->unicode += digit * weight;
    return next;
}

int dmrRdprDoUU0State(DmrRdpr* r, unsigned char b) { return hexDigit(r, b, 4096, DMR_RDPR_UU1); }
int dmrRdprDoUU1State(DmrRdpr* r, unsigned char b) { return hexDigit(r, b, 256, DMR_RDPR_UU2); }
int dmrRdprDoUU2State(DmrRdpr* r, unsigned char b) { return hexDigit(r, b, 16, DMR_RDPR_UU3); }

// The escape is a UTF-16 unit: a surrogate pair written as two escapes
// becomes one four-byte UTF-8 character.
int dmrRdprDoUU3State(DmrRdpr* r, unsigned char b) {
    if (hexDigit(r, b, 1, DMR_RDPR_VAL_CHARS) == DMR_RDPR_ERROR) return DMR_RDPR_ERROR;
    return CxStringBuffAppendUCS2Char(&r->value, static_cast<pov_wchar_t>(r->unicode)) ? DMR_RDPR_VAL_CHARS
                                                                                       : DMR_RDPR_ERROR;
}

}  // namespace

// Indexed by the state number, so the order must follow DmrRdprState. Slots 0, 15 and 16 are empty
// because no byte is handled there.
const DmrRdprStateHandler dmrRdprSTATE_HANDLER_FUNCS[17] = {
    nullptr,
    dmrRdprDoStartLineState,
    dmrRdprDoStartLineBlanksState,
    dmrRdprDoCommentLineState,
    dmrRdprDoKeyCharsState,
    dmrRdprDoKeyCharEscapeState,
    dmrRdprDoKeyEndBlanksFirstState,
    dmrRdprDoKeyEndBlanksFinalState,
    dmrRdprDoValCharsState,
    dmrRdprDoValEscapeState,
    dmrRdprDoMultiLineValState,
    dmrRdprDoUU0State,
    dmrRdprDoUU1State,
    dmrRdprDoUU2State,
    dmrRdprDoUU3State,
    nullptr,
    nullptr,
};

int dmrRdprHexConv(int byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// Overwrites the whole struct without freeing anything, so a reader that was already used must go
// through dmrRdprDiscard first.
void dmrRdprInit(DmrRdpr* rdpr, CxPropList* list, DmrRdprStoreCfg storeCfg, DmrRdprBadEscape badEscape) {
    *rdpr = DmrRdpr{};
    rdpr->propList = list;
    rdpr->state = DMR_RDPR_START_LINE;
    rdpr->storeCfg = storeCfg;
    rdpr->badEscape = badEscape;
}

// Frees just the two text buffers; the property list stays with the caller.
void dmrRdprDiscard(DmrRdpr* rdpr) {
    CxStringBuffDiscard(&rdpr->key);
    CxStringBuffDiscard(&rdpr->value);
}

// The pair is forgotten once stored, so that the end of the input cannot
// store it a second time.
char dmrRdprEmitCfg(DmrRdpr* rdpr) {
    // A buffer that never received a byte may have no data, and an empty value is legal, so both
    // fall back to "".
    const char* key = rdpr->key.data != nullptr ? rdpr->key.data : "";
    const char* value = rdpr->value.data != nullptr ? rdpr->value.data : "";
    char stored = 0;
    if (rdpr->propList != nullptr) {
        stored = CxPropListPutStr(rdpr->propList, key, value);
    } else {
        const char* dot = KubStringRChr(key, '.');
        // Both sides of the last dot must be non-empty: "a.b.level" splits into "a.b" and "level",
        // while "level", ".level" and "a." are not stored.
        if (dot != nullptr && dot != key && dot[1] != '\0' && rdpr->storeCfg != nullptr) {
            char* object = static_cast<char*>(KubMemoryMalloc(static_cast<size_t>(dot - key) + 1));
            if (object != nullptr) {
                std::memcpy(object, key, static_cast<size_t>(dot - key));
                object[dot - key] = '\0';
                stored = rdpr->storeCfg(object, dot + 1, value);
                KubMemoryFree(object);
            }
        }
    }
    // Must come after the store, since key, value and dot point into these buffers.
    CxStringBuffRestart(&rdpr->key);
    CxStringBuffRestart(&rdpr->value);
    return stored;
}

// A line end right after another is dropped: CR LF is one line end and
// empty lines vanish.
int dmrRdprFeed(DmrRdpr* rdpr, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (rdpr->state == DMR_RDPR_DONE || rdpr->state == DMR_RDPR_ERROR) break;
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool lineEnd = b == '\n' || b == '\r';
        // This applies in every state. With a backslash before CR LF, the CR starts the
        // continuation and the LF is dropped here; otherwise the LF would end the value at once.
        if (lineEnd && rdpr->afterLineEnd) continue;
        rdpr->afterLineEnd = lineEnd ? 1 : 0;
        const DmrRdprStateHandler handler =
            rdpr->state > 0 && rdpr->state < 17 ? dmrRdprSTATE_HANDLER_FUNCS[rdpr->state] : nullptr;
        rdpr->state = handler != nullptr ? handler(rdpr, b) : DMR_RDPR_ERROR;
    }
    return rdpr->state;
}

int dmrRdprFinish(DmrRdpr* rdpr) {
    if (rdpr->state == DMR_RDPR_ERROR || rdpr->state == DMR_RDPR_DONE) return rdpr->state;
    // Covers a last line without a line end, such as "a.b=1" at the very end of the file. After a
    // stored pair or a comment the key is empty and nothing is left to store.
    if (rdpr->key.length > 0) {
        rdpr->state = dmrRdprEmitCfg(rdpr) ? DMR_RDPR_DONE : DMR_RDPR_ERROR;
    } else {
        rdpr->state = DMR_RDPR_DONE;
    }
    return rdpr->state;
}

int dmrRdprReadFile(DmrRdpr* rdpr, CxFile* file, DmrRdprPlatformErr platformErr) {
    char buffer[4096];
    while (rdpr->state != DMR_RDPR_DONE && rdpr->state != DMR_RDPR_ERROR) {
        int64_t got = 0;
        const CxResult r = CxFileRead(file, buffer, sizeof buffer, &got);
        if (!cxSucceeded(r)) {
            if (platformErr != nullptr) platformErr(r);
            rdpr->state = DMR_RDPR_ERROR;
            break;
        }
        if (got == 0) return dmrRdprFinish(rdpr);
        dmrRdprFeed(rdpr, buffer, static_cast<size_t>(got));
    }
    return rdpr->state;
}
