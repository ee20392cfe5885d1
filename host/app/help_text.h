// What converter_sim says about itself, in one place for --help and the
// man page (man_page.h): the description, the bounds of a run, the rules
// for files, the exit statuses, where its files are, and examples.
#pragma once

#include <string>
#include <vector>

namespace host {

struct help_example {
    const char* command;
    const char* what;
};

struct help_text {
    std::string summary;      // one line
    std::string description;  // what the program does
    std::string bounds;       // the bounds of a run
    std::string files_rules;  // netlists as data, outputs
    std::string exit_status;  // one line per status: "0  success", ...
    std::string files;        // the installed block library and documentation, "PATH: what" a line
    std::string docs;         // the installed documentation's folder
    std::vector<help_example> examples;
};

// lib_dir and doc_dir: the install's LIBDIR and DOCDIR, relative to its
// prefix ("lib/x86_64-linux-gnu", "share/doc/dq-current-block").
help_text converter_sim_help(const std::string& lib_dir, const std::string& doc_dir);

// The footer of --help: the bounds, the file rules, the exit statuses and
// where the details are.
std::string help_footer(const help_text& h);

}  // namespace host
