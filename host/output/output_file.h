// Where converter_sim's outputs go: a file published only when complete, or
// the standard output.
//
// An output_file reserves a temporary file beside its target when it is made
// (so an unwritable path is found before a run starts), takes the bytes as
// they come, and only commit() renames it onto the target. An output_file
// destroyed without commit() removes its temporary file, and so does an
// interrupting SIGINT, SIGTERM or SIGHUP (cleanup.h).
#pragma once

#include <stdexcept>
#include <string>

#include "host/output/byte_sink.h"

namespace host {

class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class output_file : public byte_sink {
public:
    explicit output_file(std::string target);  // throws output_error
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() override;

    const std::string& target() const { return target_; }
    void write(const char* data, std::size_t size) override;  // throws output_error
    void commit();                                            // throws output_error

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    int pending_slot_ = -1;
};

// The standard output, written as the bytes come.
class stdout_sink : public byte_sink {
public:
    void write(const char* data, std::size_t size) override;  // throws output_error
};

}  // namespace host
