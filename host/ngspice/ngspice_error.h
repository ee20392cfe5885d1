// A netlist that ngspice does not accept, a run that ngspice aborts or ends
// before the requested time, or an engine without ngspice. what() says which
// and quotes ngspice's own error lines.
#pragma once

#include <stdexcept>

namespace host {

class ngspice_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace host
