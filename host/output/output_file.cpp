/*
 * Sends output bytes either to a hidden temporary file that is renamed onto its target at the end,
 * or straight to the standard output. The constructor checks the path and reserves the temporary
 * file, write() appends to it, and commit() closes and renames it. Once commit() has begun, fd_ is
 * -1 and write() refuses more data.
 */
#include "host/output/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/output/cleanup.h"

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw output_error("cannot write '" + path + "': " + why);
}

// Writes all of [data, data + size) to fd; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t size)
{
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

output_file::output_file(std::string target) : target_(std::move(target))
{
    if (target_.empty()) {
        fail(target_, "empty path");
    }
    std::error_code ec;
    const fs::path p(target_);
    if (fs::is_directory(p, ec)) {
        fail(target_, "is a directory");
    }
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) {
        fail(target_, "no such directory '" + dir.string() + "'");
    }
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems: out/run.json gets out/.run.json.tmp-XXXXXX, whose X's mkstemp() replaces in the
    // buffer.
    std::string pattern = (dir / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) {
        fail(target_, std::strerror(errno));
    }
    temp_ = buf.data();
    pending_slot_ = register_pending(temp_, pending_kind::file);
}

output_file::~output_file()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temp_.empty()) {
        std::remove(temp_.c_str());
    }
    unregister_pending(pending_slot_);
}

void output_file::write(const char* data, std::size_t size)
{
    if (fd_ < 0) {
        fail(target_, "already published");
    }
    if (!write_all(fd_, data, size)) {
        fail(target_, std::strerror(errno));
    }
}

void output_file::commit()
{
    const int fd = fd_;
    // Cleared before close(), so that the destructor does not close the same descriptor again.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
        fail(target_, std::strerror(errno));
    }
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; with 022 the file gets
    // 0666 & ~022 = 0644.
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(target_, std::strerror(errno));
    }
    // Set only after the rename: until then the destructor still removes the temporary file.
    committed_ = true;
    unregister_pending(pending_slot_);
    pending_slot_ = -1;
}

void stdout_sink::write(const char* data, std::size_t size)
{
    if (!write_all(STDOUT_FILENO, data, size)) {
        throw output_error(std::string("cannot write the standard output: ") + std::strerror(errno));
    }
}

}  // namespace host
