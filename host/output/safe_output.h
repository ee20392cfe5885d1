// Outputs that never replace anything but a regular file, and appear whole
// or not at all.
//
// A run reserves every output before it starts (so that a bad path fails
// before any work), streams into them, and commits them after it:
//
//   output_set outputs;
//   outputs.protect("the block library", block_path);   // the program's inputs
//   outputs.protect_program();
//   std::unique_ptr<safe_output> csv = outputs.reserve("--csv", path);
//   ... csv->write(...) ...
//   csv->commit();
//
// Where an output goes:
//   "-"                 standard output, written when it is published
//   a new name          created in its folder
//   a regular file      replaced, keeping its mode (and owner, where the
//                       program may set it)
//   a symlink           followed: its final target is written (created or
//                       replaced) in the target's own folder; the symlink
//                       stays
// Refused with a message, before the run: a directory, FIFO, socket or
// device; a file the user may not write (also as root: a file without write
// permission, e.g. 0444); any file registered with protect(), reached by
// whatever path or hard link (compared by device and inode); where standard
// output or error already goes; the same file for two outputs.
//
// Standard output ("-") is written only at commit: until then the bytes go
// into an unnamed temporary file in $TMPDIR (or /tmp), so that a run that
// fails writes nothing there either.
//
// Publication. On Linux the bytes go into an unnamed temporary file
// (O_TMPFILE) in the target's folder: until commit there is no name, so
// nothing is left behind whatever ends the process, SIGKILL included. At
// commit a new file is linked into place in one step. An existing file
// cannot be replaced by a link, so the file is linked under a hidden name
// (".NAME.publish-PID-N") and renamed over the target at once, with every
// catchable signal blocked in between: only a SIGKILL or a power loss in
// the moment between those two calls leaves the hidden name behind (it then
// holds the complete output). Where the file system has no unnamed
// temporary files (or with named_temporaries), the bytes go into a hidden
// temporary file with an absolute path, which is removed on every catchable
// signal (cleanup.h), on a write error such as EPIPE and when the output is
// dropped; commit renames it over the target. An output dropped
// without commit leaves nothing, and the target stays as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/output/byte_sink.h"
#include "host/output/output_target.h"

namespace host {

// A file that no output may replace, and what it is to the program.
struct protected_file {
    std::string role;  // e.g. "the block library"
    std::string path;
    file_identity file;
};

class safe_output : public byte_sink {
public:
    ~safe_output() override;
    safe_output(const safe_output&) = delete;
    safe_output& operator=(const safe_output&) = delete;

    // Buffered; throws output_error naming the target (e.g. a full disk,
    // or a reader of standard output that has gone: EPIPE).
    void write(const char* data, std::size_t size) override;

    // Publishes what was written. The checks of reserve() are made again
    // first: should the target have become something an output may not
    // replace, nothing is replaced. Throws output_error.
    void commit();

    // The checks of reserve() again, without publishing (for several outputs
    // published together: none is published while another would be refused).
    void check_target() const;

    // Every byte written so far is in its file (the buffer emptied); nothing
    // is published. Throws output_error.
    void finish() { flush(); }

    // Publishes several outputs as one set: every target is checked first;
    // the outputs to standard output are copied out; then, with every
    // catchable signal blocked, every file is given its hidden name beside
    // its target, and each target is kept under a hidden name of its own and
    // replaced. Should a replacement fail, those already made are undone
    // (each old file back in place, each new one removed), and the error
    // thrown: the files are all new or all as they were. A signal that
    // arrives meanwhile takes effect once the set is complete. Only a
    // SIGKILL or a power loss inside that step can leave hidden names
    // (".NAME.publish-PID-N", ".NAME.previous-PID-N") and a part of the set.
    // What went to standard output cannot be taken back: a failure there
    // leaves every file as it was.
    static void publish_set(const std::vector<safe_output*>& outputs);

    const std::string& target() const { return given_; }
    // Where the bytes land: the target after its symlinks ("-" for
    // standard output).
    std::string written_path() const;

private:
    friend class output_set;
    enum class kind { standard_output, unnamed, named };

    safe_output() = default;
    void flush();
    void write_all(const char* data, std::size_t size);
    void publish_unnamed();
    void publish_named();
    void copy_to_standard_output();
    std::string hidden_name(const char* what) const;
    output_target recheck() const;
    void discard() noexcept;

    std::string given_;
    kind kind_ = kind::standard_output;
    output_target target_;
    std::vector<protected_file> protected_;
    int fd_ = -1;
    int folder_fd_ = -1;
    std::string temp_path_;  // named temporary file (absolute)
    int removal_slot_ = -1;
    std::vector<char> buffer_;
    bool committed_ = false;
};

class output_set {
public:
    // named_temporaries: use named temporary files even where unnamed ones
    // are available (for file systems without them, and for tests).
    explicit output_set(bool named_temporaries = false) : named_(named_temporaries) {}

    // No output may replace this file. A path that does not name a file is
    // ignored (there is nothing to protect).
    void protect(const std::string& role, const std::string& path);
    void protect(const std::string& role, const std::string& path, const file_identity& file);
    // The program itself (/proc/self/exe).
    void protect_program();

    // Reserves an output; `option` names it in messages (e.g. "--csv").
    // Throws output_error.
    std::unique_ptr<safe_output> reserve(const std::string& option, const std::string& path);

    const std::vector<protected_file>& protected_files() const { return protected_; }

private:
    struct reserved {
        std::string option;
        std::string given;
        bool standard_output;
        output_target target;
    };

    void check_not_reserved(const std::string& option, const std::string& path, const output_target* t) const;
    std::unique_ptr<safe_output> open_standard_output(const std::string& option);
    std::unique_ptr<safe_output> open_file(const output_target& t);

    bool named_;
    std::vector<protected_file> protected_;
    std::vector<reserved> reserved_;
};

// Refuses a target that is a protected file, or where standard output or
// standard error go (compared by identity). Throws output_error.
void check_not_an_input(const output_target& t, const std::vector<protected_file>& inputs);

}  // namespace host
