/*
 * Composes the agent's configuration file from a record and extends the logging properties file
 * with a filter section. Each writer builds the complete text in memory and hands it to
 * atomicRewrite in one call. writeMainConfFile disregards what an old file held, while
 * writeMirrelConfFile reads the old text and appends to it, so calling it twice adds the section
 * twice. Both join dir and the file name without a separator, so dir has to end in '/'.
 */
#include "agent/install/lib/configlib.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/install/lib/agent_dirs.h"

namespace {

// Longest directory text writeMainConfFile accepts, counted without the terminator and before the
// file name is added.
constexpr size_t kDirMax = 511;
// Upper bound passed to readToEnd for the existing properties file: 16 MiB, or 16777216 bytes.
constexpr size_t kPropertiesMax = 16 * 1024 * 1024;
// Octal: the owner may write, everybody may read.
constexpr mode_t kConfMode = 0644;
// The reload lines are comments in the written file. Each table entry in mainConfText puts one
// last among its comments, directly above the setting.
constexpr const char* kReloadNo = "# (Reloadable: No)";
constexpr const char* kReloadYes = "# (Reloadable: Yes)";

std::string hashes(size_t n) { return std::string(n, '#'); }
std::string blanks(size_t n) { return std::string(n, ' '); }

// How an entry's value is written, and when.
enum class Kind { Text, OptionalText, Number, Directory };

// One setting of the configuration file. number counts only for Kind::Number and text for the
// other kinds, so a number entry passes "" for text to reach the last member. key is not copied
// and must outlive the entry; the tables use literals.
struct Entry {
    const char* key;
    std::vector<std::string> comments;  // the reload line included
    Kind kind;
    std::string text;
    int number = 0;
};

void appendEntry(std::string& s, const Entry& e) {
    // An empty optional value drops the whole entry, comments included. Kind::Text has no such
    // exception: an empty server is still written as "server = " with nothing after it.
    if (e.kind == Kind::OptionalText && e.text.empty()) return;
    for (const auto& c : e.comments) s.append(c).append("\n");
    s.append(e.key).append(" = ");
    // A port of 80 gives "port = 80".
    if (e.kind == Kind::Number) {
        s.append(std::to_string(e.number));
    } else if (e.kind == Kind::Directory) {
        // Written with its "dir/.." steps resolved when that works.
        std::vector<char> copy(e.text.begin(), e.text.end());
        // resolvePath edits in place and needs a writable, terminated string, so it gets a copy
        // and e.text stays intact as the fallback. "/opt/inst/../agent" is written as
        // "/opt/agent", while "./agent" is refused by resolvePath and written as it stands.
        copy.push_back('\0');
        s.append(resolvePath(copy.data()) == 0 ? copy.data() : e.text.c_str());
    } else {
        s.append(e.text);
    }
    // The first line end closes the setting, the second leaves a blank line before the next entry.
    s.append("\n\n");
}

// title is written as given, so it must bring its own leading '#' or the line would not be a
// comment. The lines around it are '#' and 37 blanks, 38 characters wide.
void appendBanner(std::string& s, const char* title) {
    s.append("#").append(blanks(37)).append("\n");
    s.append(title).append("\n");
    s.append("#").append(blanks(37)).append("\n");
}

// field must be zero-terminated; the copy makes the entry independent of the record.
std::string text(const char* field) { return std::string(field); }

// The agent identifier is 64 bits wide and Entry::number is an int, so the identifier is turned
// into text here and travels as Kind::Text.
std::string decimal(int64_t value) {
    char out[ZOR_INT64_TEXT_SIZE];
    zorInt64toA(out, value);
    return out;
}

// The text fields of a record that a line end would break out of their line.
bool holdsLineEnd(const AgentConfRecord& r, const char** field) {
    // This table has to name every text field that mainConfText writes; a text field added to the
    // record needs a row here too, or its line ends go unnoticed. Numbers are left out because
    // their decimal form cannot hold a line end. The names are the keys in the file, which is what
    // the error message shows.
    const std::pair<const char*, const char*> fields[] = {
        {"agent_version", r.agentVersion}, {"scan_group", r.scanGroup},       {"server", r.server},
        {"fips_enabled", r.fips},          {"path", r.uri},                   {"organization", r.organization},
        {"use_proxy", r.useProxy},         {"proxy", r.proxyName},            {"zelvan_common_dir", r.commonDir},
        {"trace_level", r.traceLevel},     {"agent_base_dir", r.baseDir},     {"agent_base_data_dir", r.baseDataDir},
        {"agent_temp_dir", r.tempDir},     {"scan_exclude_dirs", r.excludeDirs}, {"userdata1", r.userdata1},
        {"userdata2", r.userdata2},        {"userdata3", r.userdata3},        {"assume_auto_fs", r.assumeAutoFs},
        {"dsd_enabled", r.dsdEnabled},
    };
    for (const auto& [name, value] : fields) {
        // Either character alone is enough. A userdata1 of "a\nport = 1" would otherwise put a
        // port line of its own into the file. The first field found in table order is reported,
        // and *field is set only in that case.
        if (std::strpbrk(value, "\r\n") != nullptr) {
            *field = name;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace zor {

// Builds the text from the record alone and touches no file. It does not check for line ends
// itself; writeMainConfFile calls holdsLineEnd before it.
std::string mainConfText(const AgentConfRecord& r) {
    std::string s;
    s.append(hashes(79)).append("\n");
    for (const char* line : {"# Configuration file of the agent.",
                             "#",
                             "# Each setting is a line \"key = value\". A setting marked reloadable",
                             "# takes effect when the agent reloads its configuration; any other",
                             "# one when the agent starts again.",
                             "#",
                             "# Written at installation.",
                             "#"})
        s.append(line).append("\n");
    s.append(hashes(79)).append("\n");

    // One '#', 60 blanks and one '#' make 62 characters, the width of the full hash lines above
    // and below the box.
    const std::string boxBlank = "#" + blanks(60) + "#";
    s.append(hashes(62)).append("\n").append(boxBlank).append("\n");
    s.append("#         VUQ NEP PELLOR Agent configuration file             #\n");
    s.append(boxBlank).append("\n").append(hashes(62)).append("\n\n");

    s.append("############################################\n");
    s.append("########## Common Configuration Section ####\n");
    s.append("############################################\n\n");
    appendBanner(s, "#              AGENT PARAMETERS       ");

    const std::string userData = "# Custom user data ";
    // Entries are written in table order. The ranges named in the comments are not enforced here:
    // a number goes out as the record holds it, so the caller has to supply valid ones.
    const Entry common[] = {
        {"agent_version", {"# Agent Version", kReloadNo}, Kind::Text, text(r.agentVersion)},
        {"agentid", {"# Agent Identifier", kReloadNo}, Kind::Text, decimal(r.agentID)},
        {"scan_group",
         {"# Scan Group (division) that the agent should be a member of.",
          "# This is a recommendation and is only used for the initial registration with",
          "# the server. The server may ignore the recommendation and reassign the agent",
          "# into a default scan group that has been designated by the inventory",
          "# administrator on the server. The inventory administrator may also reassign",
          "# the agent to another scan group at anytime. This value may not reflect the",
          "# current scan group that the agent is actually assigned to if it has",
          "# reassigned on the server.", kReloadNo},
         Kind::Text, text(r.scanGroup)},
        {"organization", {"# Organization", kReloadNo}, Kind::Text, text(r.organization)},
        {"scan_exclude_dirs",
         {"# Directories to be excluded from software scan (dir_name1;dir_name2;...;)", kReloadYes},
         Kind::OptionalText, text(r.excludeDirs)},
        {"assume_auto_fs", {"# Assume all auto fs to be of this type (none, local, remote)", kReloadYes},
         Kind::OptionalText, text(r.assumeAutoFs)},
        {"userdata1", {userData, kReloadYes}, Kind::OptionalText, text(r.userdata1)},
        {"userdata2", {userData, kReloadYes}, Kind::OptionalText, text(r.userdata2)},
        {"userdata3", {userData, kReloadYes}, Kind::OptionalText, text(r.userdata3)},
        {"trace_size",
         {"# Trace size (in bytes, values between 64KB and 16MB allowed)",
          "# This parameter has no effect unless parameter trace_files is greater than one", kReloadYes},
         Kind::Number, "", r.traceSize},
        {"trace_level", {"# Trace level (MIN,MID,MAX)", kReloadYes}, Kind::Text, text(r.traceLevel)},
        {"trace_files",
         {"# Number of trace files (values between 1 and 10 allowed)",
          "# 2 additional files will be created to trace errors only", kReloadNo},
         Kind::Number, "", r.traceFiles},
        {"msglog_size",
         {"# Message log size (in bytes, values between 64KB and 16MB allowed)",
          "# This parameter has no effect unless parameter msglog_files is greater than one", kReloadYes},
         Kind::Number, "", r.msglogSize},
        {"msglog_files", {"# Number of message log files (values between 1 and 10 allowed)", kReloadNo},
         Kind::Number, "", r.msglogFiles},
        {"zelvan_common_dir", {"# Zelvan Common Directory", kReloadNo}, Kind::Text, text(r.commonDir)},
        {"agent_base_dir", {"# Agent Base Directory", "# Please do not modify this parameter!", kReloadNo},
         Kind::Directory, text(r.baseDir)},
        {"agent_base_data_dir",
         {"# Agent Base Data Directory", "# Please do not modify this parameter!", kReloadNo}, Kind::Directory,
         text(r.baseDataDir)},
        {"agent_temp_dir", {"# Agent Temporary Directory", kReloadNo}, Kind::Text, text(r.tempDir)},
        {"dsd_enabled",
         {"# Enable specific node detection algorithm to support Sun DSD machines [y/n].",
          "# This property should be set to 'y' on DSD machines only.", kReloadYes},
         Kind::Text, text(r.dsdEnabled)},
    };
    for (const Entry& e : common) appendEntry(s, e);

    s.append(hashes(65)).append("\n");
    s.append("########## Specific Section for HTTP communication type #########\n");
    s.append(hashes(65)).append("\n\n");
    appendBanner(s, "#              SERVER PARAMETERS      ");

    // The connection settings use the same entry rules as the common table. None of them is
    // optional, so each key appears in the file even when its value is empty or 0.
    const Entry server[] = {
        {"server", {"# Preferred Server", kReloadNo}, Kind::Text, text(r.server)},
        {"port", {"# Server Port", kReloadNo}, Kind::Number, "", r.port},
        {"path", {"# Servlet Path", kReloadNo}, Kind::Text, text(r.uri)},
        {"use_proxy", {"# Use Proxy [y/n]", kReloadNo}, Kind::Text, text(r.useProxy)},
        {"proxy", {"# Proxy", kReloadNo}, Kind::Text, text(r.proxyName)},
        {"proxy_port", {"# Proxy Port", kReloadNo}, Kind::Number, "", r.proxyPort},
        {"secure_port", {"# Secure Port without client authentication", kReloadNo}, Kind::Number, "", r.securePort},
        {"client_auth_secure_port", {"# Secure Port with client authentication", kReloadNo}, Kind::Number, "",
         r.clientAuthPort},
        {"security_level", {"# Security Level (0 none, 1 ssl, 2 ssl client)", kReloadNo}, Kind::Number, "",
         r.securityLevel},
        {"fips_enabled", {"# Fips Enabled [y/n]", kReloadNo}, Kind::Text, text(r.fips)},
    };
    for (const Entry& e : server) appendEntry(s, e);
    s.append("#").append(blanks(37)).append("\n");
    return s;
}

}  // namespace zor

// The directory is handled before the record is examined, so a record refused for a line end may
// still leave a newly created directory behind.
int writeMainConfFile(const char* dir, const AgentConfRecord& record) {
    // A length of 511 passes and 512 is refused. The message replaces NULL by an empty string
    // because printing NULL with %s is undefined.
    if (dir == nullptr || std::strlen(dir) > kDirMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Could not create directory %s.", dir != nullptr ? dir : "");
        return 0;
    }
    struct stat st;
    // Success shows only that the name exists. When something other than a directory bears it, the
    // failure comes later, from the rewrite.
    if (::stat(dir, &st) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Directory %s does not exist - creating it...", dir);
        if (zor_mkdir(dir) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Could not create directory %s.", dir);
            return 0;
        }
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Directory %s successfully created.", dir);
    }
    // Without the final slash, "/opt/agent" would yield "/opt/agentqamagent.ini".
    const std::string path = std::string(dir) + "qamagent.ini";
    const char* field = nullptr;
    // Checked before the rewrite, so a refused record leaves an existing configuration file
    // untouched.
    if (holdsLineEnd(record, &field)) {
        // Its second line would be read as a setting of its own.
        ZOR_ERROR(ZOR_COMP_INSTALL, "Cannot create configuration file: the value of %s holds a line end.", field);
        return 0;
    }
    zor::AtomicFileOptions options;
    options.mode = kConfMode;
    // The error number is the return value of atomicRewrite, and the messages report that value
    // instead of reading errno, which later calls may change.
    if (const int err = zor::atomicRewrite(path, zor::mainConfText(record), options); err != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Cannot create configuration file, fopen failed with errno=%d on %s.", err,
                  path.c_str());
        std::printf("Cannot create configuration file, fopen failed with errno=%d on %s.\n", err, path.c_str());
        // A second look at the directory separates one that has disappeared from other causes of
        // the failed write. It only adds a message; the result is 0 either way.
        if (::stat(dir, &st) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Directory %s does not exist", dir);
            std::printf("Directory %s does not exist.\n", dir);
        }
        return 0;
    }
    return 1;
}

// rows may be NULL when count is 0; the section then consists of its heading and closing lines.
// The key and value of each row must be zero-terminated.
int writeMirrelConfFile(const char* dir, const MirrelFilterRow* rows, int count) {
    if (dir == nullptr || (rows == nullptr && count > 0)) return 0;
    const std::string path = std::string(dir) + "qamlog.properties";
    // The old text and the section go back together in one rewrite, so a
    // failure leaves the file as it was.
    std::string content;
    // O_NOFOLLOW makes the open fail when the properties file itself is a symbolic link, and the
    // function then returns 0 instead of reading through it.
    zor::UniqueFd old(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A missing file is normal: content stays empty and the section becomes the whole file. Any
    // other error stops here, since going on would replace existing text that could not be read.
    if (!old && errno != ENOENT) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: fopen(%s,\"a\") failed (errno=%d)", path.c_str(), errno);
        return 0;
    }
    // A failed read returns before anything is written, so partly read text never replaces the old
    // file.
    if (old && zor::readToEnd(old.get(), content, kPropertiesMax) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: fopen(%s,\"a\") failed (errno=%d)", path.c_str(), errno);
        return 0;
    }
    old.reset();
    // The first line end also finishes an old last line that had none, which keeps the heading
    // from running into it.
    content.append("\n\n").append(hashes(80)).append("\n# -COMPONENT FILTERING-\n").append(hashes(80)).append("\n");
    for (const char* line : {"#  This section can be modified by the user to enable Agent component filtering.",
                             "#  If a specific trace level must be set for a component the related section",
                             "#  has to be uncommented and the desired level has to be specified.",
                             "#  The values that can be used are DEBUG_MIN for MIN level, DEBUG_MID for MID",
                             "#  level and DEBUG_MAX for MAX level.",
                             "#  The description and isInherited settings are for internal use and don't have",
                             "#  to be changed."})
        content.append(line).append("\n");
    content.append(hashes(79)).append("\n\n");
    for (int i = 0; i < count; ++i) {
        // A row with set 0 becomes "#key=value", present in the file but inactive until the user
        // removes the '#'.
        if (rows[i].set == 0) content.append("#");
        content.append(rows[i].key).append("=").append(rows[i].value).append("\n");
        // A blank line follows each third row: with 7 rows, after the third and the sixth. Callers
        // who want related rows shown together must pass them in groups of three.
        if ((i + 1) % 3 == 0) content.append("\n");
    }
    content.append(hashes(79)).append("\n#  End of Agent component filtering section\n");
    content.append(hashes(79)).append("\n\n");
    zor::AtomicFileOptions options;
    options.mode = kConfMode;
    // The old text is already in content, so this replacement acts as an append.
    if (const int err = zor::atomicRewrite(path, content, options); err != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: fopen(%s,\"a\") failed (errno=%d)", path.c_str(), err);
        return 0;
    }
    return 1;
}
