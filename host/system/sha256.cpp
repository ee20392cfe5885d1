/*
 * Wraps nettle's incremental SHA-256, so that data can be hashed piece by piece; sha256_of_file()
 * feeds a file through it in 64 KiB chunks, which keeps memory use independent of the file's size.
 */
#include "host/system/sha256.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace host {

sha256::sha256()
{
    sha256_init(&ctx_);
}

void sha256::update(const void* data, std::size_t size)
{
    sha256_update(&ctx_, size, static_cast<const std::uint8_t*>(data));
}

std::string sha256::hex_digest()
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx_, sizeof digest, digest);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : digest) {
        // High half first: the byte 0xa5 becomes "a5".
        hex += HEX[b >> 4];
        hex += HEX[b & 0xf];
    }
    return hex;
}

std::string sha256_of_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read '" + path + "' for its SHA-256: " + std::strerror(errno));
    }
    sha256 h;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read is usually short and ends the loop; gcount() limits the update to the
        // bytes that arrived, none for an empty file.
        h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets failbit as well, so only badbit tells a real read error.
    if (in.bad()) {
        throw std::runtime_error("cannot read '" + path + "' for its SHA-256");
    }
    return h.hex_digest();
}

}  // namespace host
