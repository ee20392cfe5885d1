/*
 * Tests the type bits of a mode one after another and returns the matching phrase; permission bits
 * play no part.
 */
#include "host/system/file_kind.h"

#include <sys/stat.h>

namespace host {

std::string file_kind(unsigned mode)
{
    const auto m = static_cast<mode_t>(mode);
    if (S_ISREG(m)) {
        return "a regular file";
    }
    if (S_ISDIR(m)) {
        return "a directory";
    }
    if (S_ISFIFO(m)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(m)) {
        return "a character device";
    }
    if (S_ISBLK(m)) {
        return "a block device";
    }
    if (S_ISSOCK(m)) {
        return "a socket";
    }
    // A symbolic link's own mode ends here too.
    return "not a regular file";
}

}  // namespace host
