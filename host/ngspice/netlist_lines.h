// The text of one netlist file as ngspice reads it: physical lines turned
// into cards.
//
// ngspice's own rules, checked against the ngspice 39 shared library:
// - a line whose first non-blank character is '*' is a comment, but one
//   that starts with "*#" is a command line (ngspice wraps it into a control
//   block): those are refused here, never dropped;
// - a line whose first non-blank character is '$' is a comment too;
// - an end-of-line comment starts at ';' anywhere, at "//" anywhere, and at
//   '$' after a blank; quotes do not protect either;
// - leading blanks are ignored; a line that starts with '+' continues the
//   card before it, also across comment and empty lines in between, and its
//   text joins the card after one blank;
// - .include and .lib cards take no continuation.
// Bytes below 0x20 other than a tab (and a CR that ends a line), and DEL,
// are refused, so that a card is one line of plain text whatever reads it.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// A netlist that is not taken: names the file and the line and says why.
class netlist_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One card of a file: comments removed, continuations joined, no leading or
// trailing blanks.
struct text_card {
    std::string text;
    std::size_t line = 0;  // 1-based physical line where the card starts
};

// The prefix of a message about one line of a file, e.g.
// "netlist 'load.cir', line 3"; called only to build an error.
using line_label = std::function<std::string(std::size_t line)>;

// The cards of one file's bytes; throws netlist_error naming the line.
std::vector<text_card> split_cards(const std::string& bytes, const line_label& where);

// The first word of a card (up to a blank or '('), in lower case.
std::string card_word(const std::string& text);

// The words after the first, split at blanks; a word in single or double
// quotes is one word without its quotes.
std::vector<std::string> card_arguments(const std::string& text);

// Whether s starts with prefix (card words: ".inc", ".lib", ".endl", ...).
bool starts_with(const std::string& s, const char* prefix);

// Whether a card's word (card_word) pulls in another file: every spelling
// ngspice takes starts with ".inc" or ".lib" (netlist_reader.h).
bool is_inclusion(const std::string& word);

// Node names, element names and values of a card: split at blanks, '(', ')',
// ',' and '=', in lower case.
std::vector<std::string> card_tokens(const std::string& text);

}  // namespace host
