// mkcatalog: writes a message catalogue file from a text source.
//
//   mkcatalog SOURCE OUTPUT      (SOURCE "-" reads standard input)
//   mkcatalog --strings SET SOURCE OUTPUT
//
// The second form writes, instead of a catalogue, the texts of set SET as
// C++ string literals, one a line with a comma after each, message 1 first:
// the initialiser of a table of default texts indexed by message number. The
// set's ids must run from 1 without a gap (exit status 1 otherwise).
//
// Source format, UTF-8, one message per line:
//
//   SET ID TEXT
//
//   SET   the set number, 0 or greater (decimal)
//   ID    the message number, 1 or greater (decimal)
//   TEXT  everything after the single blank that follows ID, up to the end
//         of the line (an empty text is allowed). Escapes: \n line feed,
//         \t tab, \r carriage return, \\ backslash, \" double quote,
//         \xHH the byte HH (two hex digits, not 00). Any other backslash
//         sequence is an error, so a stray backslash is never silently kept.
//
// Empty lines and lines whose first character is '#' are skipped. Messages
// may come in any order; the file lists sets and messages in ascending
// order. The same SET and ID twice is an error.
//
// Exit status: 0 written, 1 the source has an error (reported on standard
// error with its line number; nothing is written), 2 wrong usage or an I/O
// failure. The output is written to a temporary file beside it, flushed and
// renamed over OUTPUT, so a failed run leaves an older OUTPUT as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pov_msg.h"

namespace {

using Messages = std::map<std::pair<int32_t, int32_t>, std::string>;  // (set, id) -> text

struct SourceError {
    size_t line;
    std::string what;
};

// Reads a decimal number of at most INT32_MAX at s[i]; advances i.
bool number(const std::string& s, size_t& i, int32_t* out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX) return false;
        ++i;
    }
    *out = int32_t(v);
    return i > start;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the escapes of a text; throws SourceError.
std::string unescape(const std::string& s, size_t line) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            if (s[i] == '\0') throw SourceError{line, "NUL byte in text"};
            out += s[i];
            continue;
        }
        if (++i == s.size()) throw SourceError{line, "backslash at end of line"};
        switch (s[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) throw SourceError{line, "\\x needs two hex digits"};
            if (hi == 0 && lo == 0) throw SourceError{line, "\\x00 is not allowed"};
            out += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default: throw SourceError{line, std::string("unknown escape \\") + s[i]};
        }
    }
    return out;
}

Messages parse(std::istream& in) {
    Messages msgs;
    std::string text;
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        size_t i = 0;
        int32_t set, id;
        if (!number(text, i, &set) || i >= text.size() || text[i] != ' ')
            throw SourceError{line, "expected: SET ID TEXT"};
        ++i;
        if (!number(text, i, &id) || (i < text.size() && text[i] != ' '))
            throw SourceError{line, "expected: SET ID TEXT"};
        if (id < 1) throw SourceError{line, "message id must be 1 or greater"};
        std::string body = i < text.size() ? text.substr(i + 1) : "";
        if (!msgs.emplace(std::make_pair(set, id), unescape(body, line)).second)
            throw SourceError{line, "set " + std::to_string(set) + " message " + std::to_string(id) +
                                        " given twice"};
    }
    return msgs;
}

template <typename Record>
void append(std::string& out, Record r) {
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
}

// Lays the catalogue out: header, set records, then each set's message
// records and text data. False when it would pass 2 GiB (offsets are 32-bit).
bool layout(const Messages& msgs, std::string& out) {
    std::map<int32_t, std::vector<std::pair<int32_t, const std::string*>>> sets;
    for (const auto& [key, text] : msgs) sets[key.first].push_back({key.second, &text});

    std::string setRecs, body;
    int64_t bodyStart = int64_t(sizeof(MCHeaderT)) + int64_t(sets.size() * sizeof(MCSetTDisk));
    size_t index = 0;
    for (const auto& [setId, list] : sets) {
        std::string msgRecs, data;
        for (const auto& [id, text] : list) {
            if (data.size() > size_t(INT32_MAX)) return false;
            MCMsgTDisk m{id, int32_t(data.size()), 0};
            append(msgRecs, *hton_MCMsgTDisk(&m));
            data += *text;
            data += '\0';
        }
        int64_t msgsAt = bodyStart + int64_t(body.size());
        int64_t dataAt = msgsAt + int64_t(msgRecs.size());
        if (dataAt + int64_t(data.size()) > INT32_MAX) return false;
        ++index;
        int32_t next = index < sets.size()
                           ? int32_t(sizeof(MCHeaderT) + index * sizeof(MCSetTDisk))
                           : 0;
        MCSetTDisk s{setId, next, int32_t(msgsAt), int32_t(dataAt), int32_t(data.size()),
                     int32_t(list.size()), 0};
        append(setRecs, *hton_MCSetTDisk(&s));
        body += msgRecs;
        body += data;
    }
    MCHeaderT h{};
    std::memcpy(h.magic, POV_CAT_MAGIC, sizeof h.magic);
    h.majorVer = POV_CAT_MAJOR;
    h.numSets = int32_t(sets.size());
    h.firstSet = int32_t(sizeof(MCHeaderT));
    out.clear();
    append(out, *hton_MCHeaderT(&h));
    out += setRecs;
    out += body;
    return true;
}

// Writes bytes to path through a temporary file in the same directory.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// A text as a C++ string literal: printable ASCII as it is, the rest as
// three-digit octal escapes (which, unlike \x, never run into what follows).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), 0};
            out += octal;
        }
    }
    return out + "\"";
}

// The texts of one set as the lines of a C++ initialiser; false (with why)
// when the set is missing or its ids have a gap.
bool strings(const Messages& msgs, int32_t set, std::string& out, std::string& why) {
    int32_t expected = 1;
    for (const auto& [key, text] : msgs) {
        if (key.first != set) continue;
        if (key.second != expected) {
            why = "set " + std::to_string(set) + " has no message " + std::to_string(expected);
            return false;
        }
        out += "    " + literal(text) + ",\n";
        ++expected;
    }
    if (expected == 1) {
        why = "no set " + std::to_string(set);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = argc == 5 && std::string(argv[1]) == "--strings";
    if (argc != 3 && !table) {
        std::cerr << "usage: mkcatalog SOURCE OUTPUT   (SOURCE - reads standard input)\n"
                     "       mkcatalog --strings SET SOURCE OUTPUT\n";
        return 2;
    }
    int32_t set = 0;
    if (table) {
        std::string number = argv[2];
        size_t i = 0;
        if (!::number(number, i, &set) || i != number.size()) {
            std::cerr << "mkcatalog: bad set number " << number << "\n";
            return 2;
        }
        argv += 2;
    }
    std::string source = argv[1], output = argv[2];
    Messages msgs;
    try {
        if (source == "-") {
            msgs = parse(std::cin);
        } else {
            std::ifstream in(source, std::ios::binary);
            if (!in) {
                std::cerr << "mkcatalog: cannot read " << source << ": " << std::strerror(errno) << "\n";
                return 2;
            }
            msgs = parse(in);
        }
    } catch (const SourceError& e) {
        std::cerr << "mkcatalog: " << source << ":" << e.line << ": " << e.what << "\n";
        return 1;
    }
    if (msgs.empty()) {
        std::cerr << "mkcatalog: " << source << ": no messages (a catalogue needs at least one set)\n";
        return 1;
    }
    std::string bytes;
    if (table) {
        std::string why;
        if (!strings(msgs, set, bytes, why)) {
            std::cerr << "mkcatalog: " << source << ": " << why << "\n";
            return 1;
        }
    } else if (!layout(msgs, bytes)) {
        std::cerr << "mkcatalog: " << source << ": catalogue would exceed 2 GiB\n";
        return 1;
    }
    if (!writeAtomically(output, bytes)) {
        std::cerr << "mkcatalog: cannot write " << output << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    return 0;
}
