// A small JSON reader for what test peers hand back (the stand-in server's
// record, tool output). Values are read-only; a missing key or index reads as
// null, so lookups can be chained.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qamtest {

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    // Throws std::runtime_error with the offset of the first fault.
    static Json parse(std::string_view text);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool has(const std::string& key) const;
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    size_t size() const;  // elements of an array or members of an object

    // These throw std::runtime_error for a value of another type.
    const std::string& str() const;
    int64_t integer() const;
    double number() const;
    bool boolean() const;
    const std::vector<Json>& items() const;
    const std::vector<std::pair<std::string, Json>>& members() const;

    // A string, or "" for null; other types throw.
    std::string strOr(const std::string& fallback = "") const;

private:
    friend class JsonParser;
    Type type_ = Type::Null;
    bool bool_ = false;
    std::string text_;  // a string's value, or a number's text
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// Standard Base64 (with padding); throws for text that is not.
std::string base64Decode(std::string_view text);

}  // namespace qamtest
