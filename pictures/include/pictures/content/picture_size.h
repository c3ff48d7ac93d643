#pragma once
// A picture's width and height, read from its header without decoding it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pictures {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size of a JPEG, PNG, GIF, BMP (stb_image's header readers), WebP
// (VP8, VP8L and VP8X) or AVIF/HEIF picture (the largest 'ispe' property:
// the primary image's, not a thumbnail's); nothing for other formats or a
// header that does not say.
std::optional<PictureSize> SizeOfPicture(std::string_view bytes);

}  // namespace pictures
