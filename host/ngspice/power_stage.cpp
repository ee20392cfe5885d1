/*
 * Checks a user's power-stage netlist against the rules for nodes, gates and vdc, checks the load
 * beside it, and builds the deck that joins the two. read_power_stage takes the cards from the
 * netlist reader, picks the elements outside subcircuits and gathers their tokens in one set,
 * which must then hold each required node and gate. power_stage_deck makes no checks itself, so
 * the others have to come first. Gate names come from gate_node, which keeps checks, messages and
 * deck in step.
 */
#include "host/ngspice/power_stage.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "host/converter/gate_logic.h"
#include "host/ngspice/netlist_text.h"

namespace host {

const char* const PHASE_NODES[3] = {"phase_a", "phase_b", "phase_c"};
const char* const DC_RAILS[2] = {"dc_p", "dc_n"};

namespace {

constexpr const char* GATE_PREFIX = "gate_";
constexpr const char* GATE_SOURCE_PREFIX = "vgate_";

// A card's place: the file named on the command line by its kind, an
// included one as the reader names it.
std::string where(const netlist_card& c, const std::string& kind, const std::string& path)
{
    return (c.file == path ? kind : std::string("included file")) + " '" + shown(c.file) + "', line " +
           std::to_string(c.line);
}

std::string gate_list(topology t)
{
    std::string out;
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < switches_per_phase(t); ++k) {
            out += (out.empty() ? "" : " ") + gate_node(p, k);
        }
    }
    return out;
}

// Whether the card defines the parameter `name` (".param vdc=600", ".param a=1 vdc = 2").
bool defines(const std::string& text, const std::string& name)
{
    const std::string l = lowercase(text);
    // A card can hold several names, so a hit that fails the tests moves the search on by one
    // character. In '.param xvdc=1 vdc = 2' the first hit has 'x' before it and is passed over;
    // the second has a blank before it and '=' after it, and counts.
    for (std::size_t k = l.find(name); k != std::string::npos; k = l.find(name, k + 1)) {
        const bool starts = k > 0 && (l[k - 1] == ' ' || l[k - 1] == '\t');
        std::size_t e = k + name.size();
        while (e < l.size() && (l[e] == ' ' || l[e] == '\t')) {
            ++e;
        }
        // A double '==' is a comparison inside an expression and defines nothing; a line that ends
        // right after '=' still counts as a definition.
        if (starts && e < l.size() && l[e] == '=' && (e + 1 >= l.size() || l[e + 1] != '=')) {
            return true;
        }
    }
    return false;
}

// The element cards outside subcircuits, and the pairing of .subckt and .ends.
std::vector<const netlist_card*> top_level_elements(const load_netlist& n, const std::string& kind,
                                                   const std::string& path)
{
    std::vector<const netlist_card*> out;
    // A stack, because subcircuits can nest: each .ends closes the innermost .subckt, and keeping
    // the card lets the message name its place.
    std::vector<const netlist_card*> open;
    for (const netlist_card& c : n.cards) {
        const std::string w = card_word(c.text);
        if (w == ".subckt") {
            open.push_back(&c);
        } else if (w == ".ends") {
            if (open.empty()) {
                throw netlist_error(where(c, kind, path) + ": '.ends' with no .subckt before it");
            }
            open.pop_back();
        } else if (open.empty() && c.text[0] != '.') {
            // Elements count only while no .subckt is open, since SPICE node names inside one are
            // local to it. Reading text[0] relies on cards having some text.
            out.push_back(&c);
        }
    }
    if (!open.empty()) {
        throw netlist_error(where(*open.back(), kind, path) + ": '.subckt' has no .ends");
    }
    return out;
}

// quote: the card's names may be quoted (nothing of a file that not everyone
// may read is).
void check_card_of_stage(const netlist_card& c, topology t, const std::set<std::string>& gates, const std::string& path,
                         bool quote, std::set<std::string>& used)
{
    const std::string kind = "power stage";
    const std::vector<std::string> tokens = card_tokens(c.text);
    const auto name = [quote](const std::string& x) { return quote ? "'" + shown(x) + "'" : std::string("a name"); };
    // This tests the prefix, not the names in use: vgate_x9 is refused too.
    if (tokens[0].rfind(GATE_SOURCE_PREFIX, 0) == 0) {
        throw netlist_error(where(c, kind, path) + ": " + name(tokens[0]) +
                            " is the name of a gate source, which the ngspice engine adds itself");
    }
    // Token 0 is the element's name. How many of the others are nodes depends on the element, so
    // each is compared as if it were one, and values and model names land in the used set as well.
    for (std::size_t k = 1; k < tokens.size(); ++k) {
        const std::string& x = tokens[k];
        for (const char* leg : LEG_NODES) {
            if (x == leg) {
                throw netlist_error(where(c, kind, path) + ": '" + x +
                                    "' is the load's node: the bridge's outputs are phase_a, phase_b and phase_c, "
                                    "which the engine connects to leg_a, leg_b and leg_c through its ammeters");
            }
        }
        if (x.rfind(GATE_PREFIX, 0) == 0 && gates.count(x) == 0) {
            throw netlist_error(where(c, kind, path) + ": " + name(x) + " is not a gate of the " + topology_name(t) +
                                " stage (its gates: " + gate_list(t) + ")");
        }
        used.insert(x);
    }
}

}  // namespace

std::string gate_node(int phase, int k)
{
    // Both arguments count from 0: phase 1 and switch 2 give 'b' and 3, so gate_b3.
    return std::string(GATE_PREFIX) + static_cast<char>('a' + phase) + std::to_string(k + 1);
}

std::string gate_source(int phase, int k)
{
    // The result has to keep the form vgate_, letter, digit, which stage_gates::is_gate reads back
    // character by character.
    return "v" + gate_node(phase, k);
}

load_netlist read_power_stage(const std::string& path, topology t, const netlist_limits& limits)
{
    const std::string kind = "power stage";
    load_netlist n = read_netlist_cards(path, kind, limits);
    std::set<std::string> gates;
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < switches_per_phase(t); ++k) {
            gates.insert(gate_node(p, k));
        }
    }
    for (const netlist_card& c : n.cards) {
        if (card_word(c.text) == ".param" && defines(c.text, "vdc")) {
            throw netlist_error(where(c, kind, path) +
                                ": 'vdc' is defined by the ngspice engine from --vdc: write {vdc} where the DC "
                                "link's voltage belongs, and leave out its definition");
        }
    }
    const std::vector<const netlist_card*> elements = top_level_elements(n, kind, path);
    if (elements.empty()) {
        throw netlist_error(kind + " '" + shown(path) +
                            "' has no element lines: it should hold the bridge between dc_p, dc_n and "
                            "phase_a, phase_b, phase_c");
    }
    // Shared by the calls below, so a node may be connected on any element card; the tests for
    // missing nodes can run only after the last one.
    std::set<std::string> used;
    for (const netlist_card* c : elements) {
        check_card_of_stage(*c, t, gates, path, n.withheld.empty() || c->file == path, used);
    }
    for (const char* node : {PHASE_NODES[0], PHASE_NODES[1], PHASE_NODES[2], DC_RAILS[0], DC_RAILS[1]}) {
        if (used.count(node) == 0) {
            throw netlist_error(kind + " '" + shown(path) + "' does not connect the node " + node +
                                ": the bridge's outputs are phase_a, phase_b and phase_c, its DC rails dc_p and "
                                "dc_n");
        }
    }
    // The set is sorted, so the gate reported is the first one missing in name order.
    for (const std::string& g : gates) {
        if (used.count(g) == 0) {
            throw netlist_error(kind + " '" + shown(path) + "' leaves the gate node " + g +
                                " unused: the engine drives one gate per switch of the " + topology_name(t) +
                                " stage (" + gate_list(t) + "), and each drives a switch");
        }
    }
    return n;
}

void check_load_beside_stage(const load_netlist& load, const std::string& path)
{
    // Unlike the stage's check, this one also looks at elements inside subcircuits; only cards
    // that start with a dot are passed over.
    for (const netlist_card& c : load.cards) {
        if (c.text[0] == '.') {
            continue;
        }
        const std::vector<std::string> tokens = card_tokens(c.text);
        for (std::size_t k = 1; k < tokens.size(); ++k) {
            for (const char* phase : PHASE_NODES) {
                if (tokens[k] == phase) {
                    throw netlist_error(where(c, "netlist", path) + ": '" + phase +
                                        "' is a node of the power stage: the load connects to leg_a, leg_b and "
                                        "leg_c, behind the engine's ammeters");
                }
            }
        }
    }
}

std::vector<std::string> option_cards(const load_netlist& n)
{
    std::vector<std::string> out;
    for (const netlist_card& c : n.cards) {
        const std::string w = card_word(c.text);
        if (w == ".option" || w == ".options") {
            out.push_back(c.text);
        }
    }
    return out;
}

std::string reltol_of(const std::vector<std::string>& cards)
{
    std::string value;
    for (const std::string& c : cards) {
        const std::vector<std::string> t = card_tokens(c);
        // The bound keeps t[k + 1] in range, so a reltol at the end of a card is passed over. The
        // loops do not stop at a hit: with 1e-3 on one card and 1e-5 on a later one, the result is
        // 1e-5.
        for (std::size_t k = 1; k + 1 < t.size(); ++k) {
            if (t[k] == "reltol") {
                value = t[k + 1];
            }
        }
    }
    return value;
}

std::vector<std::string> power_stage_deck(const std::vector<std::string>& stage, const std::vector<std::string>& load,
                                          const scenario& s, topology t, const std::string& reltol, double print_step,
                                          double max_step)
{
    // SPICE takes the first line of a deck as its title whatever it holds, so a card placed there
    // would be lost.
    std::vector<std::string> deck{"* dq current block in closed loop, ngspice engine, the user's power stage",
                                  ".param vdc=" + netlist_number(s.vdc)};
    deck.insert(deck.end(), stage.begin(), stage.end());
    deck.insert(deck.end(), load.begin(), load.end());
    std::string save = ".save";
    for (int p = 0; p < 3; ++p) {
        // A 0 V source is the ammeter: its branch current flows from leg to
        // phase, as that of an ideal leg source from leg to 0 does.
        deck.push_back(std::string(LEG_SOURCES[p]) + " " + LEG_NODES[p] + " " + PHASE_NODES[p] + " 0");
        save += std::string(" i(") + LEG_SOURCES[p] + ")";
    }
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < switches_per_phase(t); ++k) {
            // The word external makes ngspice ask its host for the voltage, through the callback
            // that session.cpp registers.
            deck.push_back(gate_source(p, k) + " " + gate_node(p, k) + " 0 external");
        }
    }
    // With a .save card ngspice keeps only what the card names, so a quantity that a run is to
    // read has to be listed here.
    save += " v(dc_p) v(dc_n) v(phase_a) v(phase_b) v(phase_c)";
    deck.push_back(save);
    if (!reltol.empty()) {
        deck.push_back(".options reltol=" + reltol);
    }
    end_deck(deck, s, print_step, max_step);
    return deck;
}

}  // namespace host
