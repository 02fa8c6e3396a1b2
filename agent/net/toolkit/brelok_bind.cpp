/*
 * Opens the toolkit's shared libraries with dlopen and fills the global pointers with the
 * addresses dlsym finds. Each library is described by a Library record that joins its entry table,
 * global handle, path buffer and messages, so openLibrary and closeLibrary serve all four.
 * loadBrelok builds the paths, loads SSL, km and kjni in that order and reads the version from the
 * kjni text, undoing the loads when a step fails. loadYRM does the same for the crypto library
 * alone. The path buffers, handles and pointers are shared without a lock.
 */
#include "agent/net/toolkit/brelok_bind.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "agent/common/trace/logger.h"

// ensureLoaded stores the handles here and closeLibrary resets them. The public functions that
// load a single library return their handle without storing it.
void* hHvtLibInst = nullptr;
void* hDskLibInst = nullptr;
void* hKjniLibInst = nullptr;
void* hYrmsLibInst = nullptr;

namespace brelok {
// decltype does not evaluate its operand, so naming the global function takes only its type from
// the toolkit header and creates no link dependency on the library.
decltype(&::hvt_environment_open) hvt_environment_open = nullptr;
decltype(&::hvt_environment_init) hvt_environment_init = nullptr;
decltype(&::hvt_environment_close) hvt_environment_close = nullptr;
decltype(&::hvt_secure_soc_open) hvt_secure_soc_open = nullptr;
decltype(&::hvt_secure_soc_init) hvt_secure_soc_init = nullptr;
decltype(&::hvt_secure_soc_close) hvt_secure_soc_close = nullptr;
decltype(&::hvt_secure_soc_read) hvt_secure_soc_read = nullptr;
decltype(&::hvt_secure_soc_write) hvt_secure_soc_write = nullptr;
decltype(&::hvt_attribute_set_buffer) hvt_attribute_set_buffer = nullptr;
decltype(&::hvt_attribute_get_buffer) hvt_attribute_get_buffer = nullptr;
decltype(&::hvt_attribute_set_numeric_value) hvt_attribute_set_numeric_value = nullptr;
decltype(&::hvt_attribute_get_numeric_value) hvt_attribute_get_numeric_value = nullptr;
decltype(&::hvt_attribute_set_enum) hvt_attribute_set_enum = nullptr;
decltype(&::hvt_attribute_get_enum) hvt_attribute_get_enum = nullptr;
decltype(&::hvt_attribute_get_cert_info) hvt_attribute_get_cert_info = nullptr;
decltype(&::hvt_attribute_set_callback) hvt_attribute_set_callback = nullptr;
decltype(&::hvt_strerror) hvt_strerror = nullptr;

decltype(&::HVTKM_Init) HVTKM_Init = nullptr;
decltype(&::HVTKM_RemoveKeyDb) HVTKM_RemoveKeyDb = nullptr;
decltype(&::HVTKM_CreateNewKeyDb) HVTKM_CreateNewKeyDb = nullptr;
decltype(&::HVTKM_OpenKeyDb) HVTKM_OpenKeyDb = nullptr;
decltype(&::HVTKM_Free) HVTKM_Free = nullptr;
decltype(&::HVTKM_StoreCACert) HVTKM_StoreCACert = nullptr;
decltype(&::HVTKM_Base64DecodeFileToBuf) HVTKM_Base64DecodeFileToBuf = nullptr;
decltype(&::HVTKM_ExportCert) HVTKM_ExportCert = nullptr;
decltype(&::HVTKM_DeleteKey) HVTKM_DeleteKey = nullptr;
decltype(&::HVTKM_CloseKeyDb) HVTKM_CloseKeyDb = nullptr;
decltype(&::HVTKM_ExtractCertItem) HVTKM_ExtractCertItem = nullptr;
decltype(&::HVTKM_InitCertItem) HVTKM_InitCertItem = nullptr;
decltype(&::HVTKM_FreeCertItem) HVTKM_FreeCertItem = nullptr;
decltype(&::HVTKM_FreeLabelList) HVTKM_FreeLabelList = nullptr;
decltype(&::HVTKM_GetKeyDbLabelList) HVTKM_GetKeyDbLabelList = nullptr;
decltype(&::HVTKM_StashKeyDbPwd) HVTKM_StashKeyDbPwd = nullptr;
decltype(&::HVTKM_GetKeyItemByLabel) HVTKM_GetKeyItemByLabel = nullptr;
decltype(&::HVTKM_GetKeyItemListByLabel) HVTKM_GetKeyItemListByLabel = nullptr;
decltype(&::HVTKM_FreeKeyItemList) HVTKM_FreeKeyItemList = nullptr;
decltype(&::HVTKM_ImportKeys) HVTKM_ImportKeys = nullptr;
decltype(&::HVTKM_Malloc) HVTKM_Malloc = nullptr;
decltype(&::HVTKM_FreeKeyItem) HVTKM_FreeKeyItem = nullptr;
decltype(&::HVTKM_InsertKeyItem) HVTKM_InsertKeyItem = nullptr;
decltype(&::HVTKM_GetPrivKeyInfoItemFromEPKIItem) HVTKM_GetPrivKeyInfoItemFromEPKIItem = nullptr;
decltype(&::HVTKM_GetEPKIItemFromPrivateKey) HVTKM_GetEPKIItemFromPrivateKey = nullptr;
decltype(&::HVTKM_FreePrivKeyInfoItem) HVTKM_FreePrivKeyInfoItem = nullptr;
decltype(&::HVTKM_FreeEPKIItem) HVTKM_FreeEPKIItem = nullptr;

// Holds the address of the data symbol itself, which is read as the first character of the text.
// The text lies in the mapped kjni library, so it must be copied before that library is unloaded.
const char* hvt_kjni_SCCSInfo = nullptr;
}  // namespace brelok

namespace yrm {
decltype(&::YRM_Cleanup) YRM_ReleaseContext = nullptr;
decltype(&::YRM_EVP_PKEY_size) YRM_EVP_PKEY_size = nullptr;
decltype(&::YRM_EVP_get_digestbyname) YRM_EVP_get_digestbyname = nullptr;
decltype(&::YRM_EVP_MD_CTX_new) YRM_EVP_MD_CTX_new = nullptr;
decltype(&::YRM_EVP_MD_CTX_init) YRM_EVP_MD_CTX_init = nullptr;
decltype(&::YRM_EVP_DigestInit) YRM_EVP_DigestInit = nullptr;
decltype(&::YRM_EVP_DigestInit) YRM_EVP_VerifyInit = nullptr;
decltype(&::YRM_EVP_MD_CTX_free) YRM_EVP_MD_CTX_free = nullptr;
decltype(&::YRM_EVP_DigestUpdate) YRM_EVP_DigestUpdate = nullptr;
decltype(&::YRM_EVP_DigestUpdate) YRM_EVP_VerifyUpdate = nullptr;
decltype(&::YRM_EVP_VerifyFinal) YRM_EVP_VerifyFinal = nullptr;
decltype(&::YRM_EVP_MD_CTX_cleanup) YRM_EVP_MD_CTX_cleanup = nullptr;
decltype(&::YRM_EVP_ENCODE_CTX_new) YRM_EVP_ENCODE_CTX_new = nullptr;
decltype(&::YRM_EVP_ENCODE_CTX_free) YRM_EVP_ENCODE_CTX_free = nullptr;
decltype(&::YRM_EVP_DecodeInit) YRM_EVP_DecodeInit = nullptr;
decltype(&::YRM_EVP_DecodeUpdate) YRM_EVP_DecodeUpdate = nullptr;
decltype(&::YRM_EVP_DecodeFinal) YRM_EVP_DecodeFinal = nullptr;
decltype(&::YRM_EVP_PKEY_new) YRM_EVP_PKEY_new = nullptr;
decltype(&::YRM_d2i_PublicKey) YRM_d2i_PublicKey = nullptr;
decltype(&::YRM_EVP_MD_size) YRM_EVP_MD_size = nullptr;
decltype(&::YRM_EVP_MD_CTX_copy) YRM_EVP_MD_CTX_copy = nullptr;
decltype(&::YRM_EVP_MD_CTX_md) YRM_EVP_MD_CTX_md = nullptr;
decltype(&::YRM_EVP_DigestFinal) YRM_EVP_DigestFinal = nullptr;
decltype(&::YRM_EVP_PKEY_free) YRM_EVP_PKEY_free = nullptr;
decltype(&::YRM_Init) YRM_Init = nullptr;
decltype(&::YRM_SetValue) YRM_SetValue = nullptr;
decltype(&::YRM_Attach) YRM_Attach = nullptr;
decltype(&::YRM_Cleanup) YRM_Cleanup = nullptr;
decltype(&::YRM_SelfTest) YRM_SelfTest = nullptr;
decltype(&::YRM_GetValue) YRM_GetValue = nullptr;
decltype(&::YRM_RAND_seed) YRM_RAND_seed = nullptr;
}  // namespace yrm

namespace {

// One pointer of a library: the symbol it is bound to and how to set and
// read it whatever its type.
struct EntryPoint {
    const char* symbol;
    // Setter and getter are functions because the pointers have different types; each writes or
    // reads its pointer through that pointer's real type.
    void (*set)(void* address);
    const void* (*get)();
};

// The template parameter is a reference to one global pointer, so each pointer gets its own
// function with the plain signature that EntryPoint stores.
template <auto& Pointer>
void setPointer(void* address) {
    // decltype of a reference parameter is a reference type, hence the remove_reference_t. POSIX
    // systems support the cast from a dlsym address to a function pointer. A null address stays
    // null, which clearEntries relies on.
    Pointer = reinterpret_cast<std::remove_reference_t<decltype(Pointer)>>(address);
}

template <auto& Pointer>
const void* getPointer() {
    return reinterpret_cast<const void*>(Pointer);
}

#define ZOR_ENTRY_AS(ns, pointer, symbol) {symbol, &setPointer<ns::pointer>, &getPointer<ns::pointer>}
// Uses the pointer's own name as the symbol to look up, so the two must be spelled alike.
// ZOR_ENTRY_AS is for pointers whose name differs from the exported symbol.
#define ZOR_ENTRY(ns, pointer) ZOR_ENTRY_AS(ns, pointer, #pointer)

// Bound in this order; the first one missing fails its library.
const EntryPoint kSslEntries[] = {
    ZOR_ENTRY(brelok, hvt_environment_open),
    ZOR_ENTRY(brelok, hvt_environment_init),
    ZOR_ENTRY(brelok, hvt_environment_close),
    ZOR_ENTRY(brelok, hvt_secure_soc_open),
    ZOR_ENTRY(brelok, hvt_secure_soc_init),
    ZOR_ENTRY(brelok, hvt_secure_soc_close),
    ZOR_ENTRY(brelok, hvt_secure_soc_read),
    ZOR_ENTRY(brelok, hvt_secure_soc_write),
    ZOR_ENTRY(brelok, hvt_attribute_set_buffer),
    ZOR_ENTRY(brelok, hvt_attribute_get_buffer),
    ZOR_ENTRY(brelok, hvt_attribute_set_numeric_value),
    ZOR_ENTRY(brelok, hvt_attribute_get_numeric_value),
    ZOR_ENTRY(brelok, hvt_attribute_set_enum),
    ZOR_ENTRY(brelok, hvt_attribute_get_enum),
    ZOR_ENTRY(brelok, hvt_attribute_get_cert_info),
    ZOR_ENTRY(brelok, hvt_attribute_set_callback),
    ZOR_ENTRY(brelok, hvt_strerror),
};

// A pointer that has no row in its table is not bound and stays null. A row for a symbol the
// installed library does not export makes the whole library fail to load.
const EntryPoint kKmEntries[] = {
    ZOR_ENTRY(brelok, HVTKM_Init),
    ZOR_ENTRY(brelok, HVTKM_RemoveKeyDb),
    ZOR_ENTRY(brelok, HVTKM_CreateNewKeyDb),
    ZOR_ENTRY(brelok, HVTKM_OpenKeyDb),
    ZOR_ENTRY(brelok, HVTKM_Free),
    ZOR_ENTRY(brelok, HVTKM_StoreCACert),
    ZOR_ENTRY(brelok, HVTKM_Base64DecodeFileToBuf),
    ZOR_ENTRY(brelok, HVTKM_ExportCert),
    ZOR_ENTRY(brelok, HVTKM_DeleteKey),
    ZOR_ENTRY(brelok, HVTKM_CloseKeyDb),
    ZOR_ENTRY(brelok, HVTKM_ExtractCertItem),
    ZOR_ENTRY(brelok, HVTKM_InitCertItem),
    ZOR_ENTRY(brelok, HVTKM_FreeCertItem),
    ZOR_ENTRY(brelok, HVTKM_FreeLabelList),
    ZOR_ENTRY(brelok, HVTKM_GetKeyDbLabelList),
    ZOR_ENTRY(brelok, HVTKM_StashKeyDbPwd),
    ZOR_ENTRY(brelok, HVTKM_GetKeyItemByLabel),
    ZOR_ENTRY(brelok, HVTKM_GetKeyItemListByLabel),
    ZOR_ENTRY(brelok, HVTKM_FreeKeyItemList),
    ZOR_ENTRY(brelok, HVTKM_ImportKeys),
    ZOR_ENTRY(brelok, HVTKM_Malloc),
    ZOR_ENTRY(brelok, HVTKM_FreeKeyItem),
    ZOR_ENTRY(brelok, HVTKM_InsertKeyItem),
    ZOR_ENTRY(brelok, HVTKM_GetPrivKeyInfoItemFromEPKIItem),
    ZOR_ENTRY(brelok, HVTKM_GetEPKIItemFromPrivateKey),
    ZOR_ENTRY(brelok, HVTKM_FreePrivKeyInfoItem),
    ZOR_ENTRY(brelok, HVTKM_FreeEPKIItem),
};

// The one entry is data, not a function; dlsym finds both kinds in the same way.
const EntryPoint kKjniEntries[] = {
    ZOR_ENTRY_AS(brelok, hvt_kjni_SCCSInfo, "hvtkjni_SCCSInfo"),
};

// Rows that repeat a symbol bind a second pointer to the same address, so both names call the same
// function.
const EntryPoint kYrmEntries[] = {
    ZOR_ENTRY_AS(yrm, YRM_ReleaseContext, "YRM_Cleanup"),
    ZOR_ENTRY(yrm, YRM_EVP_PKEY_size),
    ZOR_ENTRY(yrm, YRM_EVP_get_digestbyname),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_new),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_init),
    ZOR_ENTRY(yrm, YRM_EVP_DigestInit),
    ZOR_ENTRY_AS(yrm, YRM_EVP_VerifyInit, "YRM_EVP_DigestInit"),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_free),
    ZOR_ENTRY(yrm, YRM_EVP_DigestUpdate),
    ZOR_ENTRY_AS(yrm, YRM_EVP_VerifyUpdate, "YRM_EVP_DigestUpdate"),
    ZOR_ENTRY(yrm, YRM_EVP_VerifyFinal),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_cleanup),
    ZOR_ENTRY(yrm, YRM_EVP_ENCODE_CTX_new),
    ZOR_ENTRY(yrm, YRM_EVP_ENCODE_CTX_free),
    ZOR_ENTRY(yrm, YRM_EVP_DecodeInit),
    ZOR_ENTRY(yrm, YRM_EVP_DecodeUpdate),
    ZOR_ENTRY(yrm, YRM_EVP_DecodeFinal),
    ZOR_ENTRY(yrm, YRM_EVP_PKEY_new),
    ZOR_ENTRY(yrm, YRM_d2i_PublicKey),
    ZOR_ENTRY(yrm, YRM_EVP_MD_size),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_copy),
    ZOR_ENTRY(yrm, YRM_EVP_MD_CTX_md),
    ZOR_ENTRY(yrm, YRM_EVP_DigestFinal),
    ZOR_ENTRY(yrm, YRM_EVP_PKEY_free),
    ZOR_ENTRY(yrm, YRM_Init),
    ZOR_ENTRY(yrm, YRM_SetValue),
    ZOR_ENTRY(yrm, YRM_Attach),
    ZOR_ENTRY(yrm, YRM_Cleanup),
    ZOR_ENTRY(yrm, YRM_SelfTest),
    ZOR_ENTRY(yrm, YRM_GetValue),
    ZOR_ENTRY(yrm, YRM_RAND_seed),
};

#undef ZOR_ENTRY
#undef ZOR_ENTRY_AS

// The absolute paths of the libraries, built by initLibPaths and initYrmPaths.
char sslLibPath[BRELOK_PATH_SIZE];
// Each buffer is rewritten in place when its paths are built again, and the Library records below
// point to it, so they see the new path at once.
char kmLibPath[BRELOK_PATH_SIZE];
char kjniLibPath[BRELOK_PATH_SIZE];
char yrmLibPath[BRELOK_PATH_SIZE];

// What differs between the four libraries.
struct Library {
    std::span<const EntryPoint> entries;
    // Points to the global, not to a copy of its value, so the shared functions can test, set and
    // clear it.
    void** handle;               // its global handle
    const char* path;            // its absolute path, once built
    const char* kind;            // in the messages of a refused path
    const char* openFailure;     // trace of a failed dlopen: path, dlerror text
    // Chooses one of two outputs in traceOpenFailure: true goes to ZOR_ERROR, false to
    // ZOR_TRACE_MIN. Either way ensureLoaded then reports notLoaded as an error.
    bool openFailureIsError;     // also on the trace-error logger
    const char* notLoaded;       // error of the load: path
    const char* unloaded;
    const char* unloadFailed;
};

// The values are matched to the fields of Library by position, so a new or moved field must be
// followed in all four records. In the messages %1$s is the path and %2$s the dlerror text.
const Library kSsl = {kSslEntries, &hHvtLibInst, sslLibPath, "SSL",
                      "WARNING - No %1$s library file loaded, error message: %2$s", false,
                      "The SSL library (%1$s) hasn't been loaded",
                      "SSL library unloaded", "Couldn't unload the SSL library"};
const Library kKm = {kKmEntries, &hDskLibInst, kmLibPath, "km",
                     "WARNING - No %1$s library file loaded, error message: %2$s", true,
                     "The km library (%1$s) hasn't been loaded.",
                     "km library unloaded", "Couldn't unload the km library"};
const Library kKjni = {kKjniEntries, &hKjniLibInst, kjniLibPath, "kjni",
                       "Cannot load library file%1$s, error message: %2$s", true,
                       "The kjni library (%1$s) hasn't been loaded.",
                       "kjni library unloaded", "Couldn't unload the kjni library"};
const Library kYrm = {kYrmEntries, &hYrmsLibInst, yrmLibPath, "YRM",
                      "WARNING - No %1$s library file loaded, error message: %2$s", false,
                      "The YRM library (%1$s) hasn't been loaded",
                      "YRM library unloaded", "Couldn't unload the YRM library"};

// The toolkit's libraries in load order; unloaded in the reverse order.
const Library* const kToolkit[] = {&kSsl, &kKm, &kKjni};

// putenv keeps this very text in the environment.
char ignoreFipsSetting[] = "YRM_IGNORE_FIPS=yes";

// Keeps the rule that pointers are null while their library is not loaded. It is also correct
// after a partial binding, since setting a null pointer to null changes nothing.
void clearEntries(const Library& lib) {
    for (const EntryPoint& e : lib.entries) e.set(nullptr);
}

void traceOpenFailure(const Library& lib, const char* path, const char* why) {
    if (lib.openFailureIsError)
        ZOR_ERROR(ZOR_COMP_NETWORK, lib.openFailure, path, why);
    else
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, lib.openFailure, path, why);
}

// Opens the library, binds the table row by row and traces the addresses once all are bound. It
// leaves the global handle alone; storing the result is up to the caller.
void* openLibrary(const Library& lib, const char* path) {
    if (path == nullptr) return nullptr;
    // dlopen searches its library path for a name without a slash and takes a relative path from
    // the working directory. Testing the first character rules out both.
    if (path[0] != '/') {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The %1$s library path (%2$s) is not absolute: it is never searched for",
                  lib.kind, path);
        return nullptr;
    }
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call. RTLD_GLOBAL offers its symbols to libraries opened after it, which is
    // one reason the order in kToolkit matters.
    void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        // dlerror clears its message when it is read, so the text is fetched once and kept. The
        // fallback covers a null result, which must not reach a %s.
        const char* why = dlerror();
        traceOpenFailure(lib, path, why != nullptr ? why : "");
        return nullptr;
    }
    for (const EntryPoint& e : lib.entries) {
        dlerror();
        void* address = dlsym(handle, e.symbol);
        // Rows before this one are already bound. If hvt_environment_close were missing, the two
        // pointers before it would still lead into the library being closed, so the whole table is
        // cleared.
        if (address == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The entry point %1$s is missing in %2$s", e.symbol, path);
            dlclose(handle);
            clearEntries(lib);
            return nullptr;
        }
        e.set(address);
    }
    for (const EntryPoint& e : lib.entries) {
        // The trace message takes strings, so the address is formatted first. 32 bytes are ample
        // for a 64-bit address: "0x", 16 digits and the terminator make 19.
        char text[32];
        std::snprintf(text, sizeof text, "%p", e.get());
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "%1$s = %2$s", e.symbol, text);
    }
    return handle;
}

// A null handle counts as success, so callers can unload without asking whether the library was
// loaded.
int closeLibrary(const Library& lib, void* handle) {
    if (handle == nullptr) return 0;
    // On failure the pointers and the global handle stay as they are, so the library still counts
    // as loaded and the close can be tried again.
    if (dlclose(handle) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, lib.unloadFailed);
        return -1;
    }
    clearEntries(lib);
    // The handle may come from a caller that loaded the library directly, so the global is reset
    // only when it holds this same handle.
    if (*lib.handle == handle) *lib.handle = nullptr;
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, lib.unloaded);
    return 0;
}

// Loads lib from its path into its handle unless it is loaded. False when
// it cannot be (traced).
bool ensureLoaded(const Library& lib) {
    // A loaded library is kept even if its path buffer has been rebuilt for another directory
    // since; it must be unloaded first to change.
    if (*lib.handle != nullptr) return true;
    *lib.handle = openLibrary(lib, lib.path);
    if (*lib.handle != nullptr) return true;
    ZOR_ERROR(ZOR_COMP_NETWORK, lib.notLoaded, lib.path);
    return false;
}

// dir + "/" + name into out (BRELOK_PATH_SIZE bytes); false when it does not fit.
bool joinPath(char* out, const char* dir, const char* name) {
    const size_t dirLength = std::strlen(dir), nameLength = std::strlen(name);
    // The two extra bytes are the slash and the terminator. For the 13 characters of
    // "libhvt7ssl.so", dir may have up to 1009: 1009 + 1 + 13 + 1 = 1024.
    if (dirLength + 1 + nameLength + 1 > BRELOK_PATH_SIZE) return false;
    std::memcpy(out, dir, dirLength);
    out[dirLength] = '/';
    // The extra byte copies the name's terminator, which ends the joined path.
    std::memcpy(out + dirLength + 1, name, nameLength + 1);
    return true;
}

// Applies joinPath's size test without writing, so that callers can check every name before they
// change a buffer.
bool fits(const char* dir, const char* name) {
    return std::strlen(dir) + 1 + std::strlen(name) + 1 <= BRELOK_PATH_SIZE;
}
}  // namespace

int getHVTLibDir(const char* toolkitDir, char* out, size_t size) {
    if (toolkitDir == nullptr || out == nullptr) return -1;
    // For "/opt/tk" the length is 7 + 4 = 11, so size must be at least 12. After this test
    // snprintf cannot truncate.
    const size_t length = std::strlen(toolkitDir) + std::strlen("/lib");
    if (size < length + 1) return -1;
    std::snprintf(out, size, "%s/lib", toolkitDir);
    return 0;
}

int initLibPaths(const char* libDir) {
    if (libDir == nullptr) return -1;
    // All names are tested before the first path is written, so a failure leaves the three earlier
    // paths intact. It also means the joinPath calls below cannot fail, and their results are not
    // checked. The longest name has 14 characters, which limits libDir to 1008.
    for (const char* name : {HVT_SSL_LIB_NAME, HVT_KM_LIB_NAME, HVT_KJNI_LIB_NAME})
        if (!fits(libDir, name)) return -1;
    joinPath(sslLibPath, libDir, HVT_SSL_LIB_NAME);
    joinPath(kmLibPath, libDir, HVT_KM_LIB_NAME);
    joinPath(kjniLibPath, libDir, HVT_KJNI_LIB_NAME);
    return 0;
}

int initYrmPaths(const char* libDir) {
    // The null test must come first because fits calls strlen on libDir.
    if (libDir == nullptr || !fits(libDir, YRM_LIB_NAME)) return -1;
    joinPath(yrmLibPath, libDir, YRM_LIB_NAME);
    return 0;
}

// The caller keeps the returned handle and passes it to the matching unload function. ensureLoaded
// does not know of a library opened this way, because the global handle is not set.
void* loadSSLLibrary(const char* path) { return openLibrary(kSsl, path); }
void* loadKMLibrary(const char* path) { return openLibrary(kKm, path); }
void* loadKJNILibrary(const char* path) { return openLibrary(kKjni, path); }
void* loadYRMLibrary(const char* path) { return openLibrary(kYrm, path); }

int unloadSSLLibrary(void* handle) { return closeLibrary(kSsl, handle); }
int unloadKMLibrary(void* handle) { return closeLibrary(kKm, handle); }
int unloadKJNILibrary(void* handle) { return closeLibrary(kKjni, handle); }
int unloadYRMLibrary(void* handle) { return closeLibrary(kYrm, handle); }

// The steps depend on each other: the directory gives the paths, the paths let the libraries load,
// and the version can be read only once kjni is bound.
int loadBrelok(const char* toolkitDir, char* version, size_t size) {
    char libDir[BRELOK_PATH_SIZE];
    if (getHVTLibDir(toolkitDir, libDir, sizeof libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't retrieve Brelok installation directory");
        return -1;
    }
    // Comes before the first dlopen, so code the libraries run while loading already sees the
    // setting. It stays in the environment when a later step fails and after unloading.
    if (putenv(ignoreFipsSetting) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't put environment variable %1$s", ignoreFipsSetting);
        return -1;
    }
    // Only traced: the toolkit's own files are opened by absolute path, but the dynamic linker may
    // still use this variable to find their dependencies.
    if (const char* searchPath = std::getenv("LD_LIBRARY_PATH"); searchPath != nullptr)
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "LD_LIBRARY_PATH=%1$s", searchPath);
    if (initLibPaths(libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't build directories for the BRELOK libraries");
        return -1;
    }
    // openLibrary has already undone the library that failed, so only those before it are closed:
    // when kjni (i = 2) fails, km and then SSL go. The inner loop uses up i, which is fine because
    // the function returns right after it.
    for (size_t i = 0; i < std::size(kToolkit); ++i)
        if (!ensureLoaded(*kToolkit[i])) {
            // The libraries before it go again, last first.
            while (i-- > 0) closeLibrary(*kToolkit[i], *kToolkit[i]->handle);
            return -1;
        }
    // Copies the version out of the library's memory, so the caller's text outlives an unload. A
    // text without the marker fails the whole load.
    if (getHvtVersionFromSCCSInfo(brelok::hvt_kjni_SCCSInfo, version, size) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't retrieve hvtversion");
        unloadBrelok();
        return -1;
    }
    return 0;
}

void unloadBrelok() {
    // The test decrements i before the body runs, so an unsigned index visits 2, 1, 0 and stops.
    // Libraries that are not loaded are skipped through their null handle, and a failed close does
    // not keep the others from being closed.
    for (size_t i = std::size(kToolkit); i-- > 0;) closeLibrary(*kToolkit[i], *kToolkit[i]->handle);
}

// Works without loadBrelok, as it has its own path buffer and handle. It does not set
// YRM_IGNORE_FIPS itself; loadBrelok does.
int loadYRM(const char* toolkitDir) {
    char libDir[BRELOK_PATH_SIZE];
    if (getHVTLibDir(toolkitDir, libDir, sizeof libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't retrieve Brelok installation directory");
        return -1;
    }
    if (initYrmPaths(libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't build directories for the BRELOK libraries");
        return -1;
    }
    return ensureLoaded(kYrm) ? 0 : -1;
}

void unloadYRM() { unloadYRMLibrary(hYrmsLibInst); }

// Finds the first marker, skips the blanks and copies the rest of that line. "@(#)ProductVersion:
// 7.0.4" followed by a carriage return and a line feed gives "7.0.4".
int getHvtVersionFromSCCSInfo(const char* text, char* out, size_t size) {
    if (text == nullptr || out == nullptr || size == 0) return -1;
    const char* marker = std::strstr(text, HVT_SCCS_VERSION_MARKER);
    if (marker == nullptr) return -1;
    const char* p = marker + std::strlen(HVT_SCCS_VERSION_MARKER);
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    // n + 1 < size keeps one byte for the terminator. A version that is too long is cut and still
    // returns 0: with a size of 4, "7.0.4" becomes "7.0". Dropped carriage returns take no room in
    // out.
    for (; *p != '\0' && *p != '\n' && n + 1 < size; ++p)
        if (*p != '\r') out[n++] = *p;
    out[n] = '\0';
    return 0;
}
