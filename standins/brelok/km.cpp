// Stand-in of the Brelok key-management library "libhvt7km.so": every entry
// point of hvt_km.h with its final signature. This build keeps no key
// database yet: each call answers HVTKM_ERR_NOT_SUPPORTED (outputs null),
// but for the library's own memory calls.
//
// Built with HVTKM_STANDIN_WITHOUT_FREE_EPKI, the library lacks
// HVTKM_FreeEPKIItem (a toolkit the agent must refuse whole).
#include "agent/net/toolkit/hvt_km.h"

#include <cstdlib>

namespace {

template <class T>
int unsupported(T** out) {
    if (out != nullptr) *out = nullptr;
    return HVTKM_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

int HVTKM_Init(void) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_RemoveKeyDb(const char*) { return HVTKM_ERR_NOT_SUPPORTED; }

int HVTKM_CreateNewKeyDb(const char*, const char*, int, HVTKM_DB_HANDLE* db) {
    if (db != nullptr) *db = 0;
    return HVTKM_ERR_NOT_SUPPORTED;
}

int HVTKM_OpenKeyDb(const char*, const char*, HVTKM_DB_HANDLE* db) {
    if (db != nullptr) *db = 0;
    return HVTKM_ERR_NOT_SUPPORTED;
}

int HVTKM_CloseKeyDb(HVTKM_DB_HANDLE) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_StashKeyDbPwd(const char*, const char*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_GetKeyDbLabelList(HVTKM_DB_HANDLE, HVTKM_LABEL_LIST** list) { return unsupported(list); }
int HVTKM_FreeLabelList(HVTKM_LABEL_LIST*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_DeleteKey(HVTKM_DB_HANDLE, const char*) { return HVTKM_ERR_NOT_SUPPORTED; }

int HVTKM_Base64DecodeFileToBuf(const char*, unsigned char** buffer, size_t* length) {
    if (length != nullptr) *length = 0;
    return unsupported(buffer);
}

int HVTKM_StoreCACert(HVTKM_DB_HANDLE, const unsigned char*, size_t, const char*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_ExportCert(HVTKM_DB_HANDLE, const char*, const char*, int) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_ExtractCertItem(const unsigned char*, size_t, HVTKM_CERT_ITEM** item) { return unsupported(item); }
int HVTKM_InitCertItem(HVTKM_CERT_ITEM** item) { return unsupported(item); }
int HVTKM_FreeCertItem(HVTKM_CERT_ITEM*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_GetKeyItemByLabel(HVTKM_DB_HANDLE, const char*, HVTKM_KEY_ITEM** item) { return unsupported(item); }

int HVTKM_GetKeyItemListByLabel(HVTKM_DB_HANDLE, const char*, HVTKM_KEY_ITEM_LIST** list) {
    return unsupported(list);
}

int HVTKM_FreeKeyItemList(HVTKM_KEY_ITEM_LIST*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_FreeKeyItem(HVTKM_KEY_ITEM*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_InsertKeyItem(HVTKM_DB_HANDLE, const HVTKM_KEY_ITEM*) { return HVTKM_ERR_NOT_SUPPORTED; }
int HVTKM_ImportKeys(HVTKM_DB_HANDLE, const char*, const char*) { return HVTKM_ERR_NOT_SUPPORTED; }

void* HVTKM_Malloc(size_t size) { return std::malloc(size); }

int HVTKM_Free(void* memory) {
    std::free(memory);
    return HVTKM_OK;
}

int HVTKM_GetPrivKeyInfoItemFromEPKIItem(const HVTKM_EPKI_ITEM*, const char*, HVTKM_PRIVKEY_INFO_ITEM** key) {
    return unsupported(key);
}

int HVTKM_GetEPKIItemFromPrivateKey(const HVTKM_PRIVKEY_INFO_ITEM*, const char*, HVTKM_EPKI_ITEM** epki) {
    return unsupported(epki);
}

int HVTKM_FreePrivKeyInfoItem(HVTKM_PRIVKEY_INFO_ITEM*) { return HVTKM_ERR_NOT_SUPPORTED; }

#ifndef HVTKM_STANDIN_WITHOUT_FREE_EPKI
int HVTKM_FreeEPKIItem(HVTKM_EPKI_ITEM*) { return HVTKM_ERR_NOT_SUPPORTED; }
#endif

}  // extern "C"
