/*
 * Builds JSON text in memory, indented by two spaces per level. Keys, values and opening brackets
 * pass through before_value(), which places the comma, line break and indent from a stack holding
 * one flag per open container. Strings are escaped, with invalid UTF-8 replaced, so arbitrary
 * bytes still give valid text. The caller keeps the order: a key before each value in an object,
 * and an end for each begin.
 */
#include "host/output/json_writer.h"

#include <cmath>
#include <cstdio>

#include "host/output/number_text.h"

namespace host {

namespace {

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 if there is none.
std::size_t utf8_sequence(const std::string& s, std::size_t i)
{
    // char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    // 0xc0 and 0xc1 could only start overlong forms, and 0x80 to 0xbf only continue a sequence; as
    // first bytes they all end in the 0 below.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        lo = c == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        hi = c == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        lo = c == 0xf0 ? 0x90 : 0x80;
        hi = c == 0xf4 ? 0x8f : 0xbf;  // at most U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the string is rejected
    // before its missing bytes are read.
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) {
            return 0;
        }
    }
    return n;
}

void append_escaped(std::string& out, const std::string& s)
{
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD in UTF-8
            // Only one byte is skipped, so a valid character right after a bad byte survives. The
            // cut-off pair e2 82 gives two replacement characters.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        const char ch = s[i++];
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

}  // namespace

bool valid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string bytes_hex(const std::string& s)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * s.size());
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // High digit first: "Az" gives 417a.
        out += HEX[c >> 4];
        out += HEX[c & 0xf];
    }
    return out;
}

void json_writer::before_value()
{
    // The key has already placed the comma and indent, so its value follows on the same line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        // The flag is false until the first item, so a comma comes only between items, never
        // before the first or after the last.
        if (has_items_.back()) {
            text_ += ',';
        }
        has_items_.back() = true;
        text_ += '\n';
        text_.append(2 * has_items_.size(), ' ');
    }
}

void json_writer::open(char c)
{
    // This runs before the push, so that the new container counts as an item of its parent and is
    // indented at the parent's level.
    before_value();
    text_ += c;
    has_items_.push_back(false);
}

// Needs an open container, as back() on an empty stack is undefined. An empty container closes on
// the same line, as in [], and closing the outermost one ends the text with a newline.
void json_writer::close(char c)
{
    const bool items = has_items_.back();
    has_items_.pop_back();
    if (items) {
        text_ += '\n';
        text_.append(2 * has_items_.size(), ' ');
    }
    text_ += c;
    if (has_items_.empty()) {
        text_ += '\n';
    }
}

json_writer& json_writer::begin_object()
{
    open('{');
    return *this;
}

json_writer& json_writer::end_object()
{
    close('}');
    return *this;
}

json_writer& json_writer::begin_array()
{
    open('[');
    return *this;
}

json_writer& json_writer::end_array()
{
    close(']');
    return *this;
}

json_writer& json_writer::key(const std::string& name)
{
    before_value();
    append_escaped(text_, name);
    text_ += ": ";
    after_key_ = true;
    return *this;
}

json_writer& json_writer::value(double v)
{
    // JSON has no NaN or infinity, so these become null. The test comes before before_value(),
    // because null() calls it itself and a second call would add another comma in an array.
    if (!std::isfinite(v)) {
        return null();
    }
    before_value();
    append_number(text_, v);
    return *this;
}

json_writer& json_writer::value(std::size_t v)
{
    before_value();
    text_ += std::to_string(v);
    return *this;
}

json_writer& json_writer::value(bool v)
{
    before_value();
    text_ += v ? "true" : "false";
    return *this;
}

json_writer& json_writer::value(const std::string& v)
{
    before_value();
    append_escaped(text_, v);
    return *this;
}

json_writer& json_writer::null()
{
    before_value();
    text_ += "null";
    return *this;
}

}  // namespace host
