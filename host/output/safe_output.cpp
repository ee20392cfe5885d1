/*
 * Streams each output into a temporary file and gives it its final name, or copies it to standard
 * output, only at publication. output_set checks a path against the protected files and the
 * outputs already reserved, then opens the temporary. safe_output collects small writes in a
 * buffer, and on commit flushes it, repeats the checks for a file, takes over the old mode and
 * links or renames the result into place. committed_ tells the destructor whether a temporary is
 * still to be discarded.
 */
#include "host/output/safe_output.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/system/cleanup.h"

namespace host {

namespace {

// 65536 bytes: the most the buffer holds, and the size from which a single write bypasses it.
constexpr std::size_t BUFFER_BYTES = 1u << 16;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask

// Blocks every catchable signal for one scope: what happens in it is not
// cut in two by a signal handler.
class all_signals_blocked {
public:
    all_signals_blocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    // Restores the former mask rather than unblocking everything, so a scope nested in another
    // leaves the outer block in force.
    ~all_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    all_signals_blocked(const all_signals_blocked&) = delete;
    all_signals_blocked& operator=(const all_signals_blocked&) = delete;

private:
    sigset_t old_;
};

mode_t new_file_mode()
{
    // The umask can be read only by setting it, so it is zero for a moment and then put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    return NEW_FILE_MODE & ~mask;
}

// Gives the file the mode (and, as root, the owner) of the file it replaces.
void take_over_mode(int fd, const output_target& now, bool named)
{
    // With nothing to copy from, an unnamed file already has the right mode, since the kernel
    // applied the umask when it was opened with NEW_FILE_MODE.
    if (!now.exists) {
        if (named) {
            ::fchmod(fd, new_file_mode());  // mkstemp made it private
        }
        return;
    }
    ::fchmod(fd, static_cast<mode_t>(now.mode & 07777u));
    if (::geteuid() == 0) {
        // Best effort: a file system may not keep owners.
        [[maybe_unused]] const int rc = ::fchown(fd, static_cast<uid_t>(now.owner), static_cast<gid_t>(now.group));
    }
}

bool same_place(const output_target& a, const output_target& b)
{
    // Needed for targets that do not exist yet, which have no file identity to compare.
    return a.place == b.place && a.name == b.name;
}

}  // namespace

void check_not_an_input(const output_target& t, const std::vector<protected_file>& inputs)
{
    if (!t.exists) {
        return;
    }
    for (const protected_file& p : inputs) {
        if (p.file == t.file) {
            cannot_write(t.given, "it is " + p.role + " '" + p.path + "': an output never replaces one of the program's inputs");
        }
    }
    const struct {
        int fd;
        const char* what;
    } streams[] = {{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
    for (const auto& s : streams) {
        struct stat st {};
        // Only a stream redirected to a regular file can clash. A terminal or pipe is passed over,
        // and so is a closed stream, for which fstat fails. With standard output redirected to
        // out.csv, an output named out.csv is refused here.
        if (::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode) && identity_of(st) == t.file) {
            cannot_write(t.given, std::string("it is where ") + s.what + " goes" +
                              (s.fd == STDOUT_FILENO ? ": to write it there, give '-'" : ""));
        }
    }
}

// ---- output_set ----------------------------------------------------------------

void output_set::protect(const std::string& role, const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        protect(role, path, identity_of(st));
    }
}

void output_set::protect(const std::string& role, const std::string& path, const file_identity& file)
{
    protected_.push_back({role, path, file});
}

void output_set::protect_program()
{
    char buf[4096];
    // readlink writes no terminating null, so the length comes from n. The text serves only for
    // messages; the identity comes from the stat below, which follows the link.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
    struct stat st {};
    if (::stat("/proc/self/exe", &st) == 0) {
        protect("the program itself", path, identity_of(st));
    }
}

// A null t stands for standard output and matches only an earlier "-". Otherwise two existing
// files are compared by identity, which also catches hard links, and a file yet to be created by
// its place and name.
void output_set::check_not_reserved(const std::string& option, const std::string& path, const output_target* t) const
{
    for (const reserved& r : reserved_) {
        const bool same = t ? !r.standard_output && ((r.target.exists && t->exists && r.target.file == t->file) ||
                                                     same_place(r.target, *t))
                            : r.standard_output;
        if (same) {
            throw output_error(r.option + " and " + option + " name the same file '" + path + "'");
        }
    }
}

std::unique_ptr<safe_output> output_set::reserve(const std::string& option, const std::string& path)
{
    if (path == "-") {
        check_not_reserved(option, path, nullptr);
        std::unique_ptr<safe_output> out = open_standard_output(option);
        reserved_.push_back({option, path, true, {}});
        return out;
    }
    const output_target t = resolve_output_target(path);
    // All checks come before open_file(), so a refused path never creates a temporary file.
    check_not_an_input(t, protected_);
    check_writable(t);
    check_not_reserved(option, path, &t);
    std::unique_ptr<safe_output> out = open_file(t);
    // Recorded only once the file is open: a reservation that throws does not block a later one
    // for the same path.
    reserved_.push_back({option, path, false, t});
    return out;
}

// The bytes wait in an unnamed file until the output is published.
static int standard_output_buffer_file()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
#ifdef O_TMPFILE
    // Opened for reading too, because copy_to_standard_output() reads the bytes back.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
#endif
    // Where the folder offers no unnamed files, the bytes wait in a file held in memory.
    return ::memfd_create("converter_sim-stdout", MFD_CLOEXEC);
}

std::unique_ptr<safe_output> output_set::open_standard_output(const std::string& option)
{
    // F_GETFL changes nothing and fails on a closed descriptor. Without this test the next file
    // opened could receive descriptor 1 and be taken for standard output.
    if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        throw output_error(option + " -: standard output is closed");
    }
    std::unique_ptr<safe_output> out(new safe_output);
    out->given_ = "-";
    out->kind_ = safe_output::kind::standard_output;
    out->fd_ = standard_output_buffer_file();
    if (out->fd_ < 0) {
        throw output_error(option + " -: cannot make a temporary file for it: " + std::strerror(errno));
    }
    out->buffer_.reserve(BUFFER_BYTES);
    return out;
}

std::unique_ptr<safe_output> output_set::open_file(const output_target& t)
{
    // Owned from the start, so that a throw further down closes whatever descriptors are open by
    // then.
    std::unique_ptr<safe_output> out(new safe_output);
    out->given_ = t.given;
    out->target_ = t;
    // A copy as it stands now: the later recheck() does not see files protected after this
    // reservation, so protect() has to come before reserve().
    out->protected_ = protected_;
    out->buffer_.reserve(BUFFER_BYTES);
    // Held open until the end: links and renames go through this descriptor and reach the same
    // folder even if it is renamed during the run.
    out->folder_fd_ = ::open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->folder_fd_ < 0) {
        cannot_write(t.given, "cannot open its folder '" + t.folder + "': " + std::strerror(errno));
    }
#ifdef O_TMPFILE
    if (!named_) {
        out->fd_ = ::openat(out->folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
        if (out->fd_ >= 0) {
            out->kind_ = safe_output::kind::unnamed;
            return out;
        }
        // These errors mean that unnamed files are not supported here, so the named way below is
        // tried. Others, such as a missing permission or a full disk, would hit a named file as
        // well and are reported.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            cannot_write(t.given, "cannot make a file in '" + t.folder + "': " + std::strerror(errno));
        }
    }
#endif
    // In the target's own folder, because a rename cannot cross file systems. For out.csv in /data
    // the pattern is /data/.out.csv.tmp-XXXXXX, and mkostemp overwrites the X's in place with the
    // name it chose.
    std::string pattern = t.folder + "/." + t.name + ".tmp-XXXXXX";
    {
        const all_signals_blocked blocked;  // made and registered as one step
        out->fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (out->fd_ < 0) {
            cannot_write(t.given, "cannot make a file in '" + t.folder + "': " + std::strerror(errno));
        }
        out->temp_path_ = pattern;
        out->kind_ = safe_output::kind::named;
        out->removal_slot_ = register_pending(pattern, pending_kind::file);
        if (out->removal_slot_ < 0) {
            ::unlink(pattern.c_str());
            // Already unlinked, so discard() must not find a path to remove when the exception
            // destroys the output.
            out->temp_path_.clear();
            cannot_write(t.given, "too many temporary files to remove on a signal");
        }
    }
    return out;
}

// ---- safe_output ---------------------------------------------------------------

safe_output::~safe_output()
{
    if (!committed_) {
        discard();
    }
    // For an unnamed file that was not published, this close is what frees it, as no name refers
    // to it.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (folder_fd_ >= 0) {
        ::close(folder_fd_);
    }
}

std::string safe_output::written_path() const
{
    return kind_ == kind::standard_output ? std::string("-") : target_.path();
}

void safe_output::write(const char* data, std::size_t size)
{
    if (committed_) {
        cannot_write(given_, "written after it was published");
    }
    // Flushing first keeps the bytes in order and the buffer within its limit. With 60000 bytes
    // held and 10000 arriving, 70000 exceeds 65536: the 60000 are written out and the 10000
    // buffered. A block of 65536 or more then goes straight to the file, with nothing older left
    // waiting.
    if (buffer_.size() + size > BUFFER_BYTES) {
        flush();
    }
    if (size >= BUFFER_BYTES) {
        write_all(data, size);
        return;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void safe_output::flush()
{
    if (!buffer_.empty()) {
        write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void safe_output::write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        // A write may take only part of the data; the loop goes on with the rest.
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // Standard output may be a non-blocking pipe. Waiting in poll, without a time limit,
        // avoids spinning until the reader makes room.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // fd_ is standard output only while copy_to_standard_output() runs. An error on its
        // temporary file is reported by the general message below.
        if (kind_ == kind::standard_output && fd_ == STDOUT_FILENO) {
            throw output_error(errno == EPIPE
                                    ? std::string("cannot write to standard output: its reader has gone (broken pipe)")
                                    : std::string("cannot write to standard output: ") + std::strerror(errno));
        }
        cannot_write(given_, std::strerror(errno));
    }
}

void safe_output::commit()
{
    if (committed_) {
        return;
    }
    // Has to come before publication, or the tail still in the buffer would be missing from the
    // file.
    flush();
    if (kind_ == kind::unnamed) {
        publish_unnamed();
    } else if (kind_ == kind::named) {
        publish_named();
    } else {
        copy_to_standard_output();
    }
    // Reached only if publication did not throw; after a failure the destructor still discards the
    // temporary.
    committed_ = true;
}

void safe_output::copy_to_standard_output()
{
    const int file = fd_;
    // The writes left the file offset at the end, so reading has to start over from the beginning.
    if (::lseek(file, 0, SEEK_SET) != 0) {
        cannot_write(given_, std::string("cannot read back its temporary file: ") + std::strerror(errno));
    }
    fd_ = STDOUT_FILENO;  // write_all() now writes there
    std::vector<char> chunk(BUFFER_BYTES);
    try {
        for (;;) {
            const ssize_t n = ::read(file, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                cannot_write(given_, std::string("cannot read back its temporary file: ") + std::strerror(errno));
            }
            if (n == 0) {
                break;
            }
            write_all(chunk.data(), static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Put back on failure as well, or the destructor would close standard output and leak the
        // temporary file.
        fd_ = file;
        throw;
    }
    fd_ = file;
}

std::string safe_output::hidden_name(const char* what) const
{
    // The process id keeps concurrent runs apart, the counter the names within one process. For
    // out.csv in process 4242 the first "publish" name is .out.csv.publish-4242-0.
    static std::atomic<unsigned> counter{0};
    return "." + target_.name + "." + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Works in phases, so that what is likely to fail comes before any target is touched: flush and
// recheck all, copy to standard output, stage every file under a hidden name, then replace the
// targets one by one. files, now, staged and kept share one index.
void safe_output::publish_set(const std::vector<safe_output*>& outputs)
{
    std::vector<safe_output*> files;
    std::vector<output_target> now;
    for (safe_output* f : outputs) {
        f->flush();
        if (f->kind_ != kind::standard_output && !f->committed_) {
            now.push_back(f->recheck());
            files.push_back(f);
        }
    }
    // This copy may wait on a slow reader, so it is done while signals can still interrupt it.
    for (safe_output* f : outputs) {
        if (f->kind_ == kind::standard_output) {
            f->commit();
        }
    }
    // From here to the end a signal waits: no hidden name is left behind by one.
    const all_signals_blocked blocked;
    // Each file under a hidden name beside its target, in its final mode.
    std::vector<std::string> staged(files.size()), kept(files.size());
    // An empty entry means that there is no such name, either because it was never made or because
    // a rename has used it up.
    const auto remove_names = [&](const std::vector<std::string>& names) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (!names[k].empty()) {
                ::unlinkat(files[k]->folder_fd_, names[k].c_str(), 0);
            }
        }
    };
    for (std::size_t k = 0; k < files.size(); ++k) {
        safe_output& f = *files[k];
        take_over_mode(f.fd_, now[k], f.kind_ == kind::named);
        const std::string name = f.hidden_name("publish");
        // An unnamed file gets its first name by linking its /proc entry; AT_SYMLINK_FOLLOW makes
        // the link point at the open file rather than at the /proc symlink. A named file is simply
        // renamed.
        const int rc = f.kind_ == kind::unnamed
                           ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(f.fd_)).c_str(), f.folder_fd_,
                                      name.c_str(), AT_SYMLINK_FOLLOW)
                           : ::renameat(AT_FDCWD, f.temp_path_.c_str(), f.folder_fd_, name.c_str());
        if (rc != 0) {
            // Saved first, because the unlinks in remove_names may change errno.
            const int e = errno;
            remove_names(staged);
            cannot_write(f.given_, std::string("cannot link it into place: ") + std::strerror(e));
        }
        staged[k] = name;
        if (f.kind_ == kind::named) {
            f.temp_path_ = f.target_.folder + "/" + name;  // removed on a signal or a drop, as before
            // The path has changed, so the old registration is exchanged for a new one. Signals
            // are blocked, so no handler runs between the two.
            unregister_pending(f.removal_slot_);
            f.removal_slot_ = register_pending(f.temp_path_, pending_kind::file);
        }
    }
    // Counts the targets replaced so far; after a failure it is also the index of the file that
    // failed.
    std::size_t done = 0;
    int error = 0;
    for (; done < files.size(); ++done) {
        safe_output& f = *files[done];
        if (now[done].exists) {
            kept[done] = f.hidden_name("previous");
            // A second link keeps the old contents reachable while the target's name stays in
            // place throughout, so readers never find it missing.
            if (::linkat(f.folder_fd_, f.target_.name.c_str(), f.folder_fd_, kept[done].c_str(), 0) != 0) {
                kept[done].clear();  // no hard links here: this one cannot be undone
            }
        }
        if (::renameat(f.folder_fd_, staged[done].c_str(), f.folder_fd_, f.target_.name.c_str()) != 0) {
            error = errno;
            break;
        }
        staged[done].clear();
    }
    if (error != 0) {
        // Undoes only the replacements made. If the third of three files fails, done is 2 and
        // files 0 and 1 are undone: an old file is renamed back from its kept name, and a target
        // that did not exist before is removed.
        for (std::size_t k = 0; k < done; ++k) {
            safe_output& f = *files[k];
            if (!kept[k].empty()) {
                ::renameat(f.folder_fd_, kept[k].c_str(), f.folder_fd_, f.target_.name.c_str());
                kept[k].clear();
            } else if (!now[k].exists) {
                ::unlinkat(f.folder_fd_, f.target_.name.c_str(), 0);
            }
        }
    }
    // After success these are the old files, no longer needed. After a failure the staged names
    // not yet used go as well.
    remove_names(kept);
    remove_names(staged);
    for (safe_output* f : files) {
        // The hidden name is gone by now, whether renamed or removed, so neither a signal nor
        // discard() has anything left to remove.
        if (f->kind_ == kind::named) {
            unregister_pending(f->removal_slot_);
            f->removal_slot_ = -1;
            f->temp_path_.clear();
        }
        f->committed_ = error == 0;
    }
    if (error != 0) {
        cannot_write(files[done]->given_, std::string("cannot rename it into place: ") + std::strerror(error) +
                                              " (no output was changed)");
    }
}

// What stands at the target now may still be replaced, and it is still the
// same place.
output_target safe_output::recheck() const
{
    // Resolves the path as given once more, so symlinks changed since the reservation show up in
    // the comparison.
    output_target now = resolve_output_target(given_);
    if (!same_place(now, target_)) {
        cannot_write(given_, "its symlinks lead somewhere else than when the run started ('" + now.path() + "')");
    }
    check_not_an_input(now, protected_);
    check_writable(now);
    return now;
}

void safe_output::check_target() const
{
    if (kind_ != kind::standard_output && !committed_) {
        recheck();
    }
}

void safe_output::publish_unnamed()
{
    const output_target now = recheck();
    take_over_mode(fd_, now, false);
    static std::atomic<unsigned> counter{0};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    const all_signals_blocked blocked;
    // linkat never overwrites, so a new target appears in one step. EEXIST means that a file
    // turned up after recheck(); the code then goes on with the hidden name and the rename, as for
    // an existing file.
    if (!now.exists) {
        if (::linkat(AT_FDCWD, proc.c_str(), folder_fd_, target_.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return;
        }
        if (errno != EEXIST) {
            cannot_write(given_, std::string("cannot link it into place: ") + std::strerror(errno));
        }
    }
    const std::string hidden = "." + target_.name + ".publish-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++);
    if (::linkat(AT_FDCWD, proc.c_str(), folder_fd_, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        cannot_write(given_, std::string("cannot link it into place: ") + std::strerror(errno));
    }
    if (::renameat(folder_fd_, hidden.c_str(), folder_fd_, target_.name.c_str()) != 0) {
        // Saved before the unlink, which may change errno.
        const int e = errno;
        ::unlinkat(folder_fd_, hidden.c_str(), 0);
        cannot_write(given_, std::string("cannot rename it into place: ") + std::strerror(e));
    }
}

void safe_output::publish_named()
{
    const output_target now = recheck();
    take_over_mode(fd_, now, true);
    // Covers the rename and the end of the registration together. If the rename fails, temp_path_
    // stays set and the destructor removes the file.
    const all_signals_blocked blocked;
    if (::renameat(AT_FDCWD, temp_path_.c_str(), folder_fd_, target_.name.c_str()) != 0) {
        cannot_write(given_, std::string("cannot rename it into place: ") + std::strerror(errno));
    }
    unregister_pending(removal_slot_);
    removal_slot_ = -1;
    temp_path_.clear();
}

void safe_output::discard() noexcept
{
    // Unlinked before it is unregistered, so that at no moment does the file exist without being
    // registered for removal.
    if (kind_ == kind::named && !temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        unregister_pending(removal_slot_);
        removal_slot_ = -1;
        temp_path_.clear();
    }
}

}  // namespace host
