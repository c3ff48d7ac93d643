/*
 * Drops a link's fragment, then replaces each space, control byte, DEL or byte above ASCII with
 * scrape::HexEscape's text, keeping every other byte as it is.
 */
#include "pictures/links/link_form.h"

#include <cstddef>

#include "scrape/text/ascii.h"

namespace pictures {

std::string LinkForm(std::string_view link) {
  if (const std::size_t hash = link.find('#'); hash != link.npos) link = link.substr(0, hash);
  std::string form;
  form.reserve(link.size());
  for (const char c : link) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      form += scrape::HexEscape(b);
    } else {
      form += c;
    }
  }
  return form;
}

}  // namespace pictures
