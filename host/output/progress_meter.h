// Progress of a run on stderr, once the run has taken more than about a
// second; enabled only where stderr is a terminal (the caller knows: a
// worker process's stderr is a pipe to the terminal).
#pragma once

#include <chrono>

namespace host {

class progress_meter {
public:
    explicit progress_meter(bool enabled);
    ~progress_meter();  // ends the progress line
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;
    void operator()(double fraction);

private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    clock::time_point start_, last_;
};

}  // namespace host
