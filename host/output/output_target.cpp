/*
 * Turns the path a user gave into the folder and name of the file an output will replace or
 * create. resolve_output_target() first asks the system what the path leads to, then follows the
 * symlinks by hand to learn the final name, and compares the two answers by device and inode.
 * place_of() fills in the folder part for new and existing files alike. check_writable() is a
 * separate step on the result and does nothing for a file that does not exist yet.
 */
#include "host/output/output_target.h"

#include "host/system/file_kind.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_SYMLINKS = 40;

// Keeps the permission bits and drops the file type: 0100644 becomes "0644".
std::string octal_mode(unsigned mode)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", mode & 07777u);
    return buf;
}

// The symlink's target, taken from the symlink's own folder when relative.
std::string link_target(const std::string& link, const std::string& given)
{
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // readlink() cuts a long target short without an error, so a completely filled buffer counts
    // as a failure too. It adds no terminating null either, hence the explicit length below.
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
        cannot_write(given, "cannot read the symlink '" + link + "'" + (n < 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    const fs::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    // A link /a/b/cur holding ../x gives /a/b/../x.
    return target.is_absolute() ? target.string() : (fs::path(link).parent_path() / target).string();
}

// The folder and name of p, the folder absolute.
void place_of(const std::string& given, const std::string& p, output_target& t)
{
    const fs::path path(p);
    t.name = path.filename().string();
    // A path such as "out/" has an empty file name, so it ends here as well.
    if (t.name.empty() || t.name == "." || t.name == "..") {
        cannot_write(given, "the path names a folder, not a file");
    }
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    t.folder = fs::absolute(parent, ec).lexically_normal().string();
    // Normalizing can leave a slash at the end ("/tmp/." becomes "/tmp/"); the root folder keeps
    // its only one.
    while (t.folder.size() > 1 && t.folder.back() == '/') {
        t.folder.pop_back();
    }
    struct stat st {};
    if (ec || ::stat(t.folder.c_str(), &st) != 0) {
        cannot_write(given, "no such directory '" + parent.string() + "'");
    }
    if (!S_ISDIR(st.st_mode)) {
        cannot_write(given, "'" + parent.string() + "' is not a directory");
    }
    t.place = identity_of(st);
}

output_target existing_target(const std::string& given, const std::string& p, const struct stat& st)
{
    output_target t;
    t.given = given;
    place_of(given, p, t);
    if (!S_ISREG(st.st_mode)) {
        cannot_write(given, "it is " + file_kind(st.st_mode) + ": an output replaces only a regular file");
    }
    t.exists = true;
    t.file = identity_of(st);
    t.mode = st.st_mode;
    t.owner = st.st_uid;
    t.group = st.st_gid;
    return t;
}

}  // namespace

file_identity identity_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void check_writable(const output_target& t)
{
    if (!t.exists) {
        return;
    }
    // AT_EACCESS tests the effective user, the one that counts when files are opened, instead of
    // the real one.
    if (::faccessat(AT_FDCWD, t.path().c_str(), W_OK, AT_EACCESS) != 0) {
        cannot_write(t.given, std::string("you may not write it (") + std::strerror(errno) + ", mode " + octal_mode(t.mode) +
                          ")");
    }
    // The access test above succeeds for root whatever the write bits say, so they are looked at
    // here: 0444 & 0222 is 0 and is refused, 0644 & 0222 is 0200 and passes.
    if (::geteuid() == 0 && (t.mode & 0222) == 0) {
        cannot_write(t.given, "it is read-only (mode " + octal_mode(t.mode) +
                          "), and an output does not replace it even for root: make it writable or remove it first");
    }
}

output_target resolve_output_target(const std::string& given)
{
    if (given.empty()) {
        cannot_write(given, "empty path");
    }
    // The name as the system follows it, which also sees through links
    // that have no path to follow by hand (/proc/self/fd/N of a pipe).
    struct stat followed {};
    // False for a missing file and for a symlink whose target is missing; neither is an error yet,
    // since the output may create that file.
    const bool reachable = ::stat(given.c_str(), &followed) == 0;
    if (reachable && S_ISDIR(followed.st_mode)) {
        cannot_write(given, "is a directory");
    }
    if (reachable && !S_ISREG(followed.st_mode)) {
        const bool stream = S_ISFIFO(followed.st_mode) || S_ISCHR(followed.st_mode) || S_ISSOCK(followed.st_mode);
        cannot_write(given, "it is " + file_kind(followed.st_mode) + ": an output replaces only a regular file" +
                        (stream ? " (to write to standard output, give '-')" : ""));
    }
    std::string p = given;
    // Each pass looks at one name, so 40 links take passes 0 to 39 and the file itself pass 40. A
    // loop of links runs out of passes and ends in the error below.
    for (int hop = 0; hop <= MAX_SYMLINKS; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                cannot_write(given, std::strerror(errno));
            }
            // The system reached a file but the link's text names nothing, as with a /proc/self/fd
            // link to a deleted file.
            if (reachable) {
                cannot_write(given, "cannot tell which file its symlinks lead to");
            }
            output_target t;
            t.given = given;
            place_of(given, p, t);
            return t;
        }
        if (!S_ISLNK(st.st_mode)) {
            // The text of the links led to another file than the system did; going on would
            // replace the wrong one.
            if (reachable && identity_of(st) != identity_of(followed)) {
                cannot_write(given, "cannot tell which file its symlinks lead to");
            }
            return existing_target(given, p, st);
        }
        p = link_target(p, given);
    }
    cannot_write(given, "too many levels of symbolic links");
}

}  // namespace host
