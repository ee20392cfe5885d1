// Doubles as text that reads back to the same bits: the shortest form
// std::to_chars gives ("nan", "inf", "-inf" for the non-finite; "-0" only for
// -0.0).
#pragma once

#include <charconv>
#include <string>

namespace host {

// Longest text to_chars gives for a double, e.g. -2.2250738585072014e-308.
constexpr std::size_t NUMBER_TEXT_MAX = 32;

inline void append_number(std::string& out, double v)
{
    char buf[NUMBER_TEXT_MAX];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline std::string number_text(double v)
{
    std::string s;
    append_number(s, v);
    return s;
}

}  // namespace host
