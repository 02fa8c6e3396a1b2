// Run-time binding of the Brelok toolkit (SSL, key management, kjni) and the
// crypto library Yrm. The agent links none of them: it opens each library by
// its absolute path in the toolkit's library directory (<toolkit>/lib) and
// binds every entry point it calls into the process-wide pointers below,
// through which the rest of the agent calls them. A library is never looked
// for anywhere else: not on LD_LIBRARY_PATH, not in the working directory.
//
// Loading and unloading happen on the thread that starts or stops the agent,
// before the worker threads start or after they end; the pointers are read
// without a lock while loaded and are null while their library is not.
#pragma once

#include <cstddef>

#include "agent/net/toolkit/hvt_km.h"
#include "agent/net/toolkit/hvt_ssl.h"
#include "agent/net/toolkit/yrm.h"

// Library file names inside the library directory.
inline constexpr const char* HVT_SSL_LIB_NAME = "libhvt7ssl.so";
inline constexpr const char* HVT_KM_LIB_NAME = "libhvt7km.so";
inline constexpr const char* HVT_KJNI_LIB_NAME = "libhvt7kjni.so";
inline constexpr const char* YRM_LIB_NAME = "libhvt7yrms.so";
// Every library path is built in a buffer of this size.
inline constexpr size_t BRELOK_PATH_SIZE = 1024;
// The marker in front of the version in the kjni text.
inline constexpr const char* HVT_SCCS_VERSION_MARKER = "@(#)ProductVersion:";

// Library handles, null while not loaded.
extern void* hHvtLibInst;   // SSL
extern void* hDskLibInst;   // key management
extern void* hKjniLibInst;  // kjni
extern void* hYrmsLibInst;  // crypto

// Entry points of the SSL and key-management libraries, by their names.
namespace brelok {
extern decltype(&::hvt_environment_open) hvt_environment_open;
extern decltype(&::hvt_environment_init) hvt_environment_init;
extern decltype(&::hvt_environment_close) hvt_environment_close;
extern decltype(&::hvt_secure_soc_open) hvt_secure_soc_open;
extern decltype(&::hvt_secure_soc_init) hvt_secure_soc_init;
extern decltype(&::hvt_secure_soc_close) hvt_secure_soc_close;
extern decltype(&::hvt_secure_soc_read) hvt_secure_soc_read;
extern decltype(&::hvt_secure_soc_write) hvt_secure_soc_write;
extern decltype(&::hvt_attribute_set_buffer) hvt_attribute_set_buffer;
extern decltype(&::hvt_attribute_get_buffer) hvt_attribute_get_buffer;
extern decltype(&::hvt_attribute_set_numeric_value) hvt_attribute_set_numeric_value;
extern decltype(&::hvt_attribute_get_numeric_value) hvt_attribute_get_numeric_value;
extern decltype(&::hvt_attribute_set_enum) hvt_attribute_set_enum;
extern decltype(&::hvt_attribute_get_enum) hvt_attribute_get_enum;
extern decltype(&::hvt_attribute_get_cert_info) hvt_attribute_get_cert_info;
extern decltype(&::hvt_attribute_set_callback) hvt_attribute_set_callback;
extern decltype(&::hvt_strerror) hvt_strerror;

extern decltype(&::HVTKM_Init) HVTKM_Init;
extern decltype(&::HVTKM_RemoveKeyDb) HVTKM_RemoveKeyDb;
extern decltype(&::HVTKM_CreateNewKeyDb) HVTKM_CreateNewKeyDb;
extern decltype(&::HVTKM_OpenKeyDb) HVTKM_OpenKeyDb;
extern decltype(&::HVTKM_Free) HVTKM_Free;
extern decltype(&::HVTKM_StoreCACert) HVTKM_StoreCACert;
extern decltype(&::HVTKM_Base64DecodeFileToBuf) HVTKM_Base64DecodeFileToBuf;
extern decltype(&::HVTKM_ExportCert) HVTKM_ExportCert;
extern decltype(&::HVTKM_DeleteKey) HVTKM_DeleteKey;
extern decltype(&::HVTKM_CloseKeyDb) HVTKM_CloseKeyDb;
extern decltype(&::HVTKM_ExtractCertItem) HVTKM_ExtractCertItem;
extern decltype(&::HVTKM_InitCertItem) HVTKM_InitCertItem;
extern decltype(&::HVTKM_FreeCertItem) HVTKM_FreeCertItem;
extern decltype(&::HVTKM_FreeLabelList) HVTKM_FreeLabelList;
extern decltype(&::HVTKM_GetKeyDbLabelList) HVTKM_GetKeyDbLabelList;
extern decltype(&::HVTKM_StashKeyDbPwd) HVTKM_StashKeyDbPwd;
extern decltype(&::HVTKM_GetKeyItemByLabel) HVTKM_GetKeyItemByLabel;
extern decltype(&::HVTKM_GetKeyItemListByLabel) HVTKM_GetKeyItemListByLabel;
extern decltype(&::HVTKM_FreeKeyItemList) HVTKM_FreeKeyItemList;
extern decltype(&::HVTKM_ImportKeys) HVTKM_ImportKeys;
extern decltype(&::HVTKM_Malloc) HVTKM_Malloc;
extern decltype(&::HVTKM_FreeKeyItem) HVTKM_FreeKeyItem;
extern decltype(&::HVTKM_InsertKeyItem) HVTKM_InsertKeyItem;
extern decltype(&::HVTKM_GetPrivKeyInfoItemFromEPKIItem) HVTKM_GetPrivKeyInfoItemFromEPKIItem;
extern decltype(&::HVTKM_GetEPKIItemFromPrivateKey) HVTKM_GetEPKIItemFromPrivateKey;
extern decltype(&::HVTKM_FreePrivKeyInfoItem) HVTKM_FreePrivKeyInfoItem;
extern decltype(&::HVTKM_FreeEPKIItem) HVTKM_FreeEPKIItem;

// The kjni library's identification text (its data symbol hvtkjni_SCCSInfo).
extern const char* hvt_kjni_SCCSInfo;
}  // namespace brelok

// Entry points of the crypto library. Three names are bound twice, each
// pointer for one use: YRM_Cleanup as YRM_ReleaseContext (the end of the
// crypto context) and YRM_Cleanup (after a failed set-up), YRM_EVP_DigestInit
// and YRM_EVP_DigestUpdate also as the verification's init and update.
namespace yrm {
extern decltype(&::YRM_Cleanup) YRM_ReleaseContext;
extern decltype(&::YRM_EVP_PKEY_size) YRM_EVP_PKEY_size;
extern decltype(&::YRM_EVP_get_digestbyname) YRM_EVP_get_digestbyname;
extern decltype(&::YRM_EVP_MD_CTX_new) YRM_EVP_MD_CTX_new;
extern decltype(&::YRM_EVP_MD_CTX_init) YRM_EVP_MD_CTX_init;
extern decltype(&::YRM_EVP_DigestInit) YRM_EVP_DigestInit;
extern decltype(&::YRM_EVP_DigestInit) YRM_EVP_VerifyInit;
extern decltype(&::YRM_EVP_MD_CTX_free) YRM_EVP_MD_CTX_free;
extern decltype(&::YRM_EVP_DigestUpdate) YRM_EVP_DigestUpdate;
extern decltype(&::YRM_EVP_DigestUpdate) YRM_EVP_VerifyUpdate;
extern decltype(&::YRM_EVP_VerifyFinal) YRM_EVP_VerifyFinal;
extern decltype(&::YRM_EVP_MD_CTX_cleanup) YRM_EVP_MD_CTX_cleanup;
extern decltype(&::YRM_EVP_ENCODE_CTX_new) YRM_EVP_ENCODE_CTX_new;
extern decltype(&::YRM_EVP_ENCODE_CTX_free) YRM_EVP_ENCODE_CTX_free;
extern decltype(&::YRM_EVP_DecodeInit) YRM_EVP_DecodeInit;
extern decltype(&::YRM_EVP_DecodeUpdate) YRM_EVP_DecodeUpdate;
extern decltype(&::YRM_EVP_DecodeFinal) YRM_EVP_DecodeFinal;
extern decltype(&::YRM_EVP_PKEY_new) YRM_EVP_PKEY_new;
extern decltype(&::YRM_d2i_PublicKey) YRM_d2i_PublicKey;
extern decltype(&::YRM_EVP_MD_size) YRM_EVP_MD_size;
extern decltype(&::YRM_EVP_MD_CTX_copy) YRM_EVP_MD_CTX_copy;
extern decltype(&::YRM_EVP_MD_CTX_md) YRM_EVP_MD_CTX_md;
extern decltype(&::YRM_EVP_DigestFinal) YRM_EVP_DigestFinal;
extern decltype(&::YRM_EVP_PKEY_free) YRM_EVP_PKEY_free;
extern decltype(&::YRM_Init) YRM_Init;
extern decltype(&::YRM_SetValue) YRM_SetValue;
extern decltype(&::YRM_Attach) YRM_Attach;
extern decltype(&::YRM_Cleanup) YRM_Cleanup;
extern decltype(&::YRM_SelfTest) YRM_SelfTest;
extern decltype(&::YRM_GetValue) YRM_GetValue;
extern decltype(&::YRM_RAND_seed) YRM_RAND_seed;
}  // namespace yrm

// Writes toolkitDir + "/lib" into out. 0, or -1 (out untouched) when size is
// less than that length plus one.
int getHVTLibDir(const char* toolkitDir, char* out, size_t size);

// Checks that libDir + "/" + each toolkit library's name fits a
// BRELOK_PATH_SIZE buffer and keeps the paths. 0 or -1.
int initLibPaths(const char* libDir);
// The same for the crypto library's path.
int initYrmPaths(const char* libDir);

// Sets YRM_IGNORE_FIPS=yes, then loads the SSL, key-management and kjni
// libraries of toolkitDir and copies the toolkit version into version (size
// bytes, always terminated). 0, or -1 with no toolkit library left loaded and
// every toolkit pointer null.
int loadBrelok(const char* toolkitDir, char* version, size_t size);
// Unloads the kjni, key-management and SSL libraries, in that order.
void unloadBrelok();
// Loads the crypto library of toolkitDir. 0 or -1.
int loadYRM(const char* toolkitDir);
void unloadYRM();

// Opens one library by its absolute path (a name without "/" is refused, so
// nothing is looked up on the search path) and binds its entry points in
// table order. The handle, or null (nothing kept bound) when the path is
// null, the library cannot be opened or an entry point is missing.
void* loadSSLLibrary(const char* path);
void* loadKMLibrary(const char* path);
void* loadKJNILibrary(const char* path);
void* loadYRMLibrary(const char* path);
// 0 for a null handle; else closes the library and, when that succeeds,
// clears its entry points (and its handle global) and returns 0; -1 when the
// close fails (entry points kept).
int unloadSSLLibrary(void* handle);
int unloadKMLibrary(void* handle);
int unloadKJNILibrary(void* handle);
int unloadYRMLibrary(void* handle);

// The version in a kjni identification text: after "@(#)ProductVersion:" and
// any blanks and tabs, up to a line feed or the end, carriage returns
// dropped, at most size - 1 characters, always terminated. 0, or -1 for a
// null text or output, a size of 0, or a text without the marker.
int getHvtVersionFromSCCSInfo(const char* text, char* out, size_t size);
