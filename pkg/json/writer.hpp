#pragma once
// json::Writer: a compact JSON writer with this system's escaping rules.
//  - No white space between tokens; members are written in the order the caller gives them.
//  - Texts: \" \\ \b \f \n \r \t; other controls as \u00XX; < > & as \u003c \u003e \u0026;
//    U+2028/U+2029 escaped; each byte that is not valid UTF-8 as \ufffd; all else unchanged.
//  - The caller keeps the calls balanced (a Key before each member value, every Begin ended).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace json {

// Appends `text` as a quoted JSON string.
void AppendString(std::string& out, std::string_view text);

class Writer {
 public:
    Writer() = default;
    // Starts with room for `capacity` bytes, so a writer sized for its output never reallocates.
    explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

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
    // One byte per open container, set once a value has been written in it. A string rather than a
    // vector: the usual few levels fit its inline buffer, so nesting costs no allocation.
    std::string hasValue_;
    bool afterKey_ = false;
};

}  // namespace json
