#include "utf8_ctype.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace cli {

void UseUtf8Ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
  // Where C.UTF-8 is missing too, the locale stays what it was.
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace cli
