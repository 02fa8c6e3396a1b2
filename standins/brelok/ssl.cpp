// Stand-in of the Brelok SSL library "libhvt7ssl.so": every entry point of
// hvt_ssl.h with its final signature. This build has no TLS behind them yet:
// each call answers HVT_ERR_NOT_SUPPORTED (handles out stay null), and
// hvt_strerror names every code.
#include "agent/net/toolkit/hvt_ssl.h"

namespace {

struct CodeText {
    int code;
    const char* text;
};
const CodeText kTexts[] = {
    {HVT_OK, "no error"},
    {HVT_ERR_NOT_SUPPORTED, "function not supported by this library"},
    {HVT_ERR_NULL_PARAMETER, "null parameter"},
    {HVT_ERR_BAD_HANDLE, "invalid handle"},
    {HVT_ERR_BAD_ATTRIBUTE, "attribute not valid for this handle"},
    {HVT_ERR_BAD_VALUE, "attribute value not valid"},
    {HVT_ERR_BAD_STATE, "call not allowed in the handle's state"},
    {HVT_ERR_NO_MEMORY, "out of memory"},
    {HVT_ERR_KEYRING_OPEN, "key database cannot be opened"},
    {HVT_ERR_BAD_STASH, "stash file missing or not valid"},
    {HVT_ERR_BAD_LABEL, "certificate label not found or without private key"},
    {HVT_ERR_NO_CERTIFICATE, "no certificate"},
    {HVT_ERR_CRYPTO, "crypto library failure"},
    {HVT_ERR_BAD_CIPHER_SPEC, "cipher specification not valid"},
    {HVT_ERR_HANDSHAKE, "handshake failed"},
    {HVT_ERR_NO_CIPHERS, "no cipher suite in common"},
    {HVT_ERR_BAD_PEER_CERTIFICATE, "peer certificate not valid"},
    {HVT_ERR_UNKNOWN_CA, "peer certificate issued by an unknown CA"},
    {HVT_ERR_CLIENT_CERT_REFUSED, "client certificate refused by the peer"},
    {HVT_ERR_SOCKET_CLOSED, "connection closed by the peer"},
    {HVT_ERR_IO, "socket I/O failed"},
    {HVT_ERR_PROTOCOL, "TLS protocol error"},
};

template <class T>
int unsupported(T** out) {
    if (out != nullptr) *out = nullptr;
    return HVT_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

int hvt_environment_open(hvt_env_handle* env) { return unsupported(env); }
int hvt_environment_init(hvt_env_handle) { return HVT_ERR_NOT_SUPPORTED; }
int hvt_environment_close(hvt_env_handle* env) { return unsupported(env); }
int hvt_secure_soc_open(hvt_env_handle, hvt_soc_handle* conn) { return unsupported(conn); }
int hvt_secure_soc_init(hvt_soc_handle) { return HVT_ERR_NOT_SUPPORTED; }
int hvt_secure_soc_close(hvt_soc_handle* conn) { return unsupported(conn); }

int hvt_secure_soc_read(hvt_soc_handle, char*, int, int* count) {
    if (count != nullptr) *count = 0;
    return HVT_ERR_NOT_SUPPORTED;
}

int hvt_secure_soc_write(hvt_soc_handle, const char*, int, int* count) {
    if (count != nullptr) *count = 0;
    return HVT_ERR_NOT_SUPPORTED;
}

int hvt_attribute_set_buffer(void*, hvt_buf_id, const char*, int) { return HVT_ERR_NOT_SUPPORTED; }

int hvt_attribute_get_buffer(void*, hvt_buf_id, const char** data, int* length) {
    if (length != nullptr) *length = 0;
    return unsupported(data);
}

int hvt_attribute_set_numeric_value(void*, hvt_num_id, int) { return HVT_ERR_NOT_SUPPORTED; }
int hvt_attribute_get_numeric_value(void*, hvt_num_id, int*) { return HVT_ERR_NOT_SUPPORTED; }
int hvt_attribute_set_enum(void*, hvt_enum_id, hvt_enum_value) { return HVT_ERR_NOT_SUPPORTED; }
int hvt_attribute_get_enum(void*, hvt_enum_id, hvt_enum_value*) { return HVT_ERR_NOT_SUPPORTED; }

int hvt_attribute_get_cert_info(void*, hvt_cert_info_id, const hvt_cert_data_elem** elements, int* count) {
    if (count != nullptr) *count = 0;
    return unsupported(elements);
}

int hvt_attribute_set_callback(void*, hvt_callback_id, const void*) { return HVT_ERR_NOT_SUPPORTED; }

const char* hvt_strerror(int code) {
    for (const CodeText& t : kTexts)
        if (t.code == code) return t.text;
    return "unknown error code";
}

}  // extern "C"
