// The process's one ngspice, as the engine's runs use it.
//
// libngspice keeps its state in the process: it is initialised once, runs
// one circuit at a time, and reports through callbacks. A session_run holds
// it for one run and routes the callbacks to that run's client.
//
// ngspice reads its start-up files when it is initialised: spinit from
// $SPICE_SCRIPTS, and the first .spiceinit it finds in the working directory
// or the user's home directory. It is initialised inside an empty private
// directory that holds an empty spinit and an empty .spiceinit, so that none
// of the user's files is read; the directory is removed again.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <ngspice/sharedspice.h>

namespace host {

// What a run does with ngspice's callbacks.
class session_client {
public:
    virtual ~session_client() = default;
    // The vectors of the transient plot.
    virtual void bind(const vecinfoall& all) = 0;
    // An accepted time point.
    virtual void accept(const vecvaluesall& values) = 0;
    // The value of the external source `name` at time t.
    virtual double source(const char* name, double t) = 0;
    // What went wrong inside a callback (the first failure counts): an
    // exception to rethrow as it is, or ngspice's own failure.
    virtual void fail(std::exception_ptr error) = 0;
    virtual void fail(const std::string& why) = 0;
};

class session_run {
public:
    // Takes ngspice for this run; starts it the first time. Throws
    // ngspice_error when another run holds it or it cannot be started.
    session_run(session_client& client, bool echo);
    ~session_run();  // frees the circuit and lets ngspice go
    session_run(const session_run&) = delete;
    session_run& operator=(const session_run&) = delete;

    // Hands ngspice the deck; false (with errors()) if it refuses it.
    bool load(std::vector<std::string> deck);
    // Runs the analysis to its end, or until ngspice has taken max_points
    // time points (its own `stop after`); false if ngspice's command failed.
    bool run(std::size_t max_points);
    // ngspice's time vector of the run (nullptr, 0 without one).
    const double* times(std::size_t& count) const;

    // ngspice's error output since the last load or run.
    bool has_error_line() const;
    bool aborted() const;
    bool exit_requested() const;
    std::string quoted_errors() const;  // one indented "ngspice: ..." line each
};

// The version of the ngspice library in this process ("39.3"); starts it if
// needed.
std::string running_ngspice_version();

}  // namespace host
