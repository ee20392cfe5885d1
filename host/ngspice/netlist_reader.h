// The user's load netlist, read by the host itself: the file and every file
// it pulls in with .include or .lib, expanded into one list of cards that
// ngspice gets line by line. ngspice opens no file of the user's.
//
// Includes, in every spelling ngspice takes (checked against the ngspice 39
// shared library):
//   .inc...  FILE           any card whose name starts with ".inc" (.inc,
//                           .incl, .include, .includex, ...) includes FILE
//   .lib...  FILE SECTION   any card whose name starts with ".lib" includes
//                           the section `.lib SECTION` ... `.endl` of FILE
//                           (section names in any case; only the section is
//                           read, the rest of the library file is skipped)
// FILE may be in double or single quotes (then it may hold blanks). A
// relative FILE is taken from the folder of the file that names it, never
// from the working directory (ngspice would try the working directory
// first).
//
// Each included file must be a regular file: directories, FIFOs, devices and
// sockets are refused before they are opened, and nothing is read from a
// file whose type changed after the check. A file that includes itself,
// directly or through others, is refused. The bounds below hold for the
// whole netlist; every refusal names the file and the line.
//
// Messages quote at most SHOWN_CHARACTERS of a name or line (netlist_text.h).
// An included file that not everyone may read (a system file that only root
// may read, say) is read like any other, but no message quotes its text:
// a refusal names its file and line only.
//
// Cards are checked against the allow-list of netlist_cards.h, and the load
// as a whole: it has element lines outside subcircuits, connects leg_a,
// leg_b and leg_c there, and its .subckt and .ends cards pair up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ngspice/netlist_lines.h"

namespace host {

struct netlist_limits {
    std::size_t max_depth = 16;          // files nested below the netlist
    std::size_t max_bytes = 16u << 20;   // bytes read in all; a file included twice counts twice
    std::size_t max_inclusions = 4096;   // .include and .lib cards followed in all
};

// A card as ngspice gets it, and where it comes from.
struct netlist_card {
    std::string text;
    std::string file;  // as the user named it (the netlist) or as it was resolved (an included file)
    std::size_t line = 0;
};

// A file that the netlist pulled in, by identity: no output may replace it.
struct netlist_file {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct load_netlist {
    std::vector<netlist_card> cards;
    std::vector<netlist_file> files;  // the netlist first, then each included file once
    std::string sha256;               // of the netlist file itself, the bytes as they were read
    // The first included file that not everyone may read, or "": nothing of
    // such a file's text is quoted in a message, ngspice's included.
    std::string withheld;

    std::vector<std::string> lines() const;
};

// Throws netlist_error.
load_netlist read_netlist(const std::string& path, const netlist_limits& limits = {});

// The same reading of another kind of file (a power stage: power_stage.h):
// every rule, card check and bound above, without the checks of a load as a
// whole. Messages call the file `kind` ("power stage 'stage.cir', line 3").
load_netlist read_netlist_cards(const std::string& path, const std::string& kind,
                                const netlist_limits& limits = {});

}  // namespace host
