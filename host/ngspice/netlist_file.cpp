#include "host/ngspice/netlist_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/system/file_kind.h"
#include "host/ngspice/netlist_lines.h"

namespace host {

namespace {

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() { ::close(fd_); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail_errno(int e)
{
    throw netlist_error(e == ENOENT ? std::string("no such file") : std::string(std::strerror(e)));
}

}  // namespace

netlist_file_bytes read_netlist_file(const std::string& path, std::size_t budget)
{
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        fail_errno(errno);
    }
    if (!S_ISREG(named.st_mode)) {
        throw netlist_error("it is " + file_kind(named.st_mode) + ", not a regular file");
    }
    // Non-blocking: should the name have become a FIFO since, the open does
    // not wait for a writer.
    const descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail_errno(errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        fail_errno(errno);
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        throw netlist_error("it changed while it was being opened");
    }
    netlist_file_bytes out;
    out.device = static_cast<std::uint64_t>(opened.st_dev);
    out.inode = static_cast<std::uint64_t>(opened.st_ino);
    out.readable_by_all = (opened.st_mode & S_IROTH) != 0;
    char buf[65536];
    while (out.bytes.size() <= budget) {
        const std::size_t want = std::min(sizeof buf, budget + 1 - out.bytes.size());
        const ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw netlist_error(std::string("cannot read it: ") + std::strerror(errno));
        }
        if (n == 0) {
            return out;
        }
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    out.over_budget = true;
    return out;
}

}  // namespace host
