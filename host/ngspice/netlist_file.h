// Reading one file of a netlist without ever blocking on it: its type is
// checked before it is opened (and again on the open descriptor), it is
// opened non-blocking, and no more than a given number of bytes is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct netlist_file_bytes {
    std::string bytes;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool over_budget = false;  // the file holds more than the budget (bytes then holds budget + 1)
    bool readable_by_all = false;  // everyone may read it (S_IROTH)
};

// Reads the regular file at path, at most budget + 1 bytes. Throws
// netlist_error with the reason alone ("no such file", "it is a FIFO", ...):
// the caller says which file and where it was named.
netlist_file_bytes read_netlist_file(const std::string& path, std::size_t budget);

}  // namespace host
