// Loads a control-block library by path and resolves its entry.
//
// One loader serves the simulator, the tests, the benchmarks and the tools.
// It knows the block only through its exported entry, under the name the
// platform uses (DQ_SIMUSER_EXPORT_NAME of dq_block_contract.h).
#pragma once

#include <stdexcept>
#include <string>

namespace loader {

using simuser_fn = void (*)(double sim_time, double time_step, double* inputs, double* outputs);

// The export name that a block built for this platform carries.
const char* simuser_export_name();

// A load that failed: names the path and the reason.
class block_load_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class block_library {
public:
    // Opens the library at path. The block's state lives as long as this load;
    // opening the same file twice in one process shares one state.
    static block_library open(const std::string& path);

    // Opens a private copy of the library file, so that the block starts from
    // its load-time state even when the same file is already loaded. The copy
    // is removed again once it is loaded (on Windows, where a loaded DLL
    // cannot be removed, when the library is closed).
    static block_library open_fresh(const std::string& path);

    block_library(block_library&& other) noexcept;
    block_library& operator=(block_library&& other) noexcept;
    block_library(const block_library&) = delete;
    block_library& operator=(const block_library&) = delete;
    ~block_library();

    simuser_fn simuser() const { return entry_; }
    const std::string& path() const { return path_; }

    // Looks up any exported name of the loaded library; nullptr if there is
    // none. For checks of the export table (e.g. that a 32-bit Windows block
    // does not also export the bare name).
    void* symbol(const char* name) const;

private:
    block_library(void* handle, simuser_fn entry, std::string path, std::string private_copy);
    void close() noexcept;

    void* handle_ = nullptr;
    simuser_fn entry_ = nullptr;
    std::string path_;
    std::string private_copy_;  // file to remove after closing, if any
};

}  // namespace loader
