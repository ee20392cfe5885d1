// A block library is tried before the program loads it: the file is
// checked (library_file_check.h), then a child process loads it, resolves
// its entry and calls it once with guarded scratch vectors
// (guarded_vectors.h). Whatever the library does to that child - a SIGBUS
// in the dynamic loader, a SIGSEGV or abort() in its entry, a write beyond
// its vectors, a hang - the program itself is still there to say so.
//
// POSIX only (fork, waitpid): the host that uses it is built for Linux. The
// child is started with fork alone, so the caller must not have started
// threads yet. The child leaves no core file.
#pragma once

#include <string>

#include "dq_block_contract.h"

namespace loader {

struct probe_options {
    // The one call the child makes: the first call of the run.
    bool call_entry = true;
    double sim_time = 0.0;   // [s]
    double time_step = 1e-6;  // [s]
    double inputs[DQ_INPUT_SLOTS] = {600.0, 0.0, 0.0, 0.0};
    // How long the child may take to load the library and make the call.
    int timeout_ms = 10000;
    // Skip the file check and load whatever the file holds (tests of the
    // child alone).
    bool check_file = true;
};

// Throws block_load_error ("cannot load block 'path': ..."), naming the
// signal that ended the child where one did.
void probe_block(const std::string& path, const probe_options& options = {});

}  // namespace loader
