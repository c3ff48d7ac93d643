#include "text_edge.h"

#include <cstddef>

#include "scrape/text/cp1251.h"

namespace app {

QString FromCp1251(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char c : bytes) *out++ = QChar(scrape::cp1251::ToUnicode(static_cast<unsigned char>(c)));
  return text;
}

std::string ToCp1251(const QString& text) {
  return scrape::cp1251::Encode(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

}  // namespace app
