#include "host/system/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/system/cleanup.h"
#include "host/system/output_error.h"

namespace host {

namespace fs = std::filesystem;

temp_dir::temp_dir(const std::string& prefix)
{
    // Absolute: the handler of a signal may run while the working directory
    // is another (ngspice's start-up enters this very folder for a moment).
    std::string pattern = (fs::absolute(fs::temp_directory_path()) / (prefix + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const cleanup_signals_blocked blocked;  // made and registered as one step
    if (!mkdtemp(buf.data())) {
        throw output_error("cannot make a temporary directory '" + pattern + "': " + std::strerror(errno));
    }
    path_ = buf.data();
    slots_.push_back(register_pending(path_, pending_kind::folder));
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
    for (int slot : slots_) {
        unregister_pending(slot);
    }
}

std::string temp_dir::file(const std::string& name)
{
    const std::string p = path_ + "/" + name;
    slots_.push_back(register_pending(p, pending_kind::file));
    return p;
}

}  // namespace host
