// What can be told about a block library from its file alone, before any
// loader maps it: a regular file, readable, an ELF shared object of this
// program's class, byte order and machine, and whole: every header,
// segment and section it declares lies inside the file. A truncated copy
// makes the dynamic loader touch pages beyond the end of the file, which
// ends the process with SIGBUS before it can say anything.
#pragma once

#include <string>

namespace loader {

// Throws block_load_error ("cannot load block 'path': ...").
void check_library_file(const std::string& path);

}  // namespace loader
