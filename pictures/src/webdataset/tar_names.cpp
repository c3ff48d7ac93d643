#include "webdataset/tar_names.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

namespace pictures {
namespace {

constexpr locale_t kNoLocale = static_cast<locale_t>(0);

// Made once and kept for the process's life.
locale_t Utf8Ctype() {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", kNoLocale);
  return utf8;
}

}  // namespace

int PrepareTarNames(::archive* writer) {
  if (Utf8Ctype() != kNoLocale) return ARCHIVE_OK;
  return archive_write_set_options(writer, "hdrcharset=BINARY");
}

int WriteTarHeader(::archive* writer, archive_entry* entry, const std::string& name) {
  archive_entry_copy_pathname(entry, name.c_str());
  if (Utf8Ctype() == kNoLocale) return archive_write_header(writer, entry);
  // This thread's locale only: other threads and the process keep theirs.
  const locale_t before = ::uselocale(Utf8Ctype());
  const int status = archive_write_header(writer, entry);
  ::uselocale(before);
  return status;
}

std::string_view TarMemberName(archive_entry* entry) {
  if (const char* bytes = archive_entry_pathname(entry)) return bytes;
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  return {};
}

}  // namespace pictures
