/*
 * Parses JSON text by recursive descent into a tree of values, and decodes Base64. The parser
 * moves one offset through the text and fills the private fields of each value directly; a fault
 * throws with that offset. Numbers stay as text until a caller asks for an integer or a double.
 * Lookups that miss return one shared null value, whereas typed access to the wrong kind throws.
 */
#include "json.h"

#include <cstdlib>
#include <stdexcept>

namespace qamtest {

namespace {
// One constant null for the whole process, so a failed lookup can still return a reference that
// stays valid.
const Json& nullJson() {
    static const Json n;
    return n;
}
}  // namespace

// Holds a view of the caller's text, which must outlive the parser. Each routine starts at p_ and
// leaves it just behind what it consumed.
class JsonParser {
public:
    explicit JsonParser(std::string_view t) : t_(t) {}

    // White space may follow the value, other text may not: "1 2" fails at offset 2.
    Json document() {
        Json v = value(0);
        skipSpace();
        if (p_ != t_.size()) fail("text after the value");
        return v;
    }

private:
    std::string_view t_;
    size_t p_ = 0;

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(p_));
    }
    void skipSpace() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    // Skips white space even when the character then does not match, so a failed take() can still
    // move p_.
    bool take(char c) {
        skipSpace();
        if (p_ < t_.size() && t_[p_] == c) { ++p_; return true; }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail("unexpected character");
    }
    // Compares a prefix and does not look at what follows; in "truex" the word matches and the
    // caller then trips over the "x".
    bool word(std::string_view w) {
        if (t_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    Json value(int depth) {
        // Bounds the recursion, and with it the stack that deeply nested input can use. The
        // outermost value has depth 0 and depth 200 is still accepted.
        if (depth > 200) fail("nesting too deep");
        skipSpace();
        if (p_ >= t_.size()) fail("missing value");
        Json v;
        char c = t_[p_];
        if (c == '{') {
            ++p_;
            v.type_ = Json::Type::Object;
            // The empty object is settled here because the loop insists on a member. For the same
            // reason a comma before the closing brace fails with "expected a string".
            if (take('}')) return v;
            do {
                skipSpace();
                std::string key = string();
                expect(':');
                // Duplicate keys are all kept, in the order of the text; lookups by key return the
                // first.
                v.members_.emplace_back(std::move(key), value(depth + 1));
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++p_;
            v.type_ = Json::Type::Array;
            if (take(']')) return v;
            do v.items_.push_back(value(depth + 1));
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.type_ = Json::Type::String;
            v.text_ = string();
        } else if (word("true") || word("false")) {
            v.type_ = Json::Type::Bool;
            // c was read before word() moved on, so it still tells "true" from "false". A null
            // needs no assignment, as v starts out as one.
            v.bool_ = c == 't';
        } else if (word("null")) {
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = p_;
            if (t_[p_] == '-') ++p_;
            auto digits = [&] {
                size_t s = p_;
                while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
                // At least one digit is required wherever this is called, so "-", "1." and "1e"
                // are refused.
                if (p_ == s) fail("malformed number");
            };
            digits();
            if (p_ < t_.size() && t_[p_] == '.') { ++p_; digits(); }
            if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
                ++p_;
                if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
                digits();
            }
            v.type_ = Json::Type::Number;
            // Kept as text so that integer() need not go through a double: 9007199254740993 would
            // lose its last digit there.
            v.text_ = std::string(t_.substr(start, p_ - start));
        } else {
            fail("unexpected character");
        }
        return v;
    }

    unsigned hex4() {
        if (p_ + 4 > t_.size()) fail("short \\u escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            char h = t_[p_++];
            u <<= 4;
            if (h >= '0' && h <= '9') u |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') u |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') u |= unsigned(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return u;
    }

    // Encodes in one to four bytes by size. 0xE9 takes two: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
    // 0xA9.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Does not skip white space, so p_ must already be at the opening quote. Bytes from 0x80 up
    // are copied as they are, without a check that they form UTF-8.
    std::string string() {
        if (p_ >= t_.size() || t_[p_] != '"') fail("expected a string");
        ++p_;
        std::string out;
        while (true) {
            if (p_ >= t_.size()) fail("unterminated string");
            char c = t_[p_++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') { out += c; continue; }
            if (p_ >= t_.size()) fail("unterminated escape");
            char e = t_[p_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(p_, 2) == "\\u") {
                    size_t save = p_;
                    p_ += 2;
                    unsigned lo = hex4();
                    if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    else p_ = save;
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail("unknown escape");
            }
        }
    }
};

Json Json::parse(std::string_view text) { return JsonParser(text).document(); }

bool Json::has(const std::string& key) const {
    for (auto& [k, v] : members_) if (k == key) return true;
    return false;
}

// A linear search, yielding a reference into this value that lasts no longer than the value does.
// Other types have no members and so give null.
const Json& Json::operator[](const std::string& key) const {
    for (auto& [k, v] : members_) if (k == key) return v;
    return nullJson();
}

const Json& Json::operator[](size_t index) const {
    return index < items_.size() ? items_[index] : nullJson();
}

// Strings, numbers, booleans and null have no items and report 0.
size_t Json::size() const { return type_ == Type::Object ? members_.size() : items_.size(); }

const std::string& Json::str() const {
    if (type_ != Type::String) throw std::runtime_error("JSON value is not a string");
    return text_;
}

// The fallback stands in for null alone, which includes a missing key; a number or a boolean still
// throws through str().
std::string Json::strOr(const std::string& fallback) const { return isNull() ? fallback : str(); }

int64_t Json::integer() const {
    if (type_ != Type::Number) throw std::runtime_error("JSON value is not a number");
    // Reads up to the first character that is not a digit, so "2.75" gives 2. Values beyond 64
    // bits are clamped to the nearest limit.
    return std::strtoll(text_.c_str(), nullptr, 10);
}

double Json::number() const {
    if (type_ != Type::Number) throw std::runtime_error("JSON value is not a number");
    return std::strtod(text_.c_str(), nullptr);
}

bool Json::boolean() const {
    if (type_ != Type::Bool) throw std::runtime_error("JSON value is not a boolean");
    return bool_;
}

const std::vector<Json>& Json::items() const {
    if (type_ != Type::Array) throw std::runtime_error("JSON value is not an array");
    return items_;
}

const std::vector<std::pair<std::string, Json>>& Json::members() const {
    if (type_ != Type::Object) throw std::runtime_error("JSON value is not an object");
    return members_;
}

// Each four characters carry 24 bits, or three bytes, less one per "=". "TWE=" has the values 19,
// 22, 4 and 0, so n is 0x4D6100 and the output "Ma". Line breaks are refused like any other
// foreign character.
std::string base64Decode(std::string_view text) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) throw std::runtime_error("Base64 text length is not a multiple of 4");
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + size_t(j)];
            // Padding counts only in the last two places of the final group.
            if (c == '=' && i + 4 == text.size() && j >= 2) { v[j] = 0; ++pad; continue; }
            // Once a "=" was seen, only another may follow, so "TQ=A" is refused.
            if (pad || (v[j] = val(c)) < 0) throw std::runtime_error("not Base64 text");
        }
        unsigned n = unsigned(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += char(n >> 16);
        if (pad < 2) out += char((n >> 8) & 0xFF);
        if (pad < 1) out += char(n & 0xFF);
    }
    return out;
}

}  // namespace qamtest
