/*
 * Tests the format sniffer and the incremental whole-picture check against byte-built pictures of
 * each kept format. Each PictureCase is fed to WholePicture in pieces through WholeInPieces, and
 * the check must turn true once the format's own end has arrived, whatever the piece size, and
 * stay false for a cut one byte before that end. A second table lists inputs that must never count
 * as whole, and a last test moves a check midway to show that bytes already taken carry over.
 */
#include "pictures/content/picture_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "picture_bytes.h"
#include "pictures/content/picture_type.h"
#include "support/row_name.h"

using namespace pictures;

namespace download_test {
namespace {

using namespace std::string_literals;

struct PictureCase {
  const char* name;
  std::string ext;
  std::string bytes;
  std::size_t after_end;  // bytes after the format's end (padding, a trailer)
};

// after_end counts the trailing bytes the format does not need: Png(100) plus two zeros is whole
// at 100 of 102 bytes, the video row adds a 12-byte ftyp box and a 10-byte mdat box for 22, and
// the svg's final newline makes 1.
const PictureCase kPictures[] = {
    {"png", "png", Png(120), 0},
    {"png with bytes after its end", "png", Png(100) + "\0\0"s, 2},
    {"jpeg", "jpg", Jpeg(), 0},
    {"jpeg with zero padding", "jpg", Jpeg() + std::string(4, '\0'), 4},
    {"jpeg with a video after it", "jpg", Jpeg() + Box("ftyp", "mp42") + Box("mdat", "\xFF\xD9"), 22},
    {"progressive jpeg", "jpg", ProgressiveJpeg(), 0},
    {"gif", "gif", Gif(), 0},
    {"webp", "webp", WebP(), 0},
    {"avif", "avif", Avif(), 0},
    {"heic with a 64-bit box size", "heic", Heic(), 0},
    {"bmp", "bmp", Bmp(), 0},
    {"tiff", "tif", Tiff(), 0},
    {"ico", "ico", Ico(), 0},
    {"svg", "svg", Svg(), 1},
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Splits the bytes into consecutive pieces of `piece` bytes, the last one possibly shorter; empty
// bytes add nothing, so Whole is asked with no input at all.
bool WholeInPieces(const std::string& ext, std::string_view bytes, std::size_t piece) {
  WholePicture check(ext);
  for (std::size_t at = 0; at < bytes.size(); at += piece) check.Add(bytes.substr(at, piece));
  return check.Whole();
}

class WholePictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(WholePictureTest, SniffedAsItsFormat) {
  const PictureCase& c = GetParam();
  // Svg is the one case given a content type; every other format is sniffed from its bytes alone.
  const auto ext = Sniff(c.bytes, c.ext == "svg" ? "image/svg+xml" : "");
  EXPECT_EQ(ext.value_or("none"), c.ext);
}

// Each prefix goes in as one piece: Png(100) plus two zeros must be false for sizes 0 to 99 and
// true for 100 to 102.
TEST_P(WholePictureTest, WholeFromItsEndOnCutShortBefore) {
  const PictureCase& c = GetParam();
  const std::size_t end = c.bytes.size() - c.after_end;
  for (std::size_t size = 0; size <= c.bytes.size(); ++size) {
    EXPECT_EQ(WholeInPieces(c.ext, std::string_view(c.bytes).substr(0, size), c.bytes.size()), size >= end)
        << "cut at " << size << " of " << c.bytes.size();
  }
}

TEST_P(WholePictureTest, PiecesOfEverySizeGiveOneAnswer) {
  const PictureCase& c = GetParam();
  // Stops one byte short of the format's end, so for a case with no trailing bytes it drops the
  // very last byte.
  const std::string_view cut = std::string_view(c.bytes).substr(0, c.bytes.size() - c.after_end - 1);
  // Running every piece size from 1 to the whole file puts a piece boundary inside every field at
  // least once.
  for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece) {
    EXPECT_TRUE(WholeInPieces(c.ext, c.bytes, piece)) << "pieces of " << piece;
    EXPECT_FALSE(WholeInPieces(c.ext, cut, piece)) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WholePictureTest, ::testing::ValuesIn(kPictures), testing_support::RowName());

struct NotWholeCase {
  const char* name;
  std::string ext;
  std::string bytes;
};

// A head followed by bytes of no structure, the same on every run.
std::string Noise(std::string head, std::size_t size) {
  // A xorshift generator with a fixed nonzero seed, so the noise is the same bytes on every run.
  std::uint32_t x = 2463534242u;
  while (head.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    head += static_cast<char>(x);
  }
  return head;
}

// Each row is cut short, malformed, or a real picture under a format that is not kept, as the last
// row's valid PNG named "xyz" shows; "ico image outside" drops the last byte, so the second
// image's stated range runs past the data.
const NotWholeCase kNotWhole[] = {
    {"empty png", "png", ""},
    {"png signature alone", "png", "\x89PNG\r\n\x1A\n"},
    {"png head then noise", "png", Noise(Png(100).substr(0, 33), 4000)},
    {"png without IHDR first", "png", "\x89PNG\r\n\x1A\n"s + PngChunk("IEND", "")},
    {"png signature then noise", "png", Noise("\x89PNG\r\n\x1A\n", 4000)},
    {"jpeg start alone", "jpg", "\xFF\xD8\xFF"},
    {"jpeg start and end without a scan", "jpg", "\xFF\xD8\xFF\xD9"},
    {"jpeg start then noise", "jpg", Noise("\xFF\xD8\xFF\xE0", 4000)},
    {"jpeg with its end in an Exif block", "jpg", Jpeg().substr(0, 40)},
    {"gif header alone", "gif", Gif().substr(0, 13)},
    {"gif without an image", "gif", Gif().substr(0, 19) + ";"},
    {"gif then noise", "gif", Noise(Gif().substr(0, 19), 4000)},
    {"webp stating more than it holds", "webp", WebP().substr(0, 29)},
    {"riff of length 4", "webp", "RIFF\4\0\0\0WEBP"s},
    {"avif without meta", "avif", Box("ftyp", "avif") + Box("mdat", "x")},
    {"avif without its data", "avif", Avif().substr(0, 60)},
    {"avif then noise", "avif", Noise(Avif().substr(0, 24), 4000)},
    {"bmp header alone", "bmp", Bmp().substr(0, 14)},
    {"tiff pointing outside", "tif", "II*\0\x10\0\0\0"s + std::string(8, '\0')},
    {"ico listing no image", "ico", "\0\0\1\0\0\0"s},
    {"ico image outside", "ico", Ico().substr(0, Ico().size() - 1)},
    {"svg cut inside", "svg", "<svg><rect/>"},
    {"svg ending in another tag", "svg", "<svg><g></g>"},
    {"svg ending in a svgx tag", "svg", "<svg></svgx>"},
    {"unknown format", "xyz", Png(100)},
};

TEST(WholePicture, NoPictureWithoutItsEnd) {
  for (const NotWholeCase& c : kNotWhole) EXPECT_FALSE(WholeInPieces(c.ext, c.bytes, 7)) << c.name;
}

// Twenty bytes go in before the move and the rest after it, so Whole turns true only if the moved
// check kept what the first one had counted.
TEST(WholePicture, CanBeMovedAndKeepsItsCount) {
  WholePicture first("gif");
  first.Add(Gif().substr(0, 20));
  WholePicture second = std::move(first);
  second.Add(Gif().substr(20));
  EXPECT_TRUE(second.Whole());
}

}  // namespace
}  // namespace download_test
