// Reader of the toolkit's properties files: lines of "object.property" keys,
// a ':' or '=' (or blanks) and a value, with '#' and '!' comment lines,
// backslash escapes, \uXXXX code points and continuation lines. The bytes go
// through a state machine one at a time; pairs go into a property list or,
// split at the key's last '.', into the log manager's configurations.
#pragma once

#include <cstddef>

#include "cxplatform.h"
#include "cxstringbuff.h"
#include "dmrproplist.h"

// Reader states, numbered as in dmrRdprSTATE_HANDLER_FUNCS.
enum DmrRdprState {
    DMR_RDPR_START_LINE = 1,
    DMR_RDPR_START_LINE_BLANKS = 2,
    DMR_RDPR_COMMENT_LINE = 3,
    DMR_RDPR_KEY_CHARS = 4,
    DMR_RDPR_KEY_CHAR_ESCAPE = 5,
    DMR_RDPR_KEY_END_BLANKS_FIRST = 6,
    DMR_RDPR_KEY_END_BLANKS_FINAL = 7,
    DMR_RDPR_VAL_CHARS = 8,
    DMR_RDPR_VAL_ESCAPE = 9,
    DMR_RDPR_MULTI_LINE_VAL = 10,
    DMR_RDPR_UU0 = 11,
    DMR_RDPR_UU1 = 12,
    DMR_RDPR_UU2 = 13,
    DMR_RDPR_UU3 = 14,
    DMR_RDPR_DONE = 15,
    DMR_RDPR_ERROR = 16,
};

// Key 52, printed on standard error for a backslash that starts no escape.
constexpr int DMR_KEY_BAD_ESCAPE = 52;
constexpr const char* DMR_TXT_BAD_ESCAPE =
    "DMR0052E The value of property '%s' in the properties file could not be parsed, because it "
    "contains a backslash character that is not part of a valid escape sequence.";

struct DmrRdpr;

// Where a pair goes when no property list is given: object name, property
// name, value; 1 when stored.
using DmrRdprStoreCfg = char (*)(const char* objectName, const char* propertyName, const char* text);
// Told about the key of a value with a bad backslash (message 52).
using DmrRdprBadEscape = void (*)(const char* key);
// Told about a failed platform call (reading the file).
using DmrRdprPlatformErr = void (*)(CxResult result);

// State of one read; lives on the reader's stack (dmrRdprInit, dmrRdprDiscard).
struct DmrRdpr {
    CxStringBuff key;
    CxStringBuff value;
    int unicode;                // the code unit being built from a \u escape
    CxPropList* propList;       // when set, pairs go here
    int state;                  // a DmrRdprState
    char afterLineEnd;          // the previous byte was a line end
    DmrRdprStoreCfg storeCfg;   // used without propList
    DmrRdprBadEscape badEscape; // may be NULL
};

// A reader in state 1 that stores into list, or through storeCfg when list is NULL.
void dmrRdprInit(DmrRdpr* rdpr, CxPropList* list, DmrRdprStoreCfg storeCfg, DmrRdprBadEscape badEscape);
void dmrRdprDiscard(DmrRdpr* rdpr);
// Runs bytes through the machine; stops early in state 15 or 16. The state.
int dmrRdprFeed(DmrRdpr* rdpr, const char* bytes, size_t count);
// End of input: a pending pair is stored. The final state, 15 or 16.
int dmrRdprFinish(DmrRdpr* rdpr);
// Reads an open file to its end through a buffer; a read failure is given to
// platformErr and ends in state 16. The final state.
int dmrRdprReadFile(DmrRdpr* rdpr, CxFile* file, DmrRdprPlatformErr platformErr);
// Stores the pending pair (list, or key split at its last '.'); 1 when stored.
char dmrRdprEmitCfg(DmrRdpr* rdpr);
// Value of a hexadecimal digit, -1 for any other byte.
int dmrRdprHexConv(int byte);
// Handler of one state: the next state for the byte.
using DmrRdprStateHandler = int (*)(DmrRdpr* rdpr, unsigned char byte);
extern const DmrRdprStateHandler dmrRdprSTATE_HANDLER_FUNCS[17];

// Reads the properties file at path into list, or into the log manager when
// list is NULL; 1 when the whole file was read. Runs under the API lock when
// it fills the log manager.
char dmrDoReadProps(const char* path, CxPropList* list);
// The properties file into the log manager; takes no lock of its own.
char DmrLogMgrReadProps(const char* path);
// The properties file into list; 0 for a NULL list.
char CxPropListRead(const char* path, CxPropList* list);
