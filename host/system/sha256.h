// SHA-256 (FIPS 180-4, nettle's), to name the exact block library or
// netlist a result came from.
#pragma once

#include <cstddef>
#include <string>

#include <nettle/sha2.h>

namespace host {

class sha256 {
public:
    sha256();
    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    sha256_ctx ctx_;
};

// The digest of a file's contents; throws std::runtime_error naming the file
// when it cannot be read.
std::string sha256_of_file(const std::string& path);

}  // namespace host
