/*
 * Tests Sniff, which names a picture's extension from its first bytes and the served content type,
 * and ExtensionOfName, which maps a file name to a kept extension. Each SniffCase is checked with
 * its whole head and again cut to kSignatureBytes. A binary signature wins over the content type,
 * as the gif served as text/html shows, while SVG text counts only when served as image/svg+xml.
 */
#include "pictures/content/picture_type.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scrape/text/ascii.h"
#include "support/row_name.h"

using namespace pictures;

namespace cli {
namespace {

using namespace std::string_literals;

struct SniffCase {
  const char* name;
  std::string head;
  std::string content_type;
  std::string ext;  // "" for no picture
};

// Pads heads past their signature, so a result does not depend on the input ending right after it.
const std::string kPad(16, 'x');

// Rows pair real signatures with lookalikes: a RIFF holding WAVE, text starting with "BM", an icon
// listing no image, an ftyp box of an mp4 brand.
const SniffCase kSniffCases[] = {
    {"jpeg", "\xFF\xD8\xFF\xE0"s + kPad, "image/jpeg", "jpg"},
    {"png", "\x89PNG\r\n\x1A\n"s + kPad, "", "png"},
    {"gif87a", "GIF87a" + kPad, "", "gif"},
    {"gif89a", "GIF89a" + kPad, "text/html", "gif"},
    {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "", "webp"},
    {"riff that is no webp", "RIFF\x10\0\0\0WAVEfmt "s, "", ""},
    {"bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s, "", "bmp"},
    {"text starting with BM", "BMW is a car brand", "text/plain", ""},
    {"tiff little endian", "II*\0\x08\0\0\0"s + kPad, "", "tif"},
    {"tiff big endian", "MM\0*\0\0\0\x08"s + kPad, "", "tif"},
    {"ico", "\0\0\1\0\1\0\x10\x10"s + kPad, "", "ico"},
    {"ico with no image", "\0\0\1\0\0\0"s + kPad, "", ""},
    {"avif", "\0\0\0\x1C"s + "ftypavif\0\0\0\0"s, "", "avif"},
    {"heic", "\0\0\0\x18"s + "ftypheic\0\0\0\0"s, "", "heic"},
    {"mp4", "\0\0\0\x18"s + "ftypisom\0\0\0\0"s, "", ""},
    {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml", "svg"},
    {"svg with prolog", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE svg>\n<svg>", "Image/SVG+XML; charset=utf-8",
     "svg"},
    {"svg text served as html", "<svg></svg>", "text/html", ""},
    {"html served as svg", "<html><body>banned</body></html>", "image/svg+xml", ""},
    {"svgfoo element", "<svgfoo/>", "image/svg+xml", ""},
    {"html", "<!DOCTYPE html><html>hotlinking not allowed</html>", "image/jpeg", ""},
    {"empty", "", "image/png", ""},
    {"cut png signature", "\x89PNG\r\n"s, "image/png", ""},
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, TellsPictureFromOther) {
  const SniffCase& c = GetParam();
  const auto ext = Sniff(c.head, c.content_type);
  EXPECT_EQ(ext ? std::string(*ext) : "", c.ext);
}

// What the transfer holds back before it decides.
TEST_P(SniffTest, BinarySignaturesNeedNoMoreThanTheirShare) {
  const SniffCase& c = GetParam();
  // SVG rows are left out: their markup, as in the prolog row, can start well past the signature
  // bytes.
  if (scrape::StartsWithIgnoreCase(c.content_type, "image/svg+xml")) return;
  const auto ext = Sniff(c.head.substr(0, kSignatureBytes), c.content_type);
  EXPECT_EQ(ext ? std::string(*ext) : "", c.ext);
}

INSTANTIATE_TEST_SUITE_P(Heads, SniffTest, ::testing::ValuesIn(kSniffCases),
                         testing_support::RowName());

TEST(ExtensionOfName, KnownPictureNamesOnly) {
  // Matching ignores case, jpeg and tiff map to jpg and tif, only the last extension counts, and
  // an unknown or missing one gives none.
  EXPECT_EQ(ExtensionOfName("cat.JPEG"), "jpg");
  EXPECT_EQ(ExtensionOfName("cat.tiff"), "tif");
  EXPECT_EQ(ExtensionOfName("a.b.png"), "png");
  EXPECT_FALSE(ExtensionOfName("cat.php"));
  EXPECT_FALSE(ExtensionOfName("cat"));
}

}  // namespace
}  // namespace cli
