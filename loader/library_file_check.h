// What can be told about a block library from its file alone, before any
// loader maps it: a regular file, readable, an ELF shared object of this
// program's class, byte order and machine, and whole: every header,
// segment and section it declares lies inside the file. A truncated copy
// makes the dynamic loader touch pages beyond the end of the file, which
// ends the process with SIGBUS before it can say anything.
//
// A file larger than MAX_LIBRARY_BYTES is refused by its size alone, before
// a byte of it is read (the block library itself is some tens of KiB).
#pragma once

#include <cstdint>
#include <string>

namespace loader {

constexpr std::uint64_t MAX_LIBRARY_BYTES = std::uint64_t{64} << 20;  // 64 MiB

// Throws block_load_error ("cannot load block 'path': ...").
void check_library_file(const std::string& path);

}  // namespace loader
