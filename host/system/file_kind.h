// What kind of file a st_mode names, in the words of the host's messages.
#pragma once

#include <string>

namespace host {

// "a regular file", "a directory", "a FIFO (named pipe)", "a character
// device", "a block device", "a socket", or "not a regular file".
std::string file_kind(unsigned mode);

}  // namespace host
