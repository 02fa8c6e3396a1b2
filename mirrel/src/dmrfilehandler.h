// The file handler's variables and its file layer: log file names, opening
// with the size test, rotation, writing and closing. The file handler class
// and the multi-process file handler share these; the class functions
// (DmrFileHandlerF...) are declared with the other handler classes.
//
// Log files: dir/base.ext is the active file, dir/base1.ext to
// dir/base<maxFiles-1>.ext the older ones, newest first.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "cxplatform.h"
#include "pov_cs.h"

// What the file layer reports: platform errors, and toolkit messages as
// dmrIntlLogVA takes them (level, key, default text, typed list ended by 0).
using DmrFHPlatformErrFn = void (*)(CxResult result);
using DmrFHLogFn = void (*)(int level, int key, const char* defaultText, ...);
// Header or trailer of the handler's formatter (new UTF-8 text or NULL).
using DmrFHTextFn = char* (*)(void* handler);

constexpr int DMR_FH_MAX_NAME = 255;

// Notices of changes along the open file's path (internal to the file layer).
struct DmrFHWatch;

struct DmrFileHandlerVars {
    CxFile file;
    char isOpen;
    uint64_t size;          // bytes in the active file as last measured
    int64_t maxFileBytes;   // rotation size
    int maxFiles;           // the active file and maxFiles - 1 older ones
    char* path;             // owned: the active file's full path, NULL: none
    char* dir;              // owned
    char* base;             // owned
    char* ext;              // owned, NULL when the name has no extension
    int generation;         // appended to base when not 0
    pov_cs_t* codeSet;      // owned; NULL writes UTF-8 as it is
    int filePermission;
    int dirPermission;
    char appending;
    char semaphoreReady;
    int semaphoreKey;
    int semaphore;          // System V semaphore set id, -1 until opened
    char logInternalErrs;
    // Identity of the open file: another file at the path means it was
    // replaced, and the next open starts on the new one.
    dev_t openDevice;
    ino_t openInode;
    DmrFHPlatformErrFn platformErr;  // may be NULL
    DmrFHLogFn log;                  // may be NULL
    // Owned; while it is set and has nothing to tell, the path still names
    // the open file and is not looked up. NULL: looked up at every event.
    DmrFHWatch* watch;
};

// Key texts of the file handler (catalogue "dmrmsg", set 1).
constexpr int DMR_KEY_FH_NO_NAME = 30;
constexpr const char* DMR_TXT_FH_NO_NAME = "DMRBC0030E A value must be specified for the property '%s' .";
constexpr int DMR_KEY_FH_NAME_LENGTH = 31;
constexpr const char* DMR_TXT_FH_NAME_LENGTH = "DMRBC0031E Property '%1$s' must be %2$d characters or less.";
constexpr int DMR_KEY_FH_BAD_PATH = 32;
constexpr const char* DMR_TXT_FH_BAD_PATH =
    "DMRFH0032E Property '%1$s' must be a valid file path for this platform, but value '%2$s' was given.";
constexpr int DMR_KEY_FH_NO_CODESET = 36;
constexpr const char* DMR_TXT_FH_NO_CODESET =
    "DMRFH0036W Could not load codeset %s. Logged text will be stored in UTF-8 encoding instead.";
constexpr int DMR_KEY_FH_BAD_PERMISSION = 74;
constexpr const char* DMR_TXT_FH_BAD_PERMISSION =
    "DMRMP0074W The value %1s is not a valid file permission mask for file handler %2s. Please specify a "
    "four-digit octal value (with a leading zero).";
constexpr int DMR_KEY_FH_BAD_MAXFILES = 77;
constexpr const char* DMR_TXT_FH_BAD_MAXFILES =
    "DMRFH0077W Property 'maxFiles' will be ignored for file handler %1s, because the value %2d is not "
    "greater than zero.";
constexpr int DMR_KEY_FH_BAD_MAXBYTES = 78;
constexpr const char* DMR_TXT_FH_BAD_MAXBYTES =
    "DMRFH0078W Property 'maxFileBytes' will be ignored for file handler '%1s', because the value %2d is not "
    "greater than zero.";
constexpr int DMR_KEY_FH_MAXBYTES_ONE_FILE = 79;
constexpr const char* DMR_TXT_FH_MAXBYTES_ONE_FILE =
    "DMRFH0079W Property 'maxFileBytes' will be ignored for file handler '%1s', because property 'maxFiles' "
    "is set to 1.";

// Values of a new handler.
constexpr int64_t DMR_FH_DEFAULT_MAX_BYTES = 1048576;
constexpr int64_t DMR_FH_CONFIGURED_MAX_BYTES = 1024;  // a maxFileBytes that cannot be read
constexpr int DMR_FH_DEFAULT_MAX_FILES = 3;
constexpr int DMR_FH_DEFAULT_FILE_MODE = 0744;
constexpr int DMR_FH_DEFAULT_DIR_MODE = 0771;
constexpr int DMR_FH_DEFAULT_SEM_KEY = 31821;
constexpr const char* DMR_FH_DEFAULT_NAME = "default.log";

// The values of a new handler, with "default.log" in the working directory.
void dmrFileHandlerInitVars(DmrFileHandlerVars* vars, DmrFHPlatformErrFn platformErr, DmrFHLogFn log);
// Closes the file without trailer (errors reported) and frees what the vars own.
void dmrFileHandlerDiscardVars(DmrFileHandlerVars* vars);

// Index of the decimal digit that ends the name's base (the character just
// before the extension, or the last one), -1 when that is no digit.
int dmrFHTrailingBaseDigit(const char* name);
// Splits a log file name into dir, base, generation and ext and rebuilds
// path; without a usable name the handler has no path.
void dmrFHGetFileNameParts(const char* name, DmrFileHandlerVars* vars);
// *out becomes the new text dir/base[generation][.ext]; 0 on short memory.
int dmrSetFileNameParts(char** out, const char* dir, const char* base, int generation, const char* ext);
// Copies source into target (DMR_FH_MAX_NAME + 1 bytes) with '\' as '/'.
void dmrGetNativePath(const char* source, char* target);
// The name configured for fileName: a digit that ends its base gets "_"
// after it, so that the base cannot be mistaken for a rotated file. New text.
char* dmrFHConfiguredName(const char* value);

// Removes the oldest file and renames each other one a step older; the
// active file is gone afterwards. Errors other than ENOENT are reported.
void dmrFileHandlerDoRollover(DmrFileHandlerVars* vars);
// Creates the missing directories of dir with dirPermission; a failure is
// reported (key 32, when logInternalErrs) and the caller goes on.
void dmrFileHandlerMakeDirs(DmrFileHandlerVars* vars);
// Opens the active file, rotating first when it has reached maxFileBytes
// (never with maxFiles 1); writes the header into a new or reopened file.
// handler goes to the text functions (which may be NULL).
void dmrFileHandlerOpenFile(DmrFileHandlerVars* vars, DmrFHTextFn header, DmrFHTextFn trailer, void* handler);
// Closes the file, writing the trailer first when trailer is given.
void dmrFileHandlerCloseFile(DmrFileHandlerVars* vars, DmrFHTextFn trailer, void* handler);
// Converts UTF-8 text to the file's code set and writes all of it, then
// measures the file again; 1 when written.
int dmrFileHandlerWriteText(DmrFileHandlerVars* vars, const char* text);
// Reads a permission mask ("%4o"); 1 and *mode on success.
int dmrFHParsePermission(const char* text, int* mode);
