// A small JSON writer: objects, arrays, strings, numbers, booleans and null,
// indented by two spaces per level. Numbers are the shortest text that reads
// back to the same double (number_text.h); NaN and infinities, which JSON
// cannot hold, are written as null. Strings are written as UTF-8: a byte
// that is not part of a valid UTF-8 sequence is written as U+FFFD (the
// replacement character), so that the text is always valid JSON; a caller
// that must keep such bytes writes them as well (bytes_hex()).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// Whether s is valid UTF-8 (shortest forms only, no surrogates, at most U+10FFFF).
bool valid_utf8(const std::string& s);

// Every byte of s as two lower-case hex digits.
std::string bytes_hex(const std::string& s);

class json_writer {
public:
    json_writer& begin_object();
    json_writer& end_object();
    json_writer& begin_array();
    json_writer& end_array();
    // The next member's name (inside an object).
    json_writer& key(const std::string& name);
    json_writer& value(double v);
    json_writer& value(std::size_t v);
    json_writer& value(bool v);
    json_writer& value(const std::string& v);
    json_writer& value(const char* v) { return value(std::string(v)); }
    json_writer& null();
    // The text so far, with a final newline once every container is closed.
    const std::string& text() const { return text_; }

private:
    void before_value();
    void open(char c);
    void close(char c);

    std::string text_;
    std::vector<bool> has_items_;  // per open container
    bool after_key_ = false;
};

}  // namespace host
