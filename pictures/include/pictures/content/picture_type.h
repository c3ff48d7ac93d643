#pragma once
// Tells a picture from anything else by its first bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace pictures {

// How many first bytes Sniff needs to decide; fewer only when the body is
// shorter.
inline constexpr std::size_t kSniffBytes = 1024;
// How many first bytes decide every binary signature (a BMP's needs 14);
// only SVG text needs up to kSniffBytes.
inline constexpr std::size_t kSignatureBytes = 16;

// The file name extension of the picture format `head` starts with ("jpg",
// "png", "gif", "webp", "bmp", "tif", "avif", "heic", "ico", "svg"), or
// nothing when it is not a picture. SVG has no binary signature: it counts
// only when `content_type` says image/svg+xml and the text opens an <svg>
// element.
std::optional<std::string_view> Sniff(std::string_view head, std::string_view content_type);

// The extension the last path segment of a URL suggests ("cat.JPEG" ->
// "jpg"), when it is one of Sniff's; nothing otherwise.
std::optional<std::string_view> ExtensionOfName(std::string_view name);

// Every extension Sniff may answer.
inline constexpr std::string_view kPictureExtensions[] = {"jpg", "png", "gif",  "webp", "bmp",
                                                          "tif", "avif", "heic", "ico", "svg"};

}  // namespace pictures
