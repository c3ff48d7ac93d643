#pragma once
// A result list file: created or emptied, locked for exclusive use while it
// is open, written as raw Windows-1251 bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace scrape {

class ListFile {
public:
  // kEmpty empties the file once it is locked; kKeep leaves its content for
  // CutTo (a resumed run).
  enum class Open { kEmpty, kKeep };

  // `path` is what the system opens; `shown_path` is the same full path in
  // Windows-1251 for the message. Raises EFCreateError: "Cannot create file
  // "<path>". <system text>".
  ListFile(const std::string& path, const std::string& shown_path, Open open = Open::kEmpty);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes all of `bytes`; raises EWriteError "Stream write error" when the
  // system takes fewer (a full disk).
  void Write(std::string_view bytes);

  // Cuts the file to `size` bytes and writes on from there. Raises
  // EWriteError.
  void CutTo(std::uint64_t size);

  // Makes what was written durable (fdatasync). Raises EWriteError.
  void Sync();

  // Closes the file. Raises EWriteError when the system reports a write
  // error only now (a network file system, a quota). The destructor closes
  // a file that was not closed, and cannot report.
  void Close();

private:
  int fd_;
};

// `path` made absolute against the working directory.
std::string AbsolutePath(const std::string& path);

}  // namespace scrape
