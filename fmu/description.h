// The texts an FMU carries beside its binaries, written at build time from
// the variable table (fmu/variables.h, itself from the contract header):
// modelDescription.xml, the documentation page and the list of functions the
// binary must export.
#pragma once

#include <string>

namespace fmu {

// FMI major version 2 or 3.
std::string model_description(int fmi_major_version);
std::string documentation_page(int fmi_major_version);
std::string export_list(int fmi_major_version);  // one function name a line

// The documentation's entry page inside the FMU: FMI 3.0 documentation/index.html,
// FMI 2.0 documentation/_main.html.
const char* documentation_entry(int fmi_major_version);

// Text for XML and HTML attributes and content: & < > " as character references.
std::string escape_markup(const std::string& text);

// The shortest decimal text that reads back as the same double.
std::string shortest_decimal(double value);

}  // namespace fmu
