#include "host/ngspice/netlist_lines.h"

#include "host/ngspice/netlist_text.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// ngspice turns a line that starts with one of these into a comment, by
// putting a '*' in the place of that character: then "$#shell ..." becomes
// the command line "*#shell ...".
bool starts_comment(char c)
{
    return c == '*' || std::strchr("=[]?()&%$\"!:,;", c) != nullptr;
}

// The line up to its end-of-line comment, without trailing blanks.
std::string without_comment(const std::string& line)
{
    std::size_t end = line.size();
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (c == ';' || (c == '/' && k + 1 < line.size() && line[k + 1] == '/') ||
            (c == '$' && k > 0 && is_blank(line[k - 1]))) {
            end = k;
            break;
        }
    }
    while (end > 0 && is_blank(line[end - 1])) {
        --end;
    }
    return line.substr(0, end);
}

// The first byte that has no place in a line of text, or -1.
int control_byte(const std::string& line)
{
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            return u;
        }
    }
    return -1;
}

std::string hex_byte(int b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(b));
    return buf;
}

// Cards that ngspice reads before it joins continuation lines.
bool takes_continuation(const std::string& text)
{
    return !is_inclusion(card_word(text));
}

}  // namespace

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_inclusion(const std::string& word)
{
    return starts_with(word, ".inc") || starts_with(word, ".lib");
}

std::string card_word(const std::string& text)
{
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end]) && text[end] != '(') {
        ++end;
    }
    return lowercase(text.substr(0, end));
}

std::vector<std::string> card_arguments(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t k = 0;
    while (k < text.size() && !is_blank(text[k])) {
        ++k;
    }
    while (k < text.size()) {
        while (k < text.size() && is_blank(text[k])) {
            ++k;
        }
        if (k == text.size()) {
            break;
        }
        const char quote = text[k];
        if (quote == '"' || quote == '\'') {
            const std::size_t close = text.find(quote, k + 1);
            const std::size_t end = close == std::string::npos ? text.size() : close;
            out.push_back(text.substr(k + 1, end - k - 1));
            k = close == std::string::npos ? text.size() : close + 1;
            continue;
        }
        const std::size_t start = k;
        while (k < text.size() && !is_blank(text[k])) {
            ++k;
        }
        out.push_back(text.substr(start, k - start));
    }
    return out;
}

std::vector<std::string> card_tokens(const std::string& text)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (is_blank(c) || c == '(' || c == ')' || c == ',' || c == '=') {
            if (!w.empty()) {
                out.push_back(lowercase(w));
                w.clear();
            }
        } else {
            w += c;
        }
    }
    if (!w.empty()) {
        out.push_back(lowercase(w));
    }
    return out;
}

std::vector<text_card> split_cards(const std::string& bytes, const line_label& where)
{
    std::vector<text_card> cards;
    std::size_t number = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t end = bytes.find('\n', pos);
        end = end == std::string::npos ? bytes.size() : end;
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (const int b = control_byte(line); b >= 0) {
            throw netlist_error(where(number) + ": the line holds the control byte " + hex_byte(b) +
                                ": a netlist is plain text");
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        if (starts_comment(line[first])) {
            if (first + 1 < line.size() && line[first + 1] == '#') {
                throw netlist_error(where(number) + ": '" + line.substr(first, 2) +
                                    "' starts an ngspice command line, which a load netlist may not hold");
            }
            continue;
        }
        const std::string body = without_comment(line.substr(first));
        if (body.empty()) {
            continue;
        }
        if (body[0] != '+') {
            cards.push_back({body, number});
            continue;
        }
        if (cards.empty()) {
            throw netlist_error(where(number) + ": a continuation line ('+') with no card before it");
        }
        if (!takes_continuation(cards.back().text)) {
            throw netlist_error(where(number) + ": a continuation line ('+') after '" + card_word(cards.back().text) +
                                "', which takes none: write the card on one line");
        }
        const std::size_t rest = body.find_first_not_of(" \t", 1);
        if (rest != std::string::npos) {
            cards.back().text += " " + body.substr(rest);
        }
    }
    return cards;
}

}  // namespace host
