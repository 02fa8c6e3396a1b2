// The SSL library "libhvt7ssl.so" of the Brelok toolkit as the agent sees it:
// TLS environments configured through attributes, and client connections
// opened from them over a socket the caller has connected. The agent opens the
// library at run time and calls it through the pointers of brelok_bind.h; the
// library's build includes this header.
//
// Order of use: hvt_environment_open, attributes, hvt_environment_init; then
// per connection hvt_secure_soc_open, attributes (socket descriptor, callback
// user data, cached peer id), hvt_secure_soc_init (the handshake), reads and
// writes, hvt_secure_soc_close; last hvt_environment_close. Every call returns
// HVT_OK or one of the HVT_ERR_* codes; hvt_strerror names them.
#pragma once

extern "C" {

struct hvt_environment;
struct hvt_connection;
typedef hvt_environment* hvt_env_handle;
typedef hvt_connection* hvt_soc_handle;

// ---- Return codes ----
inline constexpr int HVT_OK = 0;
inline constexpr int HVT_ERR_NOT_SUPPORTED = 1;         // this build of the library cannot do it
inline constexpr int HVT_ERR_NULL_PARAMETER = 2;
inline constexpr int HVT_ERR_BAD_HANDLE = 3;
inline constexpr int HVT_ERR_BAD_ATTRIBUTE = 4;         // an id the handle does not have
inline constexpr int HVT_ERR_BAD_VALUE = 5;             // a value the attribute does not take
inline constexpr int HVT_ERR_BAD_STATE = 6;             // e.g. an environment attribute set after init
inline constexpr int HVT_ERR_NO_MEMORY = 7;
inline constexpr int HVT_ERR_KEYRING_OPEN = 8;          // key database missing or unreadable
inline constexpr int HVT_ERR_BAD_STASH = 9;             // stash file missing, short or not the database's
inline constexpr int HVT_ERR_BAD_LABEL = 10;            // client label absent or without a private key
inline constexpr int HVT_ERR_NO_CERTIFICATE = 11;       // the environment has no local certificate
inline constexpr int HVT_ERR_CRYPTO = 12;               // the crypto library failed (or its self-test)
inline constexpr int HVT_ERR_BAD_CIPHER_SPEC = 13;      // a cipher list that is not pairs of known codes
inline constexpr int HVT_ERR_HANDSHAKE = 20;            // handshake failed for another reason
inline constexpr int HVT_ERR_NO_CIPHERS = 21;           // no cipher suite in common with the server
inline constexpr int HVT_ERR_BAD_PEER_CERTIFICATE = 22; // server certificate malformed, expired or of wrong name
inline constexpr int HVT_ERR_UNKNOWN_CA = 23;           // server certificate not issued by a trusted CA
inline constexpr int HVT_ERR_CLIENT_CERT_REFUSED = 24;  // the server refused the client certificate
inline constexpr int HVT_ERR_SOCKET_CLOSED = 30;        // the peer closed the connection in order
inline constexpr int HVT_ERR_IO = 31;                   // the receive or send callback failed
inline constexpr int HVT_ERR_PROTOCOL = 32;             // malformed or unexpected TLS record

// ---- Attributes ----

// Texts: hvt_attribute_set_buffer / hvt_attribute_get_buffer.
enum hvt_buf_id : int {
    HVT_KEYRING_FILE = 201,        // env: key database file
    HVT_KEYRING_STASH_FILE = 202,  // env: stash file holding the database's password
    HVT_KEYRING_LABEL = 203,       // env: label of the client certificate; unset: none is sent
    HVT_V2_CIPHER_SPECS = 204,     // env: SSL V2 suites, two characters each
    HVT_V3_CIPHER_SPECS = 205,     // env: SSL V3 / TLS suites, two characters each, in preference order
    HVT_TLS_CIPHER_SPECS = 206,    // env: TLS V1 suites, as V3
    HVT_USER_DATA = 207,           // conn: bytes handed to the receive callback (copied)
    HVT_PEER_ID = 208,             // conn: session-cache key of the server; set before init to resume
    HVT_SID_VALUE = 209,           // conn, after init: the session id as hexadecimal text
};

// Numbers: hvt_attribute_set_numeric_value / hvt_attribute_get_numeric_value.
enum hvt_num_id : int {
    HVT_FD = 301,                      // conn: connected socket descriptor
    HVT_V2_SESSION_TIMEOUT = 302,      // env: seconds
    HVT_V3_SESSION_TIMEOUT = 303,      // env: seconds
    HVT_V2_SIDCACHE_SIZE = 304,        // env: entries of the session cache
    HVT_V3_SIDCACHE_SIZE = 305,        // env: entries of the session cache
};

// Choices: hvt_attribute_set_enum / hvt_attribute_get_enum.
enum hvt_enum_id : int {
    HVT_ENVIRONMENT_CLOSE_OPTIONS = 401,  // env: HVT_NORMAL_ / HVT_DELAYED_ENVIRONMENT_CLOSE
    HVT_CRYPTO_LIBRARY = 402,             // env: HVT_CRYPTO_BUILTIN / HVT_CRYPTO_YRM
    HVT_FIPS_MODE_PROCESSING = 403,       // env: HVT_FIPS_MODE_ON / HVT_FIPS_MODE_OFF
    HVT_DES_ALGORITHMS = 404,             // env: HVT_ALGORITHMS_ON / HVT_ALGORITHMS_OFF
    HVT_CIPHER_V2 = 405,                  // env: HVT_PROTOCOL_ENABLE / HVT_PROTOCOL_DISABLE
    HVT_CIPHER_V3 = 406,                  // env: as V2
    HVT_PROTOCOL_TLSV1 = 407,             // env: as V2
    HVT_SID_FIRST = 408,                  // conn, after init: HVT_SID_IS_FIRST (full handshake) / HVT_SID_NOT_FIRST
};

enum hvt_enum_value : int {
    HVT_ENUM_INVALID = 0,
    HVT_NORMAL_ENVIRONMENT_CLOSE = 501,   // close waits for no connection; connections must be closed first
    HVT_DELAYED_ENVIRONMENT_CLOSE = 502,  // close frees the environment when its last connection closes
    HVT_CRYPTO_BUILTIN = 503,
    HVT_CRYPTO_YRM = 504,                 // the crypto library "libhvt7yrms.so"
    HVT_FIPS_MODE_ON = 505,
    HVT_FIPS_MODE_OFF = 506,
    HVT_ALGORITHMS_ON = 507,
    HVT_ALGORITHMS_OFF = 508,
    HVT_PROTOCOL_ENABLE = 509,
    HVT_PROTOCOL_DISABLE = 510,
    HVT_SID_IS_FIRST = 511,
    HVT_SID_NOT_FIRST = 512,
};

// Callbacks: hvt_attribute_set_callback.
enum hvt_callback_id : int {
    HVT_IO_CALLBACK = 601,  // env: an hvt_iocallback, copied
};

// The socket I/O the toolkit does through its caller. Each returns a byte
// count, 0 at the end of the stream, -1 on error. Null entries: the library's
// own plain recv/send. user_data is the connection's HVT_USER_DATA (null when unset).
struct hvt_iocallback {
    int (*io_read)(int fd, void* buffer, int size, char* user_data);
    int (*io_write)(int fd, const void* data, int length);
    void* reserved[2];  // empty
};

// Certificate elements: hvt_attribute_get_cert_info.
enum hvt_cert_info_id : int {
    HVT_LOCAL_CERT_INFO = 701,    // env: the client certificate of HVT_KEYRING_LABEL
    HVT_PARTNER_CERT_INFO = 702,  // conn, after init: the server's certificate
};

enum hvt_cert_data_id : int {
    HVT_CERT_COMMON_NAME = 801,
    HVT_CERT_COUNTRY = 802,
    HVT_CERT_ORGANIZATION = 803,
    HVT_CERT_ORG_UNIT = 804,
    HVT_CERT_NOT_BEFORE = 805,  // "YYYYMMDDHHMMSSZ", UTC
    HVT_CERT_NOT_AFTER = 806,   // "YYYYMMDDHHMMSSZ", UTC
};

// One element; data is not terminated: use length.
struct hvt_cert_data_elem {
    hvt_cert_data_id id;
    const char* data;
    int length;
};

// ---- Entry points ----

int hvt_environment_open(hvt_env_handle* env);
// Reads the key database and makes the environment ready for connections;
// its attributes are fixed from here on.
int hvt_environment_init(hvt_env_handle env);
// Closes the environment (with the delayed option its memory lives on until
// its last connection closes) and sets *env to null.
int hvt_environment_close(hvt_env_handle* env);

int hvt_secure_soc_open(hvt_env_handle env, hvt_soc_handle* conn);
// The handshake over HVT_FD through the callbacks.
int hvt_secure_soc_init(hvt_soc_handle conn);
// Sends the close alert when the connection is up, frees it, sets *conn to null.
int hvt_secure_soc_close(hvt_soc_handle* conn);
// Reads at most size bytes; *count is the number read. HVT_ERR_SOCKET_CLOSED
// or a count of 0 ends the stream.
int hvt_secure_soc_read(hvt_soc_handle conn, char* buffer, int size, int* count);
// Writes all length bytes; *count is the number written.
int hvt_secure_soc_write(hvt_soc_handle conn, const char* data, int length, int* count);

// handle is an hvt_env_handle or an hvt_soc_handle, as the id says. A length
// of 0 takes data as a terminated text.
int hvt_attribute_set_buffer(void* handle, hvt_buf_id id, const char* data, int length);
// *data points into the handle (valid until the attribute changes or the
// handle closes) and is terminated; *length excludes the terminator.
int hvt_attribute_get_buffer(void* handle, hvt_buf_id id, const char** data, int* length);
int hvt_attribute_set_numeric_value(void* handle, hvt_num_id id, int value);
int hvt_attribute_get_numeric_value(void* handle, hvt_num_id id, int* value);
int hvt_attribute_set_enum(void* handle, hvt_enum_id id, hvt_enum_value value);
int hvt_attribute_get_enum(void* handle, hvt_enum_id id, hvt_enum_value* value);
// The certificate's elements; the array belongs to the handle (valid until
// the same call again or the handle closes). HVT_ERR_NO_CERTIFICATE when
// there is no such certificate.
int hvt_attribute_get_cert_info(void* handle, hvt_cert_info_id id, const hvt_cert_data_elem** elements,
                                int* count);
int hvt_attribute_set_callback(void* handle, hvt_callback_id id, const void* callback);
// Text of a code, for the log; never null.
const char* hvt_strerror(int code);

}  // extern "C"
