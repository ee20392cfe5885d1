#include "host/ngspice/netlist_reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "host/ngspice/netlist_cards.h"
#include "host/ngspice/netlist_file.h"
#include "host/ngspice/netlist_text.h"
#include "host/system/sha256.h"

namespace host {

namespace fs = std::filesystem;

namespace {

std::string readable_bytes(std::size_t n)
{
    char buf[48];
    if (n >= (1u << 20)) {
        std::snprintf(buf, sizeof buf, "%.4g MiB", static_cast<double>(n) / (1024.0 * 1024.0));
    } else if (n >= 1024) {
        std::snprintf(buf, sizeof buf, "%.4g KiB", static_cast<double>(n) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%zu bytes", n);
    }
    return buf;
}

const char* const WITHHELD = "its text is not quoted: not everyone may read the file";

// One file (or one section of a library file) being read, and how it was
// reached.
struct frame {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string section;  // empty: the whole file
    std::string path;
    bool withheld = false;  // its text is not quoted in messages
    std::vector<std::string> chain;  // "'top.cir', line 3", ...: the cards that led here, nearest first
};

class expander {
public:
    expander(const netlist_limits& limits, std::string kind) : limits_(limits), kind_(std::move(kind)) {}

    load_netlist run(const std::string& path);
    // The file and what it includes, every card checked, without the checks of a load.
    load_netlist cards(const std::string& path);

private:
    void include(const std::string& path, const std::string& section, const frame* parent, std::size_t line);
    void expand(const std::vector<text_card>& cards, const frame& f);
    void follow(const text_card& card, const frame& f);
    std::vector<text_card> section_of(std::vector<text_card> cards, const frame& f, const std::string& origin) const;
    netlist_file_bytes read(const std::string& path, const std::string& origin);
    void check_loop(const netlist_file_bytes& file, const std::string& path, const std::string& section,
                    const std::string& origin) const;
    void note_file(const std::string& path, const netlist_file_bytes& file);

    line_label label(const frame& f) const;

    netlist_limits limits_;
    std::string kind_;  // "netlist", "power stage": what messages call the file named on the command line
    std::vector<frame> stack_;
    std::size_t bytes_ = 0;
    std::size_t inclusions_ = 0;
    load_netlist out_;
};

line_label expander::label(const frame& f) const
{
    const std::string head = (f.chain.empty() ? kind_ + " '" : std::string("included file '")) + f.path + "', line ";
    std::string tail;
    for (const std::string& link : f.chain) {
        tail += (tail.empty() ? " (included from " : ", from ") + link;
    }
    tail += tail.empty() ? "" : ")";
    return [head, tail](std::size_t line) { return head + std::to_string(line) + tail; };
}

netlist_file_bytes expander::read(const std::string& path, const std::string& origin)
{
    netlist_file_bytes file;
    try {
        file = read_netlist_file(path, limits_.max_bytes - bytes_);
    } catch (const netlist_error& e) {
        if (origin.empty()) {
            throw netlist_error("cannot read the " + kind_ + " '" + shown(path) + "': " + e.what());
        }
        throw netlist_error(origin + ": cannot include '" + shown(path) + "': " + e.what());
    }
    if (file.over_budget) {
        throw netlist_error((origin.empty() ? kind_ + " '" + shown(path) + "'" : origin + ": '" + shown(path) + "'") +
                            " takes the netlist past " + readable_bytes(limits_.max_bytes) +
                            " read in all (every inclusion counts): a load circuit is far smaller, look for a "
                            "file that is included over and over");
    }
    bytes_ += file.bytes.size();
    return file;
}

void expander::check_loop(const netlist_file_bytes& file, const std::string& path, const std::string& section,
                          const std::string& origin) const
{
    for (const frame& f : stack_) {
        const bool same_part = f.section.empty() || section.empty() || f.section == section;
        if (f.device == file.device && f.inode == file.inode && same_part) {
            std::string chain;
            for (const frame& g : stack_) {
                chain += "'" + g.path + "' -> ";
            }
            throw netlist_error(origin + ": '" + path + "' includes itself: " + chain + "'" + path + "'");
        }
    }
}

void expander::note_file(const std::string& path, const netlist_file_bytes& file)
{
    const bool known = std::any_of(out_.files.begin(), out_.files.end(), [&](const netlist_file& f) {
        return f.device == file.device && f.inode == file.inode;
    });
    if (!known) {
        out_.files.push_back({path, file.device, file.inode});
    }
}

void expander::include(const std::string& path, const std::string& section, const frame* parent, std::size_t line)
{
    const std::string origin = parent ? label(*parent)(line) : std::string();
    if (parent && stack_.size() > limits_.max_depth) {
        throw netlist_error(origin + ": includes nest more than " + std::to_string(limits_.max_depth) +
                            " files deep at '" + shown(path) + "'");
    }
    if (parent && ++inclusions_ > limits_.max_inclusions) {
        throw netlist_error(origin + ": more than " + std::to_string(limits_.max_inclusions) +
                            " inclusions in all: a load circuit needs far fewer, look for a file that is included "
                            "over and over");
    }
    const netlist_file_bytes file = read(path, origin);
    check_loop(file, path, section, origin);
    note_file(path, file);
    if (!parent) {
        sha256 digest;
        digest.update(file.bytes.data(), file.bytes.size());
        out_.sha256 = digest.hex_digest();
    }

    frame f;
    f.device = file.device;
    f.inode = file.inode;
    f.section = section;
    f.path = path;
    f.withheld = parent != nullptr && (parent->withheld || !file.readable_by_all);
    if (f.withheld && out_.withheld.empty()) {
        out_.withheld = path;
    }
    if (parent) {
        f.chain.push_back("'" + parent->path + "', line " + std::to_string(line));
        f.chain.insert(f.chain.end(), parent->chain.begin(), parent->chain.end());
    }
    std::vector<text_card> cards;
    try {
        cards = split_cards(file.bytes, label(f));
    } catch (const netlist_error&) {
        if (!f.withheld) {
            throw;
        }
        throw netlist_error(origin + ": '" + shown(path) + "' is not a netlist (" + WITHHELD + ")");
    }
    if (!section.empty()) {
        cards = section_of(std::move(cards), f, origin);
    }
    stack_.push_back(f);
    expand(cards, f);
    stack_.pop_back();
}

std::vector<text_card> expander::section_of(std::vector<text_card> cards, const frame& f,
                                            const std::string& origin) const
{
    const auto starts_section = [](const text_card& c) {
        return starts_with(card_word(c.text), ".lib") && card_arguments(c.text).size() == 1;
    };
    auto begin = std::find_if(cards.begin(), cards.end(), [&](const text_card& c) {
        return starts_section(c) && lowercase(card_arguments(c.text)[0]) == f.section;
    });
    if (begin == cards.end()) {
        throw netlist_error(origin + ": the library '" + shown(f.path) + "' has no section '" + shown(f.section) + "'");
    }
    std::vector<text_card> out;
    for (auto it = begin + 1; it != cards.end(); ++it) {
        if (starts_with(card_word(it->text), ".endl")) {
            return out;
        }
        if (starts_section(*it)) {
            throw netlist_error(label(f)(it->line) + ": a section starts inside the section '" + shown(f.section) +
                                "': end it with .endl first");
        }
        out.push_back(*it);
    }
    throw netlist_error(label(f)(begin->line) + ": the section '" + shown(f.section) + "' has no .endl");
}

void expander::follow(const text_card& card, const frame& f)
{
    const std::string where = label(f)(card.line);
    const std::string w = card_word(card.text);
    const std::vector<std::string> args = card_arguments(card.text);
    const auto resolved = [&](const std::string& name) {
        if (name.empty()) {
            throw netlist_error(where + ": '" + shown(w) + "' names no file");
        }
        const fs::path p(name);
        return (p.is_absolute() ? p : fs::absolute(f.path).parent_path() / p).lexically_normal().string();
    };
    if (starts_with(w, ".inc")) {
        if (args.size() != 1) {
            throw netlist_error(where + ": '" + shown(w) + "' takes one file name (in quotes if it holds blanks)");
        }
        return include(resolved(args[0]), "", &f, card.line);
    }
    if (args.size() == 1) {
        throw netlist_error(where + ": '" + shown(w + " " + args[0]) +
                            "' starts a library section, which belongs in a library file: include a section with "
                            "'.lib FILE SECTION'");
    }
    if (args.size() != 2) {
        throw netlist_error(where + ": '" + shown(w) + "' takes a file name and a section name");
    }
    include(resolved(args[0]), lowercase(args[1]), &f, card.line);
}

void expander::expand(const std::vector<text_card>& cards, const frame& f)
{
    for (const text_card& card : cards) {
        const std::string w = card_word(card.text);
        if (is_inclusion(w)) {
            follow(card, f);
            continue;
        }
        if (starts_with(w, ".endl")) {
            throw netlist_error(label(f)(card.line) + ": '" + shown(w) + "' ends a library section that never started");
        }
        try {
            check_card(card, label(f));
        } catch (const netlist_error&) {
            if (!f.withheld) {
                throw;
            }
            throw netlist_error(label(f)(card.line) + ": the card is not taken (" + WITHHELD + ")");
        }
        out_.cards.push_back({card.text, f.path, card.line});
    }
}

// The load as a whole: its subcircuits pair up, and outside them it has
// elements that connect the three leg nodes.
void check_load(const load_netlist& n, const std::string& path)
{
    bool uses[3] = {false, false, false};
    bool elements = false;
    std::vector<const netlist_card*> open;
    for (const netlist_card& c : n.cards) {
        const std::string w = card_word(c.text);
        const std::string where = "netlist '" + c.file + "', line " + std::to_string(c.line);
        if (w == ".subckt") {
            open.push_back(&c);
        } else if (w == ".ends") {
            if (open.empty()) {
                throw netlist_error(where + ": '.ends' with no .subckt before it");
            }
            open.pop_back();
        } else if (open.empty() && c.text[0] != '.') {
            elements = true;
            const std::vector<std::string> t = card_tokens(c.text);
            for (int p = 0; p < 3; ++p) {
                uses[p] = uses[p] || std::find(t.begin() + 1, t.end(), LEG_NODES[p]) != t.end();
            }
        }
    }
    if (!open.empty()) {
        throw netlist_error("netlist '" + open.back()->file + "', line " + std::to_string(open.back()->line) +
                            ": '.subckt' has no .ends");
    }
    if (!elements) {
        throw netlist_error("netlist '" + path +
                            "' has no element lines: it should hold the load between the leg nodes leg_a, leg_b and "
                            "leg_c");
    }
    for (int p = 0; p < 3; ++p) {
        if (!uses[p]) {
            throw netlist_error("netlist '" + path + "' does not connect the leg node " + LEG_NODES[p] +
                                ": the load sits between leg_a, leg_b and leg_c (node 0 is the DC-link midpoint)");
        }
    }
}

load_netlist expander::run(const std::string& path)
{
    include(path, "", nullptr, 0);
    check_load(out_, path);
    return std::move(out_);
}

load_netlist expander::cards(const std::string& path)
{
    include(path, "", nullptr, 0);
    return std::move(out_);
}

}  // namespace

std::vector<std::string> load_netlist::lines() const
{
    std::vector<std::string> out;
    out.reserve(cards.size());
    for (const netlist_card& c : cards) {
        out.push_back(c.text);
    }
    return out;
}

load_netlist read_netlist(const std::string& path, const netlist_limits& limits)
{
    return expander(limits, "netlist").run(path);
}

load_netlist read_netlist_cards(const std::string& path, const std::string& kind, const netlist_limits& limits)
{
    return expander(limits, kind).cards(path);
}

}  // namespace host
