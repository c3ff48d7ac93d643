#include "png_check.h"

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

namespace demo_test {
namespace {

unsigned BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
}

}  // namespace

PngFacts CheckPng(const std::string& bytes) {
  PngFacts facts;
  if (!bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    facts.problem = "no PNG signature";
    return facts;
  }
  std::size_t at = 8;
  std::string types;
  std::string idat;
  while (at + 12 <= bytes.size()) {
    const std::size_t length = BigEndian(bytes, at);
    if (at + 12 + length > bytes.size()) break;
    const std::string type = bytes.substr(at + 4, 4);
    const auto* typed = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
    if (crc32(0, typed, static_cast<uInt>(length + 4)) != BigEndian(bytes, at + 8 + length)) {
      facts.problem = "bad CRC in " + type;
      return facts;
    }
    types += type + " ";
    if (type == "IDAT") idat += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  if (at != bytes.size() || !types.starts_with("IHDR ") || !types.ends_with("IEND ")) {
    facts.problem = "chunks: " + types;
    return facts;
  }
  if (bytes.substr(24, 5) != std::string("\x08\x02\0\0\0", 5)) {
    facts.problem = "not 8-bit RGB without interlace";
    return facts;
  }
  // zlib checks the stream's Adler-32 as it inflates.
  const uLongf rows = BigEndian(bytes, 20);
  const uLongf expected = rows * (1 + 3 * uLongf{BigEndian(bytes, 16)});
  std::vector<Bytef> raw(expected + 1);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != expected) {
    facts.problem = "pixel data does not inflate to its rows";
    return facts;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    facts.problem = std::string("libpng: ") + image.message;
    return facts;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || image.warning_or_error != 0) {
    facts.problem = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return facts;
  }
  facts.width = image.width;
  facts.height = image.height;
  return facts;
}

}  // namespace demo_test
