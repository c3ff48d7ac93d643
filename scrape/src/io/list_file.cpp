/*
 * Opens an output file under an exclusive non-blocking flock and may empty it. Later writes, cuts,
 * syncs and the close go through that descriptor. Failures become EFCreateError while opening and
 * EWriteError afterwards.
 */
#include "scrape/io/list_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scrape/errors.h"
#include "scrape/io/write_all.h"

namespace scrape {
namespace {

[[noreturn]] void ThrowCreateError(const std::string& shown_path, int error) {
  std::string text = std::strerror(error);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  throw EFCreateError("Cannot create file \"" + shown_path + "\". " + text);
}

}  // namespace

ListFile::ListFile(const std::string& path, const std::string& shown_path, Open open) {
  // Not O_TRUNC: a file that another program holds locked must not be
  // emptied before we know we may write it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) ThrowCreateError(shown_path, errno);
  // If another holder has the lock, this fails at once rather than waiting.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    ThrowCreateError(shown_path, error);
  }
  struct stat st {};
  // Only a regular file is emptied, so a pipe or device is left alone; a failing fstat also skips
  // it.
  if (open == Open::kEmpty && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    ::close(fd_);
    ThrowCreateError(shown_path, error);
  }
}

ListFile::~ListFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ListFile::Close() {
  const int fd = fd_;
  // The field is cleared before close runs, so the destructor never closes it a second time, even
  // when this throws.
  fd_ = -1;
  // Not retried after EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) throw EWriteError("Stream write error");
}

void ListFile::Write(std::string_view bytes) {
  if (WriteAll(fd_, bytes) != 0) throw EWriteError("Stream write error");
}

void ListFile::CutTo(std::uint64_t size) {
  // The offset moves to the new end, so the next Write appends there and leaves no hole.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
    throw EWriteError("Stream write error");
  }
}

void ListFile::Sync() {
  if (::fdatasync(fd_) != 0) throw EWriteError("Stream write error");
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles from 4096; any other error returns the
  // path unchanged.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return path;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd + "/" + path;
}

}  // namespace scrape
