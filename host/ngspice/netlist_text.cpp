/*
 * Builds netlist text as plain lists of lines. rl_star_netlist() writes a load, engine_deck() sets
 * a given load between the title and the leg sources, and end_deck() closes the list, so cards
 * must be in place before it is called. Values go through netlist_number(), which keeps them
 * exact.
 */
#include "host/ngspice/netlist_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace host {

const char* const LEG_NODES[3] = {"leg_a", "leg_b", "leg_c"};
// Paired with LEG_NODES by index; the .save card in engine_deck() spells these names out and must
// change with them.
const char* const LEG_SOURCES[3] = {"vleg_a", "vleg_b", "vleg_c"};

std::string lowercase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string shown(const std::string& text)
{
    // Characters, not bytes: a UTF-8 sequence is never cut.
    std::size_t characters = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const bool starts_character = (static_cast<unsigned char>(text[k]) & 0xC0u) != 0x80u;
        // Only lead bytes count, so the cut falls just before character 121; a text of exactly 120
        // characters comes back whole.
        if (starts_character && ++characters > SHOWN_CHARACTERS) {
            return text.substr(0, k) + "... (" + std::to_string(text.size()) + " bytes)";
        }
    }
    return text;
}

std::string netlist_number(double v)
{
    char buf[32];
    // 17 significant digits bring a double back unchanged: 0.1 becomes 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::vector<std::string> rl_star_netlist(const scenario& s)
{
    std::vector<std::string> lines{"* balanced star R-L load, isolated star point"};
    for (int p = 0; p < 3; ++p) {
        const std::string x(1, static_cast<char>('a' + p));
        // Without resistance the inductor goes straight from leg to star, with no zero-ohm
        // resistor and no middle node.
        if (s.r > 0.0) {
            lines.push_back("r" + x + " leg_" + x + " p" + x + " " + netlist_number(s.r));
            lines.push_back("l" + x + " p" + x + " star " + netlist_number(s.l));
        } else {
            lines.push_back("l" + x + " leg_" + x + " star " + netlist_number(s.l));
        }
    }
    return lines;
}

std::vector<std::string> engine_deck(const std::vector<std::string>& load, const scenario& s, double print_step,
                                     double max_step)
{
    std::vector<std::string> deck{"* dq current block in closed loop, ngspice engine"};
    deck.insert(deck.end(), load.begin(), load.end());
    for (int p = 0; p < 3; ++p) {
        // No dc value: `v leg 0 dc 0 external` is not accepted by every ngspice.
        deck.push_back(std::string(LEG_SOURCES[p]) + " " + LEG_NODES[p] + " 0 external");
    }
    deck.push_back(".save i(vleg_a) i(vleg_b) i(vleg_c)");
    end_deck(deck, s, print_step, max_step);
    return deck;
}

void end_deck(std::vector<std::string>& deck, const scenario& s, double print_step, double max_step)
{
    // uic: start from rest without an operating point, which ngspice could
    // otherwise retry for ever with external sources.
    std::string tran = ".tran " + netlist_number(print_step) + " " + netlist_number(s.duration);
    // The 0 fills the start-time field, because .tran takes its fields by position and the largest
    // step comes fourth.
    if (max_step > 0.0) {
        tran += " 0 " + netlist_number(max_step);
    }
    deck.push_back(tran + " uic");
    deck.push_back(".end");
}

}  // namespace host
