// An output that cannot be written: the message names the path (or the
// output) and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "cannot write 'given': why", the one wording of an output's refusal.
[[noreturn]] inline void cannot_write(const std::string& given, const std::string& why)
{
    throw output_error("cannot write '" + given + "': " + why);
}

}  // namespace host
