// A private temporary folder ($TMPDIR/<prefix>XXXXXX) for the working files
// of one job. It is removed with everything in it when it goes; on an
// interrupting signal (cleanup.h) it is removed with the files that file()
// named.
#pragma once

#include <string>
#include <vector>

namespace host {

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

}  // namespace host
