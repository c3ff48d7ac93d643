#include "pictures/content/picture_size.h"

#include <stb_image.h>

#include <climits>
#include <cstddef>

namespace pictures {
namespace {

std::uint32_t Little(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint32_t Big(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The first chunk of a RIFF WebP names its kind: lossy (the VP8 key frame
// header), lossless (VP8L's packed 14-bit sizes) or extended (VP8X's 24-bit
// canvas size).
std::optional<PictureSize> WebpSize(std::string_view b) {
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 " && b.substr(23, 3) == "\x9D\x01\x2A") {
    return PictureSize{Little(b, 26, 2) & 0x3FFF, Little(b, 28, 2) & 0x3FFF};
  }
  if (chunk == "VP8L" && static_cast<unsigned char>(b[20]) == 0x2F) {
    const std::uint32_t bits = Little(b, 21, 4);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") return PictureSize{Little(b, 24, 3) + 1, Little(b, 27, 3) + 1};
  return std::nullopt;
}

// ISO base media boxes: size (with 1 meaning a 64-bit size after the type,
// 0 meaning to the end) and type.
struct Box {
  std::string_view type;
  std::string_view body;
};

std::optional<Box> NextBox(std::string_view& b) {
  if (b.size() < 8) return std::nullopt;
  std::uint64_t size = Big(b, 0);
  std::size_t head = 8;
  if (size == 1) {
    if (b.size() < 16) return std::nullopt;
    size = (static_cast<std::uint64_t>(Big(b, 8)) << 32) | Big(b, 12);
    head = 16;
  } else if (size == 0) {
    size = b.size();
  }
  if (size < head || size > b.size()) return std::nullopt;
  Box box{b.substr(4, 4), b.substr(head, static_cast<std::size_t>(size) - head)};
  b.remove_prefix(static_cast<std::size_t>(size));
  return box;
}

// meta (a full box: 4 bytes of version and flags) > iprp > ipco > ispe
// (version and flags, then width and height).
std::optional<PictureSize> IsobmffSize(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return std::nullopt;
  const auto find = [](std::string_view in, std::string_view type) -> std::optional<std::string_view> {
    while (const std::optional<Box> box = NextBox(in)) {
      if (box->type == type) return box->body;
    }
    return std::nullopt;
  };
  std::optional<std::string_view> meta = find(b, "meta");
  if (!meta || meta->size() < 4) return std::nullopt;
  const std::optional<std::string_view> iprp = find(meta->substr(4), "iprp");
  const std::optional<std::string_view> ipco = iprp ? find(*iprp, "ipco") : std::nullopt;
  if (!ipco) return std::nullopt;
  std::optional<PictureSize> largest;
  std::string_view in = *ipco;
  while (const std::optional<Box> box = NextBox(in)) {
    if (box->type != "ispe" || box->body.size() < 12) continue;
    const PictureSize size{Big(box->body, 4), Big(box->body, 8)};
    if (!largest || std::uint64_t{size.width} * size.height > std::uint64_t{largest->width} * largest->height) {
      largest = size;
    }
  }
  return largest;
}

// stb_image also guesses formats without a signature (TGA), which a WebP or
// AVIF header could pass for: it reads only what starts like its four.
bool StbReads(std::string_view b) {
  return b.starts_with("\xFF\xD8\xFF") || b.starts_with("\x89PNG\r\n\x1A\n") || b.starts_with("GIF8") ||
         b.starts_with("BM");
}

}  // namespace

std::optional<PictureSize> SizeOfPicture(std::string_view bytes) {
  int width = 0, height = 0, components = 0;
  if (StbReads(bytes) && bytes.size() <= INT_MAX &&
      stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                            &height, &components) == 1 &&
      width > 0 && height > 0) {
    return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  if (std::optional<PictureSize> webp = WebpSize(bytes)) return webp;
  return IsobmffSize(bytes);
}

}  // namespace pictures
