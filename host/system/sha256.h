// SHA-256 (FIPS 180-4), to name the exact block library a result came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class sha256 {
public:
    sha256();
    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void block(const unsigned char* p);

    std::uint32_t h_[8];
    unsigned char pending_[64];
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;  // [bytes] taken so far
};

// The digest of a file's contents; throws std::runtime_error naming the file
// when it cannot be read.
std::string sha256_of_file(const std::string& path);

}  // namespace host
