#include "host/output/json_writer.h"

#include <cmath>
#include <cstdio>

#include "host/output/number_text.h"

namespace host {

namespace {

void append_escaped(std::string& out, const std::string& s)
{
    out += '"';
    for (const char ch : s) {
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

void json_writer::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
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
    before_value();
    text_ += c;
    has_items_.push_back(false);
}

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
