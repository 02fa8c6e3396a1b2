// Installation parameters: the built-in defaults, then the values of the
// installation response file, whose legacy key names are mapped first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/localisation/localisation.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/zor_string.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "agent/main/unix/common/base_dir.h"
#include "pov_wchar.h"

// Builds the installation parameters in two layers: setDefaultInstParams fills in the defaults,
// then setParametersNew finds the response file, renames its legacy keys and reads values over
// those defaults. A missing or rejected value keeps its default and does not fail the run; only
// trouble with the file or its list does. The results stay in these globals, from which
// setFilesToCopy and buildConfRecord later take them. The order inside setParametersNew matters,
// because the certificate and template paths are built from the directory that temp_dir may
// replace.
InstallParams inst_params;
char inst_srcfiles[INST_FILE_ROWS][INST_TEXT_SIZE];
char inst_destfiles[INST_FILE_ROWS][INST_TEXT_SIZE];
char destdir[INST_TEXT_SIZE];
char certdir[INST_TEXT_SIZE];
char privatedir[INST_TEXT_SIZE];
char confdir[INST_TEXT_SIZE];
char uninstdir[INST_TEXT_SIZE];
char vxldir[INST_TEXT_SIZE];

using zor::inst::copyText;

namespace {

constexpr const char* kDefaultFilesSubdir = "utilities/default/";
constexpr const char* kLogPropertiesName = "qamlog.properties";
constexpr const char* kConfTemplateName = "qamagent.ini";
constexpr const char* kServerCertName = "cert.arm";
// Compared exactly, so "None" would be taken as a path.
constexpr const char* kNoCertificate = "none";

// Legacy key names of older response files and their current names.
struct KeyMapping {
    // oldName is matched without regard to case, and the entry then takes newName exactly as
    // spelled here.
    const char* oldName;
    const char* newName;
};
// Rows whose two names differ only in case also normalise spelling: "PORT" matches "Port" and
// becomes "port". That matters because responseValue compares exactly. A current name without such
// a row, for example "secure_port", is found only in its exact spelling.
constexpr KeyMapping kLegacyKeys[] = {
    {"ScanGroup", "scanGroup"},
    {"MessageHandlerAddress", "server"},
    {"Port", "port"},
    {"SecureAuth", "secure_port"},
    {"SecureAll", "client_auth_secure_port"},
    {"UseProxy", "useProxy"},
    {"ProxyAddress", "proxyName"},
    {"ProxyPort", "proxyPort"},
    {"SecurityLevel", "security_level"},
    {"InstallServerCertificate", "installCertificate"},
    {"ServerCertFilePath", "certificate_path"},
    {"AgentCertFilePath", "private_certificate_path"},
    {"UBEInstallPath", "UBE_DestinationDirectory"},
    {"FipsEnabled", "fips_enabled"},
    {"AgentInstallPath", "agt_install_path"},
    {"AgentTempPath", "agt_tmp_path"},
    {"InstallOnDD", "dsd"},
    {"SystemActiveProcessors", "system_active_processors"},
    {"SharedPoolCapacity", "shared_pool_capacity"},
    {"ProcessorType", "processor_type"},
    {"MachineType", "machine_type"},
};

// The response file's keys and how each is read, in the order they are read.
struct ResponseKey {
    // The pointer is untyped, so the compiler cannot check it against the kind: text and yes/no
    // kinds need a 512-byte buffer; number, port and flag kinds need an int32_t.
    const char* key;
    int kind;
    void* field;
};
// The pointers stay valid because setDefaultInstParams assigns into the same inst_params object.
// The keys for temp_dir, the certificates, dsd and the logging properties are not in this table;
// setParametersNew handles them around it.
const ResponseKey kResponseKeys[] = {
    {"scanGroup", INST_KIND_TEXT, inst_params.scanGroup},
    {"server", INST_KIND_DECODED_TEXT, inst_params.server},
    {"port", INST_KIND_PORT, &inst_params.port},
    {"secure_port", INST_KIND_PORT, &inst_params.securePort},
    {"client_auth_secure_port", INST_KIND_PORT, &inst_params.clientAuthSecurePort},
    {"uri", INST_KIND_TEXT, inst_params.uri},
    {"organization", INST_KIND_DECODED_TEXT, inst_params.organization},
    {"useProxy", INST_KIND_YES_NO, inst_params.useProxy},
    {"proxyName", INST_KIND_TEXT, inst_params.proxyName},
    {"proxyPort", INST_KIND_PORT, &inst_params.proxyPort},
    {"security_level", INST_KIND_NUMBER, &inst_params.securityLevel},
    {"fips_enabled", INST_KIND_YES_NO, inst_params.fipsEnabled},
    {"agt_tmp_path", INST_KIND_TEXT, inst_params.agentTempDir},
    {"UBE_DestinationDirectory", INST_KIND_TEXT, inst_params.ubeDestinationDir},
    {"UBESingleUserMode", INST_KIND_FLAG, &inst_params.ubeSingleUserMode},
};

// The value of the first entry named exactly key. The response file may
// hold values that are nobody else's business, and the trace is readable by
// everyone, so this lookup traces nothing.
const char* responseValue(List* list, const char* key) {
    // The result points into the list entry and is not a copy, so use it before deletePropList.
    // With duplicates the first entry wins: "Port=1" followed by "port=2" gives "1", since both
    // are named "port" after the mapping.
    if (list == nullptr) return nullptr;
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e)))
        if (e->name != nullptr && std::strcmp(e->name, key) == 0) return e->value;
    return nullptr;
}

// Matches whole words with their case, so "YES" is not found among "yes", "Y", "y".
bool oneOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

// Returns 0 so that a reader can end with it directly. A rejected value is traced in the same
// words as a missing one, and only the key is named, never the value.
int keepDefault(const char* key) {
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Lack of parameter: %s", key);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Default value for %s will be used.", key);
    return 0;
}

// dir must be a buffer of INST_TEXT_SIZE bytes. An empty text stays empty, since a lone '/' would
// turn "not set" into the root directory. A text of 510 characters still gets its slash; one of
// 511 has no room and is left as it is.
void appendSlash(char* dir) {
    const size_t len = std::strlen(dir);
    if (len > 0 && dir[len - 1] != '/' && len + 1 < INST_TEXT_SIZE) {
        dir[len] = '/';
        dir[len + 1] = '\0';
    }
}

// The logging properties the new agent is pointed at: a file only root can
// change, for the agent runs as root and follows what it says (where its
// logs go, which programs a handler runs).
bool trustedLogProperties(const char* path) {
    struct stat st {};
    // The path becomes the text of a link, and a relative one would be resolved from the link's
    // directory instead of the current one. lstat does not follow links, so a link at this path
    // fails the regular-file test below.
    if (path[0] != '/' || zor::inst::hasControlByte(path) || ::lstat(path, &st) != 0) return false;
    // Mode 0644 owned by root passes; 0664 fails because the group may write.
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where the response file is: the command line's, the environment's, or
// the fixed one. False when the environment names a file that is not there.
bool responseFilePath(const char* given, std::string& path) {
    // A path from the command line is not checked here. If the file cannot be opened,
    // setParametersNew goes on with the defaults and returns 1, unlike a missing file named by the
    // environment, which gives -1.
    if (given != nullptr && *given != '\0') {
        path = given;
        return true;
    }
    // A variable that is set but empty still counts as set: stat fails on the empty path and the
    // result is false, with no fallback to the fixed file.
    if (const char* env = std::getenv(INST_RESPONSE_ENV); env != nullptr) {
        struct stat st {};
        if (::stat(env, &st) != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Response file does not exists %s", env);
            return false;
        }
        path = env;
        return true;
    }
    path = zor::rootedPath(INST_RESPONSE_FILE);
    return true;
}

// Fills the two certificate source rows, which setDefaultInstParams has emptied. Rows left empty
// tell moveCertificate that there is nothing to do.
void readCertificates(List* list) {
    // Starting from "n" means that a missing or rejected key installs no certificate.
    char install[INST_TEXT_SIZE] = "n";
    readAndValidResponseParam(list, install, "installCertificate", INST_KIND_YES_NO);
    if (std::strcmp(install, "y") != 0) return;
    char custom[INST_TEXT_SIZE] = "";
    const bool given = readAndValidResponseParam(list, custom, "ServerCustomSSLCertificate", INST_KIND_YES_NO) == 1;
    // Only an explicit no selects cert.arm from the default files directory. With a yes, or
    // without the key, the path has to come from certificate_path, and the row stays empty if that
    // is missing too.
    if (given && std::strcmp(custom, "n") == 0) {
        copyText(inst_srcfiles[INST_ROW_SERVER_CERT], INST_TEXT_SIZE,
                 std::string(inst_params.defaultFilesDir) + kServerCertName);
    } else {
        readAndValidResponseParam(list, inst_srcfiles[INST_ROW_SERVER_CERT], "certificate_path", INST_KIND_TEXT);
        // The validator takes "none" as "no certificate": it names no file to move.
        if (std::strcmp(inst_srcfiles[INST_ROW_SERVER_CERT], kNoCertificate) == 0)
            inst_srcfiles[INST_ROW_SERVER_CERT][0] = '\0';
    }
    // Read for either choice of server certificate, so a private certificate can accompany the
    // default cert.arm.
    readAndValidResponseParam(list, inst_srcfiles[INST_ROW_PRIVATE_CERT], "private_certificate_path", INST_KIND_TEXT);
    if (std::strcmp(inst_srcfiles[INST_ROW_PRIVATE_CERT], kNoCertificate) == 0)
        inst_srcfiles[INST_ROW_PRIVATE_CERT][0] = '\0';
}

// Does not go through readAndValidResponseParam: a missing key is passed over silently, and a
// refused path is logged as an error. In both cases the row keeps the default set by
// setDefaultInstParams.
void readLogProperties(List* list) {
    const char* value = responseValue(list, "qamlog_properties_path");
    if (value == nullptr) return;
    if (!trustedLogProperties(value)) {
        ZOR_ERROR(ZOR_COMP_INSTALL,
                  "qamlog_properties_path does not name a regular file that only root can change; the default "
                  "logging properties are used.");
        return;
    }
    copyText(inst_srcfiles[INST_ROW_LOG_PROPERTIES], INST_TEXT_SIZE, value);
}

}  // namespace

// Both directories must end in '/', because names are appended directly: "/opt/agent/" gives
// "/opt/agent/utilities/default/". A null argument is treated as empty text, which leaves relative
// paths.
void setDefaultInstParams(const char* installDir, const char* dataDir) {
    const std::string install = installDir != nullptr ? installDir : "";
    const std::string data = dataDir != nullptr ? dataDir : "";
    InstallParams& p = inst_params;
    // Clears what an earlier call or response file left. ubeDestinationDir gets no value below, so
    // it stays empty unless the response file names one.
    p = InstallParams{};
    copyText(p.defaultFilesDir, INST_TEXT_SIZE, install + kDefaultFilesSubdir);
    copyText(p.scanGroup, INST_TEXT_SIZE, "DEFAULT");
    copyText(p.server, INST_TEXT_SIZE, "localhost");
    p.port = 9988;
    p.securePort = 9999;
    copyText(p.uri, INST_TEXT_SIZE, "/msghandler/service");
    copyText(p.organization, INST_TEXT_SIZE, "DEFAULT_CUSTOMER");
    // Puts the default through the same decoding as an organization read from the response file,
    // so that both are stored in one form.
    decodeContent(p.organization);
    copyText(p.useProxy, INST_TEXT_SIZE, "n");
    copyText(p.proxyName, INST_TEXT_SIZE, "none");
    p.proxyPort = 3128;
    p.securityLevel = 0;
    copyText(p.fipsEnabled, INST_TEXT_SIZE, "n");
    copyText(p.installDir, INST_TEXT_SIZE, install);
    copyText(p.dataDir, INST_TEXT_SIZE, data);
    // One byte of the field is held back for the '/' that appendSlash may add.
    defaultTempDir(p.agentTempDir, static_cast<int>(INST_TEXT_SIZE) - 1);
    appendSlash(p.agentTempDir);
    p.clientAuthSecurePort = 9977;
    copyText(p.dsd, INST_TEXT_SIZE, "n");
    p.ubeSingleUserMode = 0;

    copyText(destdir, INST_TEXT_SIZE, install);
    copyText(certdir, INST_TEXT_SIZE, data + "keydb/");
    // Built on certdir, so a data directory "/var/agent/" gives "/var/agent/keydb/private/".
    copyText(privatedir, INST_TEXT_SIZE, std::string(certdir) + "private/");
    // An empty source row means nothing to copy. Only the logging properties and the configuration
    // template get a default source here.
    std::memset(inst_srcfiles, 0, sizeof inst_srcfiles);
    // Based on the installation directory, so a later temp_dir does not move it; only
    // qamlog_properties_path replaces this row.
    copyText(inst_srcfiles[INST_ROW_LOG_PROPERTIES], INST_TEXT_SIZE,
             install + kDefaultFilesSubdir + kLogPropertiesName);
    copyText(inst_srcfiles[INST_ROW_CONF_TEMPLATE], INST_TEXT_SIZE,
             std::string(p.defaultFilesDir) + kConfTemplateName);
}

// Has to run before any lookup, since the readers know only the current names. Entries keep their
// position in the list, which decides between duplicates.
int mapPropNames(List* list) {
    if (list == nullptr) return -1;
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        if (e->name == nullptr) continue;
        for (const KeyMapping& m : kLegacyKeys) {
            if (pov_stricmp(default_codeset, nullptr, e->name, m.oldName) != 0) continue;
            // The copy is made before the old name is freed, so running out of memory leaves this
            // entry intact; entries renamed earlier stay renamed. It comes from strdup because
            // names are released with free.
            char* renamed = ::strdup(m.newName);
            if (renamed == nullptr) return -1;
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Mapping %s to %s", static_cast<const char*>(e->name), m.newName);
            std::free(e->name);
            e->name = renamed;
            // One rename per entry, so the new name is not compared with the remaining rows.
            break;
        }
    }
    return 0;
}

// Looks the key up, refuses control bytes, asks the validator, then converts by kind. Target is
// changed only when the result is 1; each 0 leaves it with the value it had, so callers set the
// default first and may ignore the result.
int readAndValidResponseParam(List* list, void* target, const char* key, int kind) {
    if (target == nullptr || key == nullptr) return 0;
    const char* found = responseValue(list, key);
    // A control byte, here or once decoded, would become a line of its own
    // in the configuration file or reach a program's command line.
    if (found == nullptr || zor::inst::hasControlByte(found)) return keepDefault(key);
    const std::string raw = found;
    std::string probe = raw;  // the validator may rewrite a yes/no word in place
    // The validator gets the copy, and the conversion below works on raw, so whatever it rewrites
    // is dropped.
    if (validateProp(key, probe.data()) != 1) return keepDefault(key);
    switch (kind) {
        case INST_KIND_TEXT:
        case INST_KIND_DECODED_TEXT: {
            // A key with nothing after it counts as missing and does not blank the default.
            if (raw.empty()) return keepDefault(key);
            char* field = static_cast<char*>(target);
            // decodeContent works in the field itself, so the old text has to be saved before it
            // is overwritten.
            const std::string previous = field;
            copyText(field, INST_TEXT_SIZE, raw);
            if (kind == INST_KIND_DECODED_TEXT && decodeContent(field) < 0) {
                copyText(field, INST_TEXT_SIZE, previous);
                return keepDefault(key);
            }
            return 1;
        }
        case INST_KIND_NUMBER:
        case INST_KIND_PORT: {
            long value = 0;
            // The range is tested before the narrowing cast: where long has 64 bits, 2147483648 is
            // refused instead of turning into a negative number.
            if (!zor_whole_long(raw.c_str(), &value) || value < INT32_MIN || value > INT32_MAX)
                return keepDefault(key);
            // An empty or zero port would be written and then refused by the agent.
            if (kind == INST_KIND_PORT && (raw.empty() || value < 1 || value > 65535)) return keepDefault(key);
            *static_cast<int32_t*>(target) = static_cast<int32_t>(value);
            return 1;
        }
        case INST_KIND_YES_NO: {
            // Stored as one letter, which lets readCertificates compare with "y" alone. Any other
            // word keeps the default.
            const char* letter = oneOf(raw, {"yes", "Y", "y"}) ? "y" : oneOf(raw, {"no", "N", "n"}) ? "n" : nullptr;
            if (letter == nullptr) return keepDefault(key);
            copyText(static_cast<char*>(target), INST_TEXT_SIZE, letter);
            return 1;
        }
        // Unlike a yes/no value, an unlisted word that passes the validator does not keep the
        // default; it stores 0.
        case INST_KIND_FLAG:
            *static_cast<int32_t*>(target) = oneOf(raw, {"Y", "y", "true", "yes"}) ? 1 : 0;
            return 1;
        default:
            return keepDefault(key);
    }
}

// Each return of -1 comes before the first value is read, so the globals then hold the plain
// defaults.
int setParametersNew(const char* installDir, const char* dataDir, const char* responseFile) {
    setDefaultInstParams(installDir, dataDir);
    std::string path;
    if (!responseFilePath(responseFile, path)) return -1;
    List* list = nullptr;
    const int rc = createPropListNoValueTrace(path.c_str(), &list);
    if (rc == PROP_CANNOT_OPEN) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "No response file %s: the default parameters are used.", path.c_str());
        return 1;
    }
    if (rc != PROP_OK) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: Not create properties list");
        return -1;
    }
    // A response file without a key leaves every default in place.
    if (entries(list) > 0 && mapPropNames(list) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: Map properties list");
        deletePropList(list);
        return -1;
    }
    // Read before the rest because readCertificates and the template row build on this directory.
    // The slash is added since a value such as "/tmp/files" would otherwise give
    // "/tmp/filescert.arm".
    readAndValidResponseParam(list, inst_params.defaultFilesDir, "temp_dir", INST_KIND_TEXT);
    appendSlash(inst_params.defaultFilesDir);
    for (const ResponseKey& k : kResponseKeys) readAndValidResponseParam(list, k.field, k.key, k.kind);
    readCertificates(list);
    readAndValidResponseParam(list, inst_params.dsd, "dsd", INST_KIND_YES_NO);
    readLogProperties(list);
    // Built again because the default row still points into the directory that temp_dir may have
    // replaced.
    copyText(inst_srcfiles[INST_ROW_CONF_TEMPLATE], INST_TEXT_SIZE,
             std::string(inst_params.defaultFilesDir) + kConfTemplateName);
    // The values have been copied into the globals by now, so nothing refers to the list any more.
    deletePropList(list);
    return 0;
}

// Points into inst_params, so the text changes with the next setDefaultInstParams; it is empty
// when the response file gave no directory.
const char* getUBEInstallPath() { return inst_params.ubeDestinationDir; }

int getUBESingleUserMode() { return inst_params.ubeSingleUserMode; }
