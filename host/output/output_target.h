// Where an output lands: the path the user gave, followed through its
// symlinks to the file that is written, with what stands there now.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "host/system/output_error.h"

namespace host {

// A file by identity: another path to it, or a hard link, is the same file.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const file_identity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const file_identity& o) const { return !(*this == o); }
};

// The identity of the file a stat() describes.
file_identity identity_of(const struct stat& st);

struct output_target {
    std::string given;   // as the user named it
    std::string folder;  // absolute folder of the file that is written (symlinks followed)
    std::string name;    // its name in that folder
    bool exists = false;
    file_identity file;    // when it exists
    file_identity place;   // the folder's identity
    unsigned mode = 0;     // st_mode, when it exists
    unsigned owner = 0, group = 0;

    std::string path() const { return folder + "/" + name; }
};

// Follows the symlinks of `given` (up to 40) to the file an output would
// replace, or create. Throws output_error ("cannot write 'given': ...")
// if there is none to write: a folder that does not exist, a symlink loop,
// or a name that is not a regular file (a directory, FIFO, socket or
// device: an output never replaces one).
output_target resolve_output_target(const std::string& given);

// Refuses an existing file the user may not write. Root is held to the mode
// bits too: a file without any write permission (e.g. 0444) is not
// replaced. Throws output_error.
void check_writable(const output_target& t);

}  // namespace host
