/*
 * Renders the parsed-option table and the help texts as one troff string. man_page() writes the
 * sections in order into a stream, leaving the options and exit statuses to helpers, and text from
 * outside passes through roff() while the macros are written raw.
 */
#include "host/app/man_page.h"

#include <sstream>

namespace host {

namespace {

// Text for a troff line: backslashes and hyphens escaped, and a line that
// would start with a control character guarded.
std::string roff(const std::string& text)
{
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // \& prints nothing, but keeps troff from taking the line for a request and dropping it.
        if (line_start && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare hyphen may be typeset as a typographic one; "--csv" becomes "\-\-csv" and can
            // be copied into a shell.
            out += "\\-";
        } else {
            out += c;
        }
        line_start = c == '\n';
    }
    return out;
}

void options_section(std::ostream& os, const CLI::App& app)
{
    os << ".SH OPTIONS\n";
    for (const CLI::Option* opt : app.get_options()) {
        // An empty group is how main() hides --man-page.
        if (opt->get_group().empty()) {
            continue;  // hidden
        }
        os << ".TP\n.B " << roff(opt->get_name());
        const std::string type = opt->get_type_name();
        // Flags take no value, so they show neither a type nor a default.
        if (opt->get_items_expected_max() > 0 && !type.empty()) {
            os << " \\fI" << roff(type) << "\\fR";
        }
        os << "\n" << roff(opt->get_description());
        // For --block this is the text set by default_str(), not the path found on the machine
        // that makes the page.
        const std::string def = opt->get_default_str();
        if (!def.empty() && opt->get_items_expected_max() > 0) {
            os << " (default: " << roff(def) << ")";
        }
        os << "\n";
    }
}

void exit_section(std::ostream& os, const help_text& h)
{
    os << ".SH EXIT STATUS\n";
    std::istringstream lines(h.exit_status);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t gap = line.find("  ");
        os << ".TP\n.B " << roff(line.substr(0, gap)) << "\n" << roff(line.substr(gap + 2)) << "\n";
    }
}

}  // namespace

std::string man_page(const CLI::App& app, const help_text& h, const std::string& version)
{
    std::ostringstream os;
    // The date field stays empty, so the page changes only with the options, the texts and the
    // version.
    os << ".TH CONVERTER_SIM 1 \"\" \"dq-current-block " << roff(version) << "\" \"User Commands\"\n"
       << ".SH NAME\nconverter_sim \\- " << roff(h.summary) << "\n"
       << ".SH SYNOPSIS\n.B converter_sim\n[\\fIOPTIONS\\fR]\n"
       << ".SH DESCRIPTION\n" << roff(h.description) << "\n.PP\n" << roff(h.bounds) << "\n.PP\n"
       << roff(h.files_rules) << "\n";
    options_section(os, app);
    exit_section(os, h);
    os << ".SH FILES\n";
    std::istringstream files(h.files);
    for (std::string line; std::getline(files, line);) {
        // The first ": " ends the path; later ones stay in the description. A line without it
        // would be cut wrongly, as npos + 2 wraps to 1.
        const std::size_t colon = line.find(": ");
        os << ".TP\n.I " << roff(line.substr(0, colon)) << "\n" << roff(line.substr(colon + 2)) << "\n";
    }
    os << ".SH EXAMPLES\n";
    for (const help_example& e : h.examples) {
        os << ".TP\n.B " << roff(e.command) << "\n" << roff(e.what) << "\n";
    }
    os << ".SH SEE ALSO\n.BR ngspice (1)\n";
    return os.str();
}

}  // namespace host
