// A temporary folder for one test, and the special files that hostile cases
// need, made inside it: device nodes (as root), FIFOs, sockets, symlinks. No
// test touches the machine's own /dev.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// With CI=true a test that needs root must not be skipped.
inline bool ci_run()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

inline bool is_root()
{
    return geteuid() == 0;
}

// A fresh folder under the system's temporary folder, removed with the
// object. Its name holds the pid and a tag, so runs in parallel never meet.
class scratch_dir {
public:
    explicit scratch_dir(const std::string& tag)
        : path_(std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~scratch_dir()
    {
        std::error_code ec;
        // A test may leave a folder without permissions: give them back first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes text to a file in the folder (making its folders), returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::filesystem::path p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

inline void make_fifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    }
}

// A character device node with the numbers of the null device, or a block
// device node with the same numbers; only root may make them (see
// DQ_REQUIRE_ROOT_OR_SKIP). Nothing here ever opens them.
inline void make_device(const std::string& path, bool block = false)
{
    const mode_t kind = block ? S_IFBLK : S_IFCHR;
    if (mknod(path.c_str(), kind | 0666, makedev(1, 3)) != 0) {
        throw std::runtime_error("mknod " + path + ": " + std::strerror(errno));
    }
}

// A bound Unix socket at path; the descriptor stays open until the process
// ends (a socket file outlives its descriptor anyway).
inline void make_socket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
}

// Skips the calling test where it needs root and has none, unless CI=true,
// where that is a failure.
#define DQ_REQUIRE_ROOT_OR_SKIP()                                                                   \
    do {                                                                                            \
        if (!::testing_support::is_root()) {                                                        \
            if (::testing_support::ci_run()) {                                                      \
                FAIL() << "this test makes device nodes and needs root; with CI=true it must run";  \
            }                                                                                       \
            GTEST_SKIP() << "needs root to make scratch device nodes";                              \
        }                                                                                           \
    } while (0)

}  // namespace testing_support
