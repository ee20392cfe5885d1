// Where a writer's bytes go: a published output file, standard output, or a
// buffer in a test. Writers stream through it and never see a path.
#pragma once

#include <cstddef>

namespace host {

class byte_sink {
public:
    virtual ~byte_sink() = default;
    // Writes all of [data, data + size) or throws std::runtime_error (or a
    // subclass) naming the target and the reason.
    virtual void write(const char* data, std::size_t size) = 0;
};

}  // namespace host
