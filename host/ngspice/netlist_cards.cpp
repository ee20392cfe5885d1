#include "host/ngspice/netlist_cards.h"

#include "host/ngspice/netlist_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace {

const char* const MODEL_KINDS[] = {"r",   "c",   "l",   "sw",  "csw", "urc",   "ltra",  "txl",  "cpl",  "d",   "npn",
                                   "pnp", "njf", "pjf", "nmf", "pmf", "nhfet", "phfet", "nmos", "pmos", "vdmos"};

const char* const OPTIONS[] = {"abstol", "reltol", "vntol",  "chgtol", "trtol",  "gmin",     "gminsteps", "srcsteps",
                               "itl1",   "itl2",   "itl3",   "itl4",   "itl5",   "itl6",     "pivrel",    "pivtol",
                               "method", "maxord", "xmu",    "rshunt", "rseries", "cshunt",  "temp",      "tnom",
                               "noopiter", "ramptime"};

// Dot cards taken as they are (.model and .option are looked into).
const char* const PLAIN_CARDS[] = {".subckt", ".ends", ".param", ".func", ".ic", ".nodeset", ".global", ".temp"};

// Refused cards with a known reason: (prefix or card, matched as a prefix?, reason).
struct refusal {
    const char* card;
    bool prefix;
    const char* reason;
};

const refusal REFUSALS[] = {
    {".control", true, "a control block runs ngspice commands, and through them the shell"},
    {".endc", true, "it ends a control block, which a load netlist may not hold"},
    {".end", false, "the ngspice engine adds the end of the circuit itself"},
    {".title", false, "the ngspice engine writes the title itself"},
    {".csparam", false, "it hands parameters to a control block, which a load netlist may not hold"},
    {".if", false, "conditional netlists are not taken: write the load as it is to be simulated"},
    {".elseif", false, "conditional netlists are not taken: write the load as it is to be simulated"},
    {".else", false, "conditional netlists are not taken: write the load as it is to be simulated"},
    {".endif", false, "conditional netlists are not taken: write the load as it is to be simulated"},
};

const char* const ANALYSES[] = {".tran", ".op", ".ac", ".dc", ".noise", ".tf", ".pz", ".sens", ".disto", ".pss", ".sp"};
const char* const OUTPUTS[] = {".print", ".plot", ".save", ".probe", ".meas", ".measure", ".four", ".width"};

template <std::size_t N>
bool one_of(const std::string& w, const char* const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return w == x; });
}

template <std::size_t N>
std::string listed(const char* const (&list)[N])
{
    std::string out;
    for (const char* x : list) {
        out += (out.empty() ? "" : " ") + std::string(x);
    }
    return out;
}

[[noreturn]] void refuse(const text_card& card, const line_label& where, const std::string& what,
                         const std::string& why)
{
    throw netlist_error(where(card.line) + ": '" + shown(what) + "' does not belong in a load netlist: " + why);
}

// Words split where ngspice splits an option card (blanks and commas), with
// every '=' a word of its own.
std::vector<std::string> words_and_equals(const std::string& text)
{
    std::vector<std::string> out;
    std::string w;
    const auto flush = [&] {
        if (!w.empty()) {
            out.push_back(lowercase(w));
            w.clear();
        }
    };
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            flush();
        } else if (c == '=') {
            flush();
            out.emplace_back("=");
        } else {
            w += c;
        }
    }
    flush();
    return out;
}

// The name of a parameter that names a file (its name holds "file"), or "".
std::string file_parameter(const std::string& text)
{
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '=' || (k + 1 < text.size() && text[k + 1] == '=') ||
            (k > 0 && std::strchr("=<>!", text[k - 1]) != nullptr)) {
            continue;
        }
        std::size_t end = k;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
            --end;
        }
        std::size_t start = end;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) != 0 ||
                             text[start - 1] == '_' || text[start - 1] == '.')) {
            --start;
        }
        const std::string name = lowercase(text.substr(start, end - start));
        if (name.find("file") != std::string::npos) {
            return name;
        }
    }
    return {};
}

void check_file_parameters(const text_card& card, const line_label& where)
{
    const std::string name = file_parameter(card.text);
    if (!name.empty()) {
        refuse(card, where, name + "=",
               "a parameter that names a file makes ngspice read or write it; a load netlist is data only");
    }
}

// ngspice names its vectors after nodes and elements ("leg_a",
// "vleg_a#branch", "time"): a name of the netlist's that holds '#' or is
// "time" could stand for one of the vectors the engine reads.
void check_vector_names(const text_card& card, const line_label& where)
{
    const std::vector<std::string> tokens = card_tokens(card.text);
    // Nodes come before the first parameter or expression: "time" after
    // one is a behavioural source's own time.
    const std::vector<std::string> nodes = card_tokens(card.text.substr(0, card.text.find_first_of("={")));
    for (const std::string& t : tokens) {
        if (t.find('#') != std::string::npos) {
            throw netlist_error(where(card.line) + ": '" + shown(t) +
                                "': a name with '#' stands for one of ngspice's own vectors (such as a source's "
                                "#branch current), which the ngspice engine reads");
        }
    }
    for (const std::string& t : nodes) {
        if (t == "time") {
            throw netlist_error(where(card.line) +
                                ": 'time' is the name of ngspice's time vector, which the ngspice engine reads: "
                                "give the node another name");
        }
    }
}

void check_element(const text_card& card, const line_label& where)
{
    const std::string name = card_word(card.text);
    check_vector_names(card, where);
    if (name[0] == 'a') {
        refuse(card, where, name,
               "XSPICE code-model instances are not taken: the ngspice engine loads no code models (and some read "
               "files)");
    }
    if (name[0] == 'n') {
        refuse(card, where, name,
               "OSDI (Verilog-A) instances are not taken: their model libraries are loaded only by ngspice commands");
    }
    if (std::any_of(std::begin(LEG_SOURCES), std::end(LEG_SOURCES), [&](const char* x) { return name == x; })) {
        throw netlist_error(where(card.line) + ": '" + name +
                            "' is the name of a leg source that the ngspice engine adds itself");
    }
    if (name[0] == 'v' || name[0] == 'i') {
        const std::vector<std::string> tokens = card_tokens(card.text);
        if (std::find(tokens.begin() + 1, tokens.end(), "external") != tokens.end()) {
            refuse(card, where, name + " ... external",
                   "external sources take their values from the engine, which drives only its own leg sources");
        }
    }
    check_file_parameters(card, where);
}

void check_model(const text_card& card, const line_label& where)
{
    const std::vector<std::string> tokens = card_tokens(card.text);
    if (tokens.size() < 3) {
        throw netlist_error(where(card.line) + ": '.model' needs a name and a kind");
    }
    const std::string& kind = tokens[2];
    if (kind == "filesource" || kind == "d_source" || kind == "d_state" || kind == "table2d" || kind == "table3d") {
        refuse(card, where, ".model " + tokens[1] + " " + kind, "the code model '" + kind + "' reads a file");
    }
    if (kind == "numd" || kind == "nbjt" || kind == "numos") {
        refuse(card, where, ".model " + tokens[1] + " " + kind,
               "the numerical (CIDER) model '" + kind + "' reads doping files and writes output files");
    }
    if (!one_of(kind, MODEL_KINDS)) {
        refuse(card, where, ".model " + tokens[1] + " " + kind,
               "the model kind '" + kind + "' is not taken (taken: " + listed(MODEL_KINDS) + ")");
    }
    check_file_parameters(card, where);
}

void check_options(const text_card& card, const line_label& where)
{
    const std::vector<std::string> w = words_and_equals(card.text);
    for (std::size_t k = 1; k < w.size(); ++k) {
        const bool is_value = w[k] == "=" || w[k - 1] == "=";
        if (!is_value && !one_of(w[k], OPTIONS)) {
            refuse(card, where, card_word(card.text) + " " + w[k],
                   "only accuracy, convergence and integration options are taken (" + listed(OPTIONS) + ")");
        }
    }
}

void check_dot_card(const text_card& card, const line_label& where)
{
    const std::string w = card_word(card.text);
    if (w == ".model") {
        return check_model(card, where);
    }
    if (w == ".option" || w == ".options") {
        return check_options(card, where);
    }
    if (one_of(w, PLAIN_CARDS)) {
        return;
    }
    for (const refusal& r : REFUSALS) {
        if (r.prefix ? w.compare(0, std::strlen(r.card), r.card) == 0 : w == r.card) {
            refuse(card, where, w, r.reason);
        }
    }
    if (one_of(w, ANALYSES)) {
        refuse(card, where, w, "the ngspice engine adds the analysis and the end of the circuit itself");
    }
    if (one_of(w, OUTPUTS)) {
        refuse(card, where, w, "the ngspice engine chooses what is saved, and ngspice writes no output of its own");
    }
    refuse(card, where, w,
           "it is not a card that a load circuit needs (taken: element lines, .model, .option(s), " +
               listed(PLAIN_CARDS) + ")");
}

}  // namespace

void check_card(const text_card& card, const line_label& where)
{
    const char first = card.text[0];
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
        return check_element(card, where);
    }
    if (first == '.') {
        return check_dot_card(card, where);
    }
    throw netlist_error(where(card.line) + ": '" + shown(card_word(card.text)) +
                        "' is neither an element line nor a dot card");
}

}  // namespace host
