#pragma once
// Small pictures of every format the download keeps, made byte by byte:
// each has its format's real structure (chunks, segments, blocks, boxes,
// directories) and ends where its format says it ends.

#include <cstddef>
#include <cstdint>
#include <string>

namespace download_test {

inline std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string Le32(std::uint32_t v) { return Le16(v) + Le16(v >> 16); }
inline std::string Be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

inline std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// A 1x1 grey PNG of exactly `size` bytes (at least 90): a text chunk whose
// letters differ with `seed` fills it up, so that a mixed-up file shows.
inline std::string Png(std::size_t size, int seed = 0) {
  const std::string head = "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", Be32(1) + Be32(1) + std::string("\x08\0\0\0\0", 5));
  // A zlib stream of one stored block holding the row: filter 0, grey 0x80.
  const std::string idat = PngChunk("IDAT", std::string("\x78\x01\x01\x02\x00\xFD\xFF\x00\x80\x00\x82\x00\x81", 13));
  const std::string end = PngChunk("IEND", "");
  std::string text = "Comment";
  text += '\0';
  const std::size_t fixed = head.size() + idat.size() + end.size() + 12;
  for (std::size_t i = 0; fixed + text.size() < size; ++i) {
    text += static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  }
  return head + PngChunk("tEXt", text) + idat + end;
}

// A JPEG segment: its marker and its length-prefixed data.
inline std::string JpegSegment(unsigned char marker, const std::string& data) {
  return std::string("\xFF") + static_cast<char>(marker) + Be16(static_cast<std::uint32_t>(data.size() + 2)) + data;
}

// A baseline 8x8 grey JPEG: a JFIF header, an Exif block carrying a
// thumbnail (a whole JPEG of its own, whose end marker is not the
// picture's), tables, the frame, and one scan whose entropy-coded data
// holds a stuffed 0xFF, a restart marker and fill bytes.
inline std::string Jpeg() {
  const std::string thumbnail = "\xFF\xD8\xFF\xD9";
  return "\xFF\xD8" + JpegSegment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         JpegSegment(0xE1, std::string("Exif\0\0", 6) + thumbnail) +
         JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\1')) +
         JpegSegment(0xC0, std::string("\x08\0\x08\0\x08\x01\x01\x11\0", 9)) +
         JpegSegment(0xC4, std::string("\0\1", 2) + std::string(15, '\0') + std::string(1, '\0')) +
         JpegSegment(0xDD, std::string("\0\1", 2)) +
         JpegSegment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) +
         std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD1\x78", 11) + "\xFF\xD9";
}

// A progressive JPEG's two scans with a table between them.
inline std::string ProgressiveJpeg() {
  return "\xFF\xD8" + JpegSegment(0xC2, std::string("\x08\0\x08\0\x08\x01\x01\x11\0", 9)) +
         JpegSegment(0xC4, std::string("\0\1", 2) + std::string(16, '\0')) +
         JpegSegment(0xDA, std::string("\x01\x01\0\0\0\0", 6)) + "\xAB\xCD" +
         JpegSegment(0xC4, std::string("\x10\1", 2) + std::string(16, '\0')) +
         JpegSegment(0xDA, std::string("\x01\x01\0\x01\x3F\0", 6)) + "\xEF\x01" + "\xFF\xD9";
}

// A 1x1 GIF with a colour table, a graphic control extension, one image
// and the trailer.
inline std::string Gif() {
  return std::string("GIF89a\1\0\1\0\x80\0\0", 13) + std::string("\xFF\xFF\xFF\0\0\0", 6) +
         std::string("\x21\xF9\x04\x01\0\0\0\0", 8) + std::string("\x2C\0\0\0\0\1\0\1\0\0", 10) +
         std::string("\x02\x02\x44\x01\0", 5) + ";";
}

// A lossless WebP: the RIFF header and one VP8L chunk of odd length, padded.
inline std::string WebP() {
  const std::string vp8l("\x2F\0\0\0\0\x07\x10\x11\x11\x88", 9);
  const std::string chunk = "VP8L" + Le32(static_cast<std::uint32_t>(vp8l.size())) + vp8l + std::string(1, '\0');
  return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

inline std::string Box(const std::string& type, const std::string& data) {
  return Be32(static_cast<std::uint32_t>(8 + data.size())) + type + data;
}

// An AVIF's top-level boxes: the file type, the items' meta and the data.
inline std::string Avif() {
  return Box("ftyp", "avif" + Be32(0) + "avifmif1miaf") + Box("meta", Be32(0) + Box("hdlr", Be32(0) + Be32(0) + "pict")) +
         Box("mdat", "\x12\x34\x56");
}

// A HEIF whose data box states its size in 64 bits.
inline std::string Heic() {
  const std::string data = "\xAB\xCD\xEF\x01";
  return Box("ftyp", "heic" + Be32(0) + "mif1heic") + Box("meta", Be32(0) + Box("hdlr", Be32(0) + Be32(0) + "pict")) +
         Be32(1) + "mdat" + Be32(0) + Be32(static_cast<std::uint32_t>(16 + data.size())) + data;
}

// A 2x2 24-bit BMP: the file header stating the file's size, the info
// header, two padded rows.
inline std::string Bmp() {
  const std::string info = Le32(40) + Le32(2) + Le32(2) + Le16(1) + Le16(24) + Le32(0) + Le32(16) + Le32(2835) +
                           Le32(2835) + Le32(0) + Le32(0);
  const std::string pixels = std::string("\xFF\0\0\0\xFF\0\0\0", 8) + std::string("\0\0\xFF\xFF\xFF\xFF\0\0", 8);
  return "BM" + Le32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) + Le32(0) + Le32(14 + 40) + info +
         pixels;
}

// A 1x1 grey little-endian TIFF whose strip comes before its image
// directory, as many writers lay it out.
inline std::string Tiff() {
  const auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(1) + Le32(value);
  };
  const std::string strip("\x80", 1);
  const std::uint32_t directory = 8 + 2;
  return std::string("II*\0", 4) + Le32(directory) + strip + std::string(1, '\0') + Le16(6) + entry(256, 3, 1) +
         entry(257, 3, 1) + entry(258, 3, 8) + entry(262, 3, 1) + entry(273, 4, 8) + entry(279, 4, 1) + Le32(0);
}

// An icon of two images: a PNG, and after it a bitmap.
inline std::string Ico() {
  const std::string png = Png(90);
  const std::string bitmap(40 + 4 + 4, '\x11');
  const std::uint32_t first = 6 + 2 * 16;
  const auto entry = [](std::uint32_t size, std::uint32_t offset) {
    return std::string("\1\1\0\0\1\0\x20\0", 8) + Le32(size) + Le32(offset);
  };
  return std::string("\0\0\1\0\2\0", 6) + entry(static_cast<std::uint32_t>(png.size()), first) +
         entry(static_cast<std::uint32_t>(bitmap.size()), first + static_cast<std::uint32_t>(png.size())) + png + bitmap;
}

inline std::string Svg() {
  return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
         "<rect width=\"4\" height=\"4\" fill=\"#800\"/></svg >\n";
}

}  // namespace download_test
