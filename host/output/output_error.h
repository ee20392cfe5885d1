// An output that cannot be written: the message names the path (or the
// output) and the reason.
#pragma once

#include <stdexcept>

namespace host {

class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace host
