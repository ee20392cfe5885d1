// The committed list of hard cases: reading it, and writing a new one.
#pragma once

#include <string>
#include <vector>

#include "checks.h"

namespace sincos_check {

// Reads FILE; false with a message in error when it cannot be read or a
// line is malformed.
bool read_hard_cases(const std::string& path, std::vector<hard_case>& out, std::string& error);

// Writes the list with a header naming the command that made it, through a
// temporary file renamed into place; false with a message when it fails
// (no partial file is left behind).
bool write_hard_cases(const std::string& path, const std::string& command, const std::vector<hard_case>& cases,
                      std::string& error);

}  // namespace sincos_check
