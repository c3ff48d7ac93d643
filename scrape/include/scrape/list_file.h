#pragma once
// A result list file: created or emptied, locked for exclusive use while it
// is open, written as raw Windows-1251 bytes.

#include <string>
#include <string_view>

namespace scrape {

class ListFile {
public:
  // `path` is what the system opens; `shown_path` is the same full path in
  // Windows-1251 for the message. Raises EFCreateError: "Cannot create file
  // "<path>". <system text>".
  ListFile(const std::string& path, const std::string& shown_path);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes all of `bytes`; raises EWriteError "Stream write error" when the
  // system takes fewer (a full disk).
  void Write(std::string_view bytes);

private:
  int fd_;
};

// `path` made absolute against the working directory.
std::string AbsolutePath(const std::string& path);

}  // namespace scrape
