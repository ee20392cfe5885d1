/*
 * Writes a self-contained HTML page: styles, scripts, the run's description and the recording as
 * JSON, with its samples as base64 of little-endian numbers. write_scope_page() streams the markup
 * and the embedded files to the sink, while page_data() builds the JSON whole in memory so that it
 * can be escaped. The list from shown_traces() sets the order of the trace descriptions, the
 * levels and the windows alike, so one index means the same trace in all three.
 */
#include "host/output/scope_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/output/json_writer.h"
#include "host/output/scope_assets.h"

namespace host {

namespace {

// Little-endian bytes of each value, whatever the machine's order.
template <typename T, typename Bits>
void append_le(std::vector<unsigned char>& out, T v)
{
    // Bits has to be an unsigned integer of T's size. Copying the bytes keeps the exact bit
    // pattern, NaN included, where a cast would convert the value.
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        // Lowest byte first: the float 1.0, with bits 0x3F800000, goes out as 00 00 80 3F.
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
}

std::string base64_of(const std::vector<unsigned char>& bytes)
{
    return base64(bytes.data(), bytes.size());
}

std::string doubles(const double* v, std::size_t n, std::size_t stride)
{
    std::vector<unsigned char> b;
    b.reserve(8 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The stride picks one trace out of interleaved samples; a stride of 1 reads a plain
        // array.
        append_le<double, std::uint64_t>(b, v[i * stride]);
    }
    return base64_of(b);
}

// One trace of one level: its bounds as floats, rounded outward.
std::string floats(const std::vector<double>& v, std::size_t trace, std::size_t buckets, bool below)
{
    std::vector<unsigned char> b;
    b.reserve(4 * buckets);
    for (std::size_t k = 0; k < buckets; ++k) {
        // The values of all traces for one bucket lie side by side, so a trace is found at its
        // offset within each bucket.
        const double x = v[k * SCOPE_TRACE_COUNT + trace];
        // A lower bound rounds down and an upper bound up, so the band of floats still encloses
        // the recorded doubles.
        append_le<float, std::uint32_t>(b, below ? float_below(x) : float_above(x));
    }
    return base64_of(b);
}

// The traces on the page, in the order of SCOPE_TRACES: a power stage's only
// with one.
std::vector<std::size_t> shown_traces(const scope_page_info& info)
{
    std::vector<std::size_t> shown;
    for (std::size_t s = 0; s < SCOPE_TRACE_COUNT; ++s) {
        if (info.power_stage || !SCOPE_TRACES[s].power_stage_only) {
            shown.push_back(s);
        }
    }
    return shown;
}

void write_levels(json_writer& j, const scope_recorder& rec, const std::vector<std::size_t>& shown)
{
    j.key("levels").begin_array();
    for (const scope_recorder::level& l : rec.levels()) {
        j.begin_object().key("width").value(l.width).key("buckets").value(l.buckets);
        j.key("lo").begin_array();
        for (std::size_t s : shown) {
            j.value(floats(l.lo, s, l.buckets, true));
        }
        j.end_array().key("hi").begin_array();
        for (std::size_t s : shown) {
            j.value(floats(l.hi, s, l.buckets, false));
        }
        j.end_array().end_object();
    }
    j.end_array();
}

// A trace of a window as every value ("dense"), or, where it holds its value
// over most calls (the block's outputs between its updates), as the calls
// where it changes and its values there.
void write_window_trace(json_writer& j, const scope_recorder::window& w, std::size_t s)
{
    const std::size_t n = w.calls();
    const double* v = w.values.data() + s;
    std::vector<std::uint32_t> at;
    // Gives up once the changes reach half the calls; with 10 calls it stops at the fifth. A
    // change costs 4 + 8 bytes and a dense value 8, so below half the list of changes is the
    // smaller form. An empty window counts as dense, with no values.
    for (std::size_t i = 0; i < n && at.size() * 2 < n; ++i) {
        // The first call is recorded in any case, to give the trace a starting value. Comparing
        // bytes rather than numbers makes a repeated NaN count as unchanged and a switch from 0.0
        // to -0.0 as a change, so the page can restore the exact bits.
        if (i == 0 || std::memcmp(&v[i * SCOPE_TRACE_COUNT], &v[(i - 1) * SCOPE_TRACE_COUNT], sizeof(double)) != 0) {
            at.push_back(static_cast<std::uint32_t>(i));
        }
    }
    j.begin_object();
    if (at.size() * 2 >= n) {
        j.key("dense").value(doubles(v, n, SCOPE_TRACE_COUNT));
    } else {
        std::vector<unsigned char> idx, val;
        for (std::uint32_t i : at) {
            append_le<std::uint32_t, std::uint32_t>(idx, i);
            append_le<double, std::uint64_t>(val, v[i * SCOPE_TRACE_COUNT]);
        }
        j.key("at").value(base64_of(idx)).key("value").value(base64_of(val));
    }
    j.end_object();
}

void write_windows(json_writer& j, const scope_recorder& rec, const std::vector<std::size_t>& shown)
{
    j.key("windows").begin_array();
    for (const scope_recorder::window& w : rec.windows()) {
        j.begin_object().key("calls").value(w.calls()).key("time").value(doubles(w.time.data(), w.calls(), 1));
        j.key("traces").begin_array();
        for (std::size_t s : shown) {
            write_window_trace(j, w, s);
        }
        j.end_array().end_object();
    }
    j.end_array();
    j.key("exact_budget").value(SCOPE_EXACT_BUDGET).key("kept_calls").value(rec.kept_calls());
    j.key("budget_end");
    // A negative value means that there is no such time, which the page receives as null.
    if (rec.budget_end() >= 0.0) {
        j.value(rec.budget_end());
    } else {
        j.null();
    }
}

std::string page_data(const scope_recorder& rec, const scope_page_info& info)
{
    json_writer j;
    j.begin_object().key("title").value(info.title).key("duration").value(rec.duration());
    const std::vector<std::size_t> shown = shown_traces(info);
    j.key("panels").begin_array();
    for (std::size_t p = 0; p < SCOPE_PANEL_COUNT; ++p) {
        const scope_panel& x = SCOPE_PANELS[p];
        // Leaves out a panel that would stay empty, such as one whose traces all need a power
        // stage when there is none.
        const bool used = std::any_of(shown.begin(), shown.end(),
                                      [&x](std::size_t s) { return std::strcmp(SCOPE_TRACES[s].panel, x.id) == 0; });
        if (used) {
            j.begin_object().key("id").value(x.id).key("title").value(x.title).key("axis").value(x.axis);
            j.end_object();
        }
    }
    j.end_array().key("traces").begin_array();
    for (std::size_t s : shown) {
        const scope_trace& t = SCOPE_TRACES[s];
        j.begin_object().key("name").value(t.name).key("unit").value(t.unit).key("panel").value(t.panel);
        j.key("colour").value(t.colour).key("style").value(t.style == scope_style::line ? "line" : "shade");
        j.end_object();
    }
    j.end_array().key("stages").begin_array();
    for (const time_window& s : info.stages) {
        j.begin_object().key("start").value(s.from).key("end").value(s.to).end_object();
    }
    j.end_array();
    write_levels(j, rec, shown);
    write_windows(j, rec, shown);
    j.end_object();
    // Inside <script>: no '<' may close the element early (only strings hold one).
    std::string text;
    text.reserve(j.text().size());
    for (char c : j.text()) {
        if (c == '<') {
            // JSON reads this escape back as '<', so the page's script gets the original text.
            text += "\\u003c";
        } else {
            text += c;
        }
    }
    return text;
}

// Lets the markup below be written as a chain of <<. It only refers to the sink, which has to
// outlive it.
struct page_text {
    byte_sink& out;
    page_text& operator<<(const std::string& s)
    {
        out.write(s.data(), s.size());
        return *this;
    }
    page_text& operator<<(const embedded_file& f)
    {
        // Written by its size, so the embedded data needs no terminating null.
        out.write(f.data, f.size);
        return *this;
    }
};

// Permits the inline scripts and styles and data: images, and refuses everything else, so the page
// loads nothing over the network.
const char* const CONTENT_POLICY =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:";

}  // namespace

// Works character by character, so an '&' it has just written is not escaped again: a<b & c
// becomes a&lt;b &amp; c. Quotes are replaced too, which makes the result fit for attribute
// values.
std::string html_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string base64(const unsigned char* data, std::size_t size)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes, a started one included: 4 bytes give (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as a sum because size - 2 would wrap around for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits. A single byte 0xFF gives
    // v = 0xFF0000, hence the indexes 63 and 48, and the text "/w==".
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (two ? std::uint32_t{data[i + 1]} << 8 : 0);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += two ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

float float_below(double v)
{
    float f = static_cast<float>(v);
    // The cast rounds to the nearest float, which may lie above v. For 0.1 it gives about
    // 0.1000000015, so the next float down, about 0.0999999940, is returned. A value that a float
    // holds exactly stays as it is.
    if (static_cast<double>(f) > v) {
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    }
    return f;
}

float float_above(double v)
{
    float f = static_cast<float>(v);
    // The mirror case: for 0.1 the nearest float already lies above and is kept.
    if (static_cast<double>(f) < v) {
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    }
    return f;
}

void write_scope_page(const scope_recorder& rec, const scope_page_info& info, byte_sink& out)
{
    page_text page{out};
    // Escaped once for both places in the markup; page_data() takes the raw title, as JSON has its
    // own escaping.
    const std::string title = html_escaped(info.title);
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << CONTENT_POLICY << "\">\n"
         << "<title>" << title << "</title>\n<style>\n" << SCOPE_UPLOT_CSS << "\n" << SCOPE_CSS << "\n</style>\n"
         << "</head>\n<body>\n<header>\n<h1>" << title << "</h1>\n<table class=\"scenario\">\n";
    for (const auto& [name, value] : info.scenario) {
        page << "<tr><th>" << html_escaped(name) << "</th><td>" << html_escaped(value) << "</td></tr>\n";
    }
    // The order matters, because inline scripts run as soon as they are parsed: the empty
    // containers, the library and the data all stand before the last script and exist when it
    // starts. The JSON block has a type that browsers do not execute.
    page << "</table>\n<pre class=\"summary\">" << html_escaped(info.summary_table) << "</pre>\n</header>\n"
         << "<div id=\"controls\"></div>\n<div id=\"panels\"></div>\n"
         << "<script>\n" << SCOPE_UPLOT_JS << "\n</script>\n"
         << "<script type=\"application/json\" id=\"scope-data\">" << page_data(rec, info) << "</script>\n"
         << "<script>\n" << SCOPE_JS << "\n</script>\n</body>\n</html>\n";
}

}  // namespace host
