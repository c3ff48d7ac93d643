/*
 * Names a picture format by one short extension string, either from a download's first bytes
 * (Sniff) or from a file name (ExtensionOfName). Sniff tries fixed byte signatures first, then the
 * major brand of an ISO "ftyp" box. It accepts SVG only when the content type says image/svg+xml
 * and the text's first element is svg.
 */
#include "pictures/content/picture_type.h"

#include <algorithm>
#include <string>

#include "scrape/text/ascii.h"

namespace pictures {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Lower(std::string_view s) {
  std::string out(s);
  // Only ASCII A to Z change, by adding 32 ('J' becomes 'j'); other bytes, including those of
  // multibyte characters, stay as they are.
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

// ISO base media files (AVIF, HEIF) open with a box "ftyp" whose major brand
// names the format.
std::optional<std::string_view> IsoBrand(std::string_view head) {
  // Needs 12 bytes: a 4-byte box size (not checked), "ftyp", then the 4-byte major brand.
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return {};
  const std::string_view brand = head.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "avif";
  for (const std::string_view heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}) {
    if (brand == heif) return "heic";
  }
  return {};
}

// An SVG document: after an optional byte order mark, white space, an XML
// declaration, comments and a doctype, the first element is <svg.
bool IsSvgText(std::string_view text) {
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
      text.remove_prefix(1);
    }
    // The byte after "<svg" must end the name, so "<svgx" is refused, as is a head ending right at
    // "<svg".
    if (StartsWith(text, "<svg")) return text.size() > 4 && std::string_view(" \t\r\n>/").find(text[4]) != text.npos;
    std::string_view end;
    if (StartsWith(text, "<?")) {
      end = "?>";
    } else if (StartsWith(text, "<!--")) {
      end = "-->";
    } else if (StartsWith(text, "<!")) {
      end = ">";
    } else {
      return false;
    }
    const std::size_t at = text.find(end);
    // A declaration or comment not closed within head gives false, so a head cut off inside a long
    // prologue is not taken for SVG.
    if (at == text.npos) return false;
    text.remove_prefix(at + end.size());
  }
}

}  // namespace

std::optional<std::string_view> Sniff(std::string_view head, std::string_view content_type) {
  if (StartsWith(head, "\xFF\xD8\xFF")) return "jpg";
  if (StartsWith(head, "\x89PNG\r\n\x1A\n")) return "png";
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return "gif";
  if (head.size() >= 12 && StartsWith(head, "RIFF") && head.substr(8, 4) == "WEBP") return "webp";
  // "BM" alone is too common a start of text; the header's reserved
  // fields are zero.
  if (head.size() >= 14 && StartsWith(head, "BM") && head.substr(6, 4) == std::string_view("\0\0\0\0", 4)) {
    return "bmp";
  }
  if (StartsWith(head, std::string_view("II*\0", 4)) || StartsWith(head, std::string_view("MM\0*", 4))) return "tif";
  // Reserved field zero, type 1, then a nonzero little-endian image count.
  if (head.size() >= 6 && StartsWith(head, std::string_view("\0\0\1\0", 4)) && (head[4] != 0 || head[5] != 0)) {
    return "ico";
  }
  if (const auto brand = IsoBrand(head)) return brand;
  // Parameters after ';' are dropped: "Image/SVG+XML; charset=utf-8" becomes "image/svg+xml".
  const std::string type = Lower(scrape::TrimBlanks(content_type.substr(0, content_type.find(';'))));
  if (type == "image/svg+xml" && IsSvgText(head)) return "svg";
  return {};
}

std::optional<std::string_view> ExtensionOfName(std::string_view name) {
  // The last dot counts: "a.tar.JPEG" gives "jpeg", then "jpg".
  const std::size_t dot = name.rfind('.');
  if (dot == name.npos) return {};
  const std::string ext = Lower(name.substr(dot + 1));
  if (ext == "jpeg" || ext == "jpe" || ext == "jfif") return "jpg";
  if (ext == "tiff") return "tif";
  if (ext == "heif") return "heic";
  for (const std::string_view known : kPictureExtensions) {
    // Returns the table's own string, since a view of the local ext would dangle.
    if (ext == known) return known;
  }
  return {};
}

}  // namespace pictures
