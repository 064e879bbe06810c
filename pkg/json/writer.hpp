#pragma once
// json::Writer: a compact JSON writer with this system's escaping rules.
//  - No white space between tokens; members are written in the order the caller gives them.
//  - Texts: \" \\ \b \f \n \r \t; other controls as \u00XX; < > & as \u003c \u003e \u0026;
//    U+2028/U+2029 escaped; each byte that is not valid UTF-8 as \ufffd.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Appends `text` as a quoted JSON string.
void AppendString(std::string& out, std::string_view text);

class Writer {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Writes a member name; the next value call writes its value.
    void Key(std::string_view name);
    void String(std::string_view text);
    void Int(std::int64_t value);
    void Bool(bool value);
    void Null();
    // Inserts an already encoded JSON value as it is.
    void Raw(std::string_view encoded);

    const std::string& str() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    void BeforeValue();

    std::string out_;
    // One entry per open container: whether a value has been written in it yet.
    std::vector<bool> hasValue_;
    bool afterKey_ = false;
};

}  // namespace json
