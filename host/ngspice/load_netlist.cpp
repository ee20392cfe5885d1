/*
 * Reads a load netlist and returns its lines, or throws ngspice_error naming the file. Each line
 * is split into lower-case words that serve only to recognise what it holds; the line itself goes
 * out in its own case, changed only by a dropped carriage return or an include path made absolute.
 * Analysis cards and leg source names are refused as they are met, while the tests for elements
 * and leg nodes wait until the whole file is read.
 */
#include "host/ngspice/load_netlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/ngspice/netlist_text.h"
#include "host/ngspice/ngspice_error.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Words of a netlist line: node names, element names, values.
std::vector<std::string> words(const std::string& line)
{
    // Lower case makes the later comparisons blind to case, and no word is ever empty:
    // "I=V(leg_a,0)" gives i, v, leg_a, 0.
    std::vector<std::string> out;
    std::string w;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',' || c == '=') {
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

// The line of an .include or .lib card with its file name made absolute
// against dir (the card and any .lib section stay as they are).
std::string with_absolute_include(const std::string& line, const fs::path& dir)
{
    // Here a marks where the file name starts, with its quote if it has one, and b the first
    // character after it. With dir /work, .lib "models/d.lib" tt becomes .lib "/work/models/d.lib"
    // tt.
    std::size_t a = line.find_first_not_of(" \t");
    a = line.find_first_of(" \t", a);
    if (a == std::string::npos) {
        return line;
    }
    a = line.find_first_not_of(" \t", a);
    if (a == std::string::npos) {
        return line;
    }
    std::size_t b;
    std::string name;
    if (line[a] == '"' || line[a] == '\'') {
        const std::size_t close = line.find(line[a], a + 1);
        if (close == std::string::npos) {
            return line;  // ngspice will say what is wrong with it
        }
        name = line.substr(a + 1, close - a - 1);
        b = close + 1;
    } else {
        b = line.find_first_of(" \t", a);
        // A name that runs to the end of the line leaves b at npos, on which the substr(b) below
        // would throw.
        b = b == std::string::npos ? line.size() : b;
        name = line.substr(a, b - a);
    }
    if (name.empty() || fs::path(name).is_absolute()) {
        return line;
    }
    return line.substr(0, a) + "\"" + (dir / name).lexically_normal().string() + "\"" + line.substr(b);
}

}  // namespace

std::vector<std::string> read_load_netlist(const std::string& path)
{
    // A device or a FIFO would block the open or never end.
    std::error_code ec;
    // With an error code these calls do not throw; a missing file passes here and is reported by
    // the failed open below.
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
        throw ngspice_error("cannot read the netlist '" + path + "': not a regular file");
    }
    std::ifstream in(path);
    if (!in) {
        throw ngspice_error("cannot read the netlist '" + path + "': " + std::strerror(errno));
    }
    // Cards for which the engine speaks, not the load.
    static const char* const engine_cards[] = {".end",  ".endc", ".control", ".tran", ".op",   ".ac",
                                               ".dc",   ".noise", ".tf",     ".pz",   ".sens", ".disto",
                                               ".pss",  ".sp",    ".four",   ".meas", ".measure"};
    std::vector<std::string> lines;
    bool uses[3] = {false, false, false};
    std::string line;
    int number = 0;
    bool elements = false;
    bool includes = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> w = words(line);
        const auto where = [&] { return "netlist '" + path + "', line " + std::to_string(number) + ": "; };
        if (!w.empty() && w[0][0] != '*') {
            // The whole first word must match, so .ends and .options pass although .end and .op
            // are refused.
            for (const char* card : engine_cards) {
                if (w[0] == card) {
                    throw ngspice_error(where() + "'" + w[0] +
                                        "' does not belong in a load netlist: the ngspice engine adds the analysis "
                                        "and the end of the circuit itself");
                }
            }
            // Only the first word is compared: a line may still refer to a leg source in a later
            // word.
            for (const char* src : LEG_SOURCES) {
                if (w[0] == src) {
                    throw ngspice_error(where() + "'" + w[0] +
                                        "' is the name of a leg source that the ngspice engine adds itself");
                }
            }
            if (w[0][0] != '.') {
                elements = true;
            }
            // What an included file holds is not known here. Its path is
            // taken from the netlist's folder, as it reads.
            if (w[0] == ".include" || w[0] == ".inc" || w[0] == ".lib") {
                // An include counts as an element because the load may sit entirely in the
                // included file; for the same reason it lifts the leg node check at the end.
                elements = true;
                includes = true;
                // A bare file name has an empty parent path, so the netlist's path is made
                // absolute first.
                line = with_absolute_include(line, fs::absolute(path).parent_path());
            }
            for (int p = 0; p < 3; ++p) {
                // The search starts after the first word, which is the element's own name and not
                // a node.
                uses[p] = uses[p] || std::find(w.begin() + 1, w.end(), LEG_NODES[p]) != w.end();
            }
        }
        lines.push_back(line);
    }
    // The loop ends on a read error just as it does at the end of the file; only bad() tells them
    // apart, and without it a truncated netlist could be returned.
    if (in.bad()) {
        throw ngspice_error("cannot read the netlist '" + path + "': " + std::strerror(errno));
    }
    if (!elements) {
        throw ngspice_error("netlist '" + path + "' has no element lines: it should hold the load between the leg "
                            "nodes leg_a, leg_b and leg_c");
    }
    for (int p = 0; p < 3 && !includes; ++p) {
        if (!uses[p]) {
            throw ngspice_error("netlist '" + path + "' does not connect the leg node " + LEG_NODES[p] +
                                ": the load sits between leg_a, leg_b and leg_c (node 0 is the DC-link midpoint)");
        }
    }
    return lines;
}

}  // namespace host
