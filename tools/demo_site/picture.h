#pragma once
// The demo site's pictures: small valid PNG files made by code, the same
// bytes for the same seed every time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace demo {

// A PNG whose size, colours and pattern follow from `seed`. With
// `target_bytes` 0 it is between about 2 and 20 KB; otherwise its rows are
// chosen so that the file is about `target_bytes` long.
std::string Picture(std::uint64_t seed, std::size_t target_bytes);

// The checksums PNG and zlib use: CRC-32 (ISO 3309) and Adler-32 (RFC 1950).
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);
std::uint32_t Adler32(std::string_view bytes);

}  // namespace demo
