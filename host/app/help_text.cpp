/*
 * Holds the fixed prose the program prints about itself and condenses part of it into the footer
 * of --help. converter_sim_help() fills a help_text from literals and the two install folders;
 * main() takes the app's description from it, then hands it to help_footer() and, for --man-page,
 * to man_page(). Two of its strings, the exit statuses and the file list, are also small line
 * formats that those readers cut apart again, so their separators matter as much as their wording.
 */
#include "host/app/help_text.h"

namespace host {

help_text converter_sim_help(const std::string& lib_dir, const std::string& doc_dir)
{
    help_text h;
    h.summary = "Runs the dq current block in closed loop with a three-level converter and a star R-L load.";
    h.description =
        "converter_sim loads the dq current block (a library exporting simuser), calls it once per host step with "
        "the DC-link voltage and the three phase currents of a simulated three-level converter driving a balanced "
        "R-L load, and prints per reference stage how the d and q currents follow the block's references: means, "
        "ripple, overshoot, settling, THD, and flags when the converter saturates or a current never settles. It "
        "writes the trace as CSV (which replays to the bit), a plot (PNG or SVG), a scope page (one HTML file that "
        "zooms from the whole run down to single block calls, offline), and a JSON summary that reproduces the run; "
        "with --engine ngspice, ngspice solves the user's own load circuit.";
    // Prose only: the limits are literals here and have to change together with the code that
    // enforces them. The figures hang together: 10 ms over 100 carrier periods makes 1e-4 s a
    // period, which is also the top of --max-step.
    h.bounds =
        "Bounds of a run (refused before it starts, with what to change): at most 2e9 host steps; a host step "
        "crosses at most 100 carrier periods (--step at most 10 ms); ngspice takes at most 1e7 time points (also "
        "while it runs) and --max-step is from 1e-9 s to 1e-4 s (or 0). A run stops at the first phase current, "
        "block output or leg voltage that is not finite, or a current beyond 1e150 A, and at a crash of the block. "
        "An option that the run would not use (--step with --engine ngspice, --r and --l beside --netlist, the "
        "ngspice options without --engine ngspice, --csv-every without --csv, --plot-window without --plot, "
        "--html-window without --html) is refused. The block and ngspice run in a worker process: a "
        "crash, an exit, a fork or a hang there, or a bound passed (--timeout; ngspice reading the netlist: 10 s; "
        "one call of the block: 5 s; 4 GiB of address space), ends the run with a message naming it, exit status "
        "1, and no output changed.";
    h.files_rules =
        "Files: --netlist and what it includes are read by converter_sim itself (ngspice opens no file; control "
        "blocks, analyses and output cards are refused); outputs replace only regular files, never an input, and "
        "appear only when the run has succeeded, all of them together (also '-', standard output).";
    // One status a line, with two spaces between number and meaning, because help_footer() and the
    // man page cut at the first such pair. The last line must not end in a newline: help_footer()
    // would then see an empty line, and its substr() beyond the end would throw std::out_of_range.
    h.exit_status =
        "0  the run succeeded and every output was written\n"
        "1  the run failed (the block, the netlist, an output, or the run itself): nothing was written\n"
        "2  usage error: a malformed command line, a refused value or a bound of the run";
    // man_page() takes one entry a line and cuts it at the first ": ", so neither folder may
    // contain that pair, and the only newline stands between the two entries. The folders carry no
    // leading slash: "lib/x86_64-linux-gnu" gives PREFIX/lib/x86_64-linux-gnu/dq_current_block/
    // and the library's name.
    h.files = "PREFIX/" + lib_dir +
              "/dq_current_block/libdq_current_block.so: the block loaded when no --block is given (the library "
              "beside the program's own file; PREFIX/bin/converter_sim links to the program there).\n"
              "PREFIX/" + doc_dir +
              "/docs: converter_sim.md (options, summary, CSV columns, JSON), safety.md, ngspice-engine.md. "
              "PREFIX is /usr for the Debian package.";
    h.docs = "PREFIX/" + doc_dir + "/docs";
    // The defaults quoted in the first entry are plain text and do not follow a change of the
    // options. Options that need each other must stay together in a command, such as --plot-window
    // with --plot, or the run it shows is refused.
    h.examples = {
        {"converter_sim", "the default run: 0.7 s at a 1 us host step, 600 V, 10 Ohm and 10 mH per phase"},
        {"converter_sim --csv run.csv --csv-every 10 --summary-json run.json",
         "the same run, every 10th block call as CSV and the summary as JSON"},
        {"converter_sim --r 5 --l 0.005 --vdc 700 --plot run.png", "another load and DC link, with a plot"},
        {"converter_sim --html run.html --plot step.svg --plot-window 0.1995:0.201",
         "the scope page of the run, and an SVG plot of the references' step at 0.2 s"},
        {"converter_sim --engine ngspice --netlist load.cir --duration 0.1", "ngspice solves the load in load.cir"},
        {"converter_sim --block ./libmy_block.so --quiet --summary-json -",
         "another block library; only the JSON, on standard output"},
    };
    return h;
}

std::string help_footer(const help_text& h)
{
    std::string exit_line = "Exit status: ";
    // k goes one past the last character, so that the end of the string closes the last line as a
    // newline closes the others.
    for (std::size_t k = 0, start = 0; k <= h.exit_status.size(); ++k) {
        if (k == h.exit_status.size() || h.exit_status[k] == '\n') {
            const std::string line = h.exit_status.substr(start, k - start);
            const std::size_t gap = line.find("  ");
            // For "1  the run failed" gap is 1: the status is "1" and its meaning starts at 3,
            // which leaves one space between them. start is 0 only on the first line, so the "; "
            // comes between statuses and not before the first.
            exit_line += (start == 0 ? "" : "; ") + line.substr(0, gap) + " " + line.substr(gap + 2);
            start = k + 1;
        }
    }
    return h.bounds + "\n" + h.files_rules + "\n" + exit_line + ".\n" + "Details: man converter_sim, and " +
           "converter_sim.md and safety.md in " + h.docs +
           " (PREFIX: /usr for the Debian package; docs/ in the source tree).";
}

}  // namespace host
