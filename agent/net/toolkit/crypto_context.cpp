/*
 * Keeps one crypto context and one RSA verification key for the whole process. Set-up loads the
 * library, makes the context from it and then builds the key with that context; disposal must run
 * the other way round. The key text comes from the built-in constant or from a file named in the
 * setting, and passes through Base64 decoding, DER parsing and a size check before it becomes
 * pubKey. The digest name is recorded only once the key has been accepted. No lock guards these
 * globals, so set-up and disposal must not overlap with their use.
 */
#include "agent/net/toolkit/crypto_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/trusted_file.h"
#include "agent/net/toolkit/brelok_bind.h"

YRM_CTX* ctx = nullptr;
// Made with ctx and freed through it, so it has to be released while ctx still exists.
YRM_EVP_PKEY* pubKey = nullptr;

namespace {

// Given to the generator after start; it adds to the system's seeding and
// stands for no entropy of its own.
constexpr char kRandomSeed[] = "qamagent: fixed text mixed into the generator's own seeding, never in its place.";
// sizeof also counts the closing null, which is why one is taken off here and again where the seed
// is handed over.
static_assert(sizeof kRandomSeed - 1 == 80, "the seed is 80 bytes");

// Digests a signature may be made with: none that can be forged.
constexpr const char* kSignatureDigests[] = {"SHA256", "SHA384", "SHA512"};

// These markers stand for a bare RSAPublicKey, the form YRM_d2i_PublicKey is given below. A file
// marked "BEGIN PUBLIC KEY" wraps the key in a further structure and is refused.
constexpr std::string_view kPemBegin = "-----BEGIN RSA PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END RSA PUBLIC KEY-----";

// The digest of the verification setting; written while the key is built,
// before any check runs.
char digestName[16] = "SHA256";

void traceStatus(const YrmStatus& status) {
    ZOR_ERROR(ZOR_COMP_START_STOP, "Error - YRM Status=majRC:(%1$d)-minRC:(%2$d) description=(%3$s)", status.majRC,
              status.minRC, status.description);
}

// Releases c after a failed step; the failure is traced first.
YRM_CTX* failSetUp(YRM_CTX* c, YrmStatus& status) {
    traceStatus(status);
    // The clean-up reports into a status of its own, which leaves the caller's failure details
    // intact.
    YrmStatus ignored{};
    yrm::YRM_Cleanup(c, &ignored);
    return nullptr;
}

// Opens a file of the setting for reading: only root (or the user we run
// as) may be able to change it. A descriptor, or -1 (errno ENOENT when it is
// not there; EPERM when it is not trusted).
zor::UniqueFd openTrusted(const std::string& path) { return zor::openTrustedFile(path, zor::kTrustedFileNoWrite); }

// The Base64 body of an "RSA PUBLIC KEY" PEM text, or "" when it is not one.
std::string pemBody(std::string_view pem) {
    // Only white space may stand outside the markers. With two blocks in a file, the second one
    // follows the first end marker and makes the result "". Line breaks inside the body stay, as
    // the decoder skips them.
    const size_t begin = pem.find(kPemBegin);
    const size_t end = pem.find(kPemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return "";
    if (pem.substr(0, begin).find_first_not_of(" \t\r\n") != std::string_view::npos) return "";
    if (pem.substr(end + kPemEnd.size()).find_first_not_of(" \t\r\n") != std::string_view::npos) return "";
    return std::string(pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size()));
}

// The key text of the key file named by the setting, or "".
std::string readKeyFile(const char* path) {
    // A relative path would depend on the working directory of the process. The path is used as
    // written, without the rootedPath step that the setting's own file gets.
    if (path[0] != '/') {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification key file %1$s is not an absolute path", path);
        return "";
    }
    zor::UniqueFd fd = openTrusted(path);
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_START_STOP,
                  "The verification key file %1$s cannot be used (errno %2$d): it must be a regular file of root "
                  "that only its owner can write",
                  path, errno);
        return "";
    }
    std::string pem;
    if (zor::readToEnd(fd.get(), pem, ZOR_VERIFY_KEY_FILE_MAX) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification key file %1$s cannot be read (errno %2$d)", path, errno);
        return "";
    }
    std::string body = pemBody(pem);
    // An empty string is the failure value for the caller, so an empty body has to be reported
    // here.
    if (body.empty())
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification key file %1$s is not an RSA PUBLIC KEY PEM file", path);
    return body;
}

bool knownSignatureDigest(const char* name) {
    // The comparison is exact, so "sha256" in lower case is refused.
    for (const char* d : kSignatureDigests)
        if (std::strcmp(d, name) == 0) return true;
    return false;
}

// The verification setting: the key text and the digest. False when the
// setting's file exists but cannot be trusted or used.
bool readVerificationSetting(std::string& keyText, std::string& digest) {
    // The defaults go in first so that the file may name just one of the two: with only
    // verification_digest = SHA512, the built-in key is used with SHA512.
    keyText = zorBuiltInPublicKey;
    digest = ZOR_VERIFY_DEFAULT_DIGEST;
    const std::string path = zor::rootedPath(ZOR_VERIFY_SETTINGS_FILE);
    {
        zor::UniqueFd fd = openTrusted(path);
        // Only a file that does not exist means "use the defaults"; any other error refuses the
        // set-up. errno must be looked at before another call can change it.
        if (!fd && errno == ENOENT) return true;
        if (!fd) {
            ZOR_ERROR(ZOR_COMP_START_STOP,
                      "The verification setting %1$s cannot be used (errno %2$d): it must be a regular file of root "
                      "that only its owner can write",
                      path.c_str(), errno);
            return false;
        }
    }
    List* list = nullptr;
    if (const int r = createPropList(path.c_str(), &list); r != PROP_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification setting %1$s cannot be read (%2$d)", path.c_str(), r);
        return false;
    }
    bool good = true;
    // Stops at the first bad entry, yet still reaches the release of the list below. keyText and
    // digest may then hold rejected values, so the caller must drop both when the result is false.
    for (void* e = getNext(list, nullptr); e != nullptr && good; e = getNext(list, e)) {
        const PropEntry* entry = static_cast<const PropEntry*>(e);
        const char* name = entry->name;
        const char* value = entry->value;
        if (std::strcmp(name, ZOR_VERIFY_KEY_FILE_KEY) == 0) {
            keyText = readKeyFile(value);
            good = !keyText.empty();
        } else if (std::strcmp(name, ZOR_VERIFY_DIGEST_KEY) == 0) {
            digest = value;
            good = knownSignatureDigest(value);
            if (!good)
                ZOR_ERROR(ZOR_COMP_START_STOP, "The verification digest %1$s is not one of SHA256, SHA384, SHA512",
                          value);
        } else {
            // An unknown name is an error because a misspelt key would otherwise leave the default
            // in force unnoticed.
            ZOR_ERROR(ZOR_COMP_START_STOP, "Unknown key %1$s in the verification setting %2$s", name, path.c_str());
            good = false;
        }
    }
    deletePropList(list);
    return good;
}

}  // namespace

// Points at the static buffer, which the caller must not free and whose text changes when a key
// with another digest is built.
const char* verificationDigest() { return digestName; }

int initZorRSAContext(const char* toolkitDir, int fips) {
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Initializing the RSA context, fips mode = %1$d", fips);
    // Remembered so that a failing key step takes down only what this call made; a context from an
    // earlier call stays in place.
    const bool hadContext = ctx != nullptr;
    if (loadYRM(toolkitDir) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error during loading of YRM libraries...");
        return -1;
    }
    if (setContext(toolkitDir, fips) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Couldn't set context ...");
        unloadYRM();
        return -1;
    }
    if (setPublicKey() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Couldn't set public key ...");
        if (!hadContext) {
            disposeContext();
            unloadYRM();
        }
        return -1;
    }
    return 0;
}

void disposeZorRSAContext() {
    // The key needs the context to be freed, and both need the library, so this order cannot
    // change. After disposeContext, disposePublicKey would return -1 and free nothing.
    disposePublicKey();
    disposeContext();
    unloadYRM();
}

YRM_CTX* initYrmCrypto(const char* directory, int fips) {
    YrmStatus status{};
    YRM_CTX* c = yrm::YRM_Init(&status, directory);
    // The library may hand back a context together with an error, and that context must be cleaned
    // up. With a null one there is nothing to release, so the failure is just traced.
    if (c != nullptr && status.majRC == YRM_MAJ_ERROR) return failSetUp(c, status);
    if (c == nullptr) {
        traceStatus(status);
        return nullptr;
    }
    // Only the value 1 asks for FIPS mode; any other number gives "off".
    const char* mode = fips == 1 ? "on" : "off";
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Setting yrm fips mode to (%1$s) ...", mode);
    yrm::YRM_SetValue(c, &status, YRM_ATTR_FIPS_MODE, mode);
    if (status.majRC == YRM_MAJ_ERROR) return failSetUp(c, status);
    yrm::YRM_Attach(c, &status);
    if (status.majRC == YRM_MAJ_ERROR) return failSetUp(c, status);
    // The mode asked for was set before the attach; the one really in force is read from the
    // status that the attach filled in.
    const bool fipsMode = (status.mode & YRM_MODE_FIPS) != 0;
    if (fipsMode)
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Yrm is operating in fips mode...");
    else
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Yrm is NOT operating in fips mode...");
    // Asked for FIPS mode, the self-test runs whatever the library reports.
    if (fipsMode || fips == 1) {
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Performing FIPS 140-2 self test...");
        yrm::YRM_SelfTest(c, &status);
        // Stricter than the other steps, which fail on YRM_MAJ_ERROR alone: anything but OK ends
        // the set-up here.
        if (status.majRC != YRM_MAJ_OK) {
            // Makes sure the text ends inside its array before it is printed with %s.
            status.description[sizeof status.description - 1] = '\0';
            ZOR_ERROR(ZOR_COMP_START_STOP,
                      "Self Test Function Failed  - YRM Status=majRC:(%1$d)-minRC:(%2$d) description=(%3$s)",
                      status.majRC, status.minRC, status.description);
            YrmStatus ignored{};
            yrm::YRM_Cleanup(c, &ignored);
            return nullptr;
        }
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Self test passed!");
    }
    char version[80] = {};
    // The buffer starts zeroed and the library is offered 79 of its 80 bytes, so the version is
    // terminated however long it is.
    yrm::YRM_GetValue(c, &status, YRM_ATTR_VERSION, version, sizeof version - 1);
    if (status.majRC == YRM_MAJ_ERROR) return failSetUp(c, status);
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Yrm version is %1$s", version);
    yrm::YRM_RAND_seed(c, kRandomSeed, sizeof kRandomSeed - 1);
    return c;
}

int setContext(const char* directory, int fips) {
    // An existing context wins and the arguments are ignored, so a later call with another fips
    // value does not switch the mode.
    if (ctx != nullptr) return 0;
    if (directory == nullptr) return -1;
    ctx = initYrmCrypto(directory, fips);
    return ctx != nullptr ? 0 : -1;
}

void disposeContext() {
    if (ctx == nullptr) return;
    YrmStatus status{};
    yrm::YRM_ReleaseContext(ctx, &status);
    // Cleared so that a second call does nothing and a later setContext makes a new context.
    ctx = nullptr;
}

int setPublicKey() {
    if (ctx == nullptr) return -1;
    // While a key exists the setting is not read again; a changed file takes effect only after
    // disposePublicKey.
    if (pubKey != nullptr) return 0;
    pubKey = read_public_key(ctx);
    return pubKey != nullptr ? 0 : -1;
}

int disposePublicKey() {
    if (ctx == nullptr) return -1;
    if (pubKey != nullptr) yrm::YRM_EVP_PKEY_free(ctx, pubKey);
    pubKey = nullptr;
    return 0;
}

YRM_EVP_PKEY* read_public_key(YRM_CTX* context) {
    std::string keyText, digest;
    if (context == nullptr || !readVerificationSetting(keyText, digest)) return nullptr;
    YRM_EVP_PKEY* key = yrm::YRM_EVP_PKEY_new(context);
    if (key == nullptr) return nullptr;
    // Null asks the decoder to allocate the buffer, which is then freed here on success and
    // failure alike.
    unsigned char* der = nullptr;
    const int length = varq_do_b64decode_string(context, keyText.data(), static_cast<int>(keyText.size()), &der);
    // The parser moves p forward, while der has to keep the start for the length check and for
    // free.
    const unsigned char* p = der;
    YRM_EVP_PKEY* built = length > 0 ? yrm::YRM_d2i_PublicKey(context, YRM_EVP_PKEY_RSA, &key, &p, length) : nullptr;
    // The text must be one key and nothing after it.
    const bool whole = built != nullptr && p == der + length;
    std::free(der);
    if (!whole) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification key is not one DER RSA public key");
        yrm::YRM_EVP_PKEY_free(context, built != nullptr ? built : key);
        return nullptr;
    }
    // The size is in bytes: 256 give 2048 bits and pass, 128 give 1024 and are refused.
    const int bits = 8 * yrm::YRM_EVP_PKEY_size(context, built);
    if (bits < ZOR_VERIFY_MIN_KEY_BITS) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The verification key has %1$d bits; at least %2$d are needed", bits,
                  ZOR_VERIFY_MIN_KEY_BITS);
        yrm::YRM_EVP_PKEY_free(context, built);
        return nullptr;
    }
    // Reached only with an accepted key, so a failed build leaves the earlier digest name
    // standing. The three permitted names have six characters each and fit the 16 bytes.
    std::snprintf(digestName, sizeof digestName, "%s", digest.c_str());
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Verification key of %1$d bits, digest %2$s", bits, digestName);
    return built;
}

int varq_do_b64decode_string(YRM_CTX* context, const char* text, int length, unsigned char** output) {
    if (context == nullptr || output == nullptr || text == nullptr || length < 0) return -1;
    YRM_EVP_ENCODE_CTX* e = yrm::YRM_EVP_ENCODE_CTX_new(context);
    // *output is untouched at this point. A caller should take 0 as well as -1 for "nothing
    // decoded", as read_public_key does with length > 0.
    if (e == nullptr) return 0;
    // Notes who owns the buffer: one allocated here is freed again on failure, a caller's buffer
    // never is.
    const bool allocated = *output == nullptr;
    // Roomy, as four characters decode to at most three bytes; the extra byte keeps the request
    // above zero for empty text.
    if (allocated) *output = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    int total = -1;
    if (*output != nullptr) {
        yrm::YRM_EVP_DecodeInit(context, e);
        int n = 0, last = 0;
        // The final call writes behind the n bytes already decoded, and the result is the sum of
        // both parts. If either call fails, total stays -1 and the partial output does not count.
        if (yrm::YRM_EVP_DecodeUpdate(context, e, *output, &n, reinterpret_cast<const unsigned char*>(text), length) >=
                0 &&
            yrm::YRM_EVP_DecodeFinal(context, e, *output + n, &last) == 1)
            total = n + last;
    }
    yrm::YRM_EVP_ENCODE_CTX_free(context, e);
    if (total < 0 && allocated) {
        std::free(*output);
        *output = nullptr;
    }
    return total;
}
