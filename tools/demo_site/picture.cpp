#include "picture.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace demo {
namespace {

constexpr std::array<std::uint32_t, 256> CrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = CrcTable();

// A stored deflate block holds at most this many bytes (its LEN is 16 bits).
constexpr std::size_t kStoredBlock = 65535;
// Bytes of a PNG around its pixel data: signature, IHDR, one IDAT header and
// CRC, the zlib header and Adler-32, IEND.
constexpr std::size_t kFixedOverhead = 8 + 25 + 12 + 2 + 4 + 12;
constexpr std::size_t kBlockOverhead = 5;

void PutBigEndian(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void Chunk(std::string& png, std::string_view type, std::string_view data) {
  PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png += type;
  png += data;
  PutBigEndian(png, Crc32(std::string_view(png).substr(start)));
}

// zlib framing around stored (uncompressed) deflate blocks: valid for every
// decoder and needs no compressor.
std::string StoredZlib(std::string_view raw) {
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kStoredBlock, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw.substr(pos, n));
    pos += n;
  } while (pos < raw.size());
  PutBigEndian(z, Adler32(raw));
  return z;
}

struct Shape {
  std::uint32_t width;
  std::uint32_t height;
};

std::size_t PngSize(std::size_t raw) {
  return kFixedOverhead + kBlockOverhead * std::max<std::size_t>(1, (raw + kStoredBlock - 1) / kStoredBlock) + raw;
}

Shape ShapeFor(std::uint64_t seed, std::size_t target_bytes) {
  // 32x24 to 96x72 RGB pixels: about 2.4 to 21 KB stored.
  const auto width = static_cast<std::uint32_t>(32 + seed % 65);
  if (target_bytes == 0) return {width, static_cast<std::uint32_t>(24 + (seed >> 8) % 49)};
  // The most rows that fit; a few too many at first, since every stored
  // block adds its own header.
  const std::size_t row = 1 + 3 * std::size_t{width};
  std::size_t rows = target_bytes / row + 1;
  while (rows > 1 && PngSize(rows * row) > target_bytes) --rows;
  return {width, static_cast<std::uint32_t>(rows)};
}

// Rows of RGB pixels, each behind filter byte 0: a diagonal blend between two
// colours of the seed, with a checker of lighter squares.
std::string Pixels(std::uint64_t seed, Shape shape) {
  const unsigned from[3] = {static_cast<unsigned>(seed >> 16 & 0xFF), static_cast<unsigned>(seed >> 24 & 0xFF),
                            static_cast<unsigned>(seed >> 32 & 0xFF)};
  const unsigned to[3] = {static_cast<unsigned>(seed >> 40 & 0xFF), static_cast<unsigned>(seed >> 48 & 0xFF),
                          static_cast<unsigned>(seed >> 56 & 0xFF)};
  const unsigned square = 4 + static_cast<unsigned>(seed >> 12 & 7);
  const std::uint64_t span = std::uint64_t{shape.width} + shape.height;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(shape.height) * (1 + 3 * std::size_t{shape.width}));
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      const std::uint64_t t = x + std::uint64_t{y};
      const bool light = (x / square + y / square) % 2 == 0;
      for (int c = 0; c < 3; ++c) {
        const std::uint64_t v = (from[c] * (span - t) + to[c] * t) / span;
        raw += static_cast<char>(light ? std::min<std::uint64_t>(v + 48, 255) : v);
      }
    }
  }
  return raw;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const char b : bytes) crc = kCrcTable[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Adler32(std::string_view bytes) {
  constexpr std::uint32_t kMod = 65521;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
  constexpr std::size_t kRun = 5552;
  std::uint32_t a = 1, b = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kRun) {
    for (const char c : bytes.substr(pos, kRun)) {
      a += static_cast<unsigned char>(c);
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return b << 16 | a;
}

std::string Picture(std::uint64_t seed, std::size_t target_bytes) {
  const Shape shape = ShapeFor(seed, target_bytes);
  std::string header;
  PutBigEndian(header, shape.width);
  PutBigEndian(header, shape.height);
  header += "\x08\x02";          // 8 bits per sample, RGB
  header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
  const std::string data = StoredZlib(Pixels(seed, shape));
  std::string png = "\x89PNG\r\n\x1A\n";
  png.reserve(data.size() + kFixedOverhead);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", data);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace demo
