#pragma once
// Conversion between the window's Unicode text and the Windows-1251 bytes of
// the scraping core, always through the one table.

#include <QString>
#include <string>
#include <string_view>

namespace app {

QString FromCp1251(std::string_view bytes);

// Characters with no Windows-1251 form become "?", as in the boxes.
std::string ToCp1251(const QString& text);

}  // namespace app
