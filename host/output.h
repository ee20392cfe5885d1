// What converter_sim leaves behind: the summary table, the CSV and the plot.
//
// Files are never left half-written: an output_file reserves a temporary file
// beside its target when it is made (so an unwritable path is found before a
// run starts), is filled, and only commit() renames it onto the target. An
// output_file destroyed without commit() removes its temporary file, and so
// does an interrupting SIGINT, SIGTERM or SIGHUP (which also stops a running
// gnuplot and removes the plot's working files).
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine.h"

namespace host {

class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class output_file {
public:
    explicit output_file(std::string target);  // throws output_error
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    const std::string& target() const { return target_; }
    const std::string& temp_path() const { return temp_; }
    void commit();  // throws output_error

private:
    std::string target_;
    std::string temp_;
    bool committed_ = false;
    int pending_slot_ = -1;  // registration for removal on SIGINT/SIGTERM/SIGHUP
};

// A private temporary folder ($TMPDIR/<prefix>XXXXXX) for the working files
// of one job. It is removed with everything in it when it goes; on an
// interrupting signal the handler removes it with the files that file() named.
class temp_dir {
public:
    explicit temp_dir(const std::string& prefix);  // throws output_error
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    const std::string& path() const { return path_; }
    // The path of a file in the folder, registered for removal.
    std::string file(const std::string& name);

private:
    std::string path_;
    std::vector<int> slots_;
};

// One row per kept sample (every `every`-th, and always the last), header
// row with units. Columns: time, phase currents, leg voltages (if any),
// d-q currents in the block's frame, the block's references, measurements
// and angle.
void write_csv(const trace& t, output_file& out, std::size_t every);

// The path of gnuplot, or an empty string if it is not on PATH.
std::string find_gnuplot();

// PNG: d and q currents against their references, and the phase currents.
void write_plot(const trace& t, const scenario& s, const std::string& title, output_file& out,
                const std::string& gnuplot);

void print_summary(std::ostream& os, const summary& sum);

}  // namespace host
