// converter_sim's man page, made from the same options and texts as its
// --help (help_text.h): NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXIT STATUS,
// FILES, EXAMPLES, SEE ALSO, as troff for man(1).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "host/app/help_text.h"

namespace host {

std::string man_page(const CLI::App& app, const help_text& h, const std::string& version);

}  // namespace host
