#include "scrape/run/run_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "scrape/io/created_file.h"
#include "scrape/text/ascii.h"
#include "scrape/io/write_all.h"

namespace scrape {
namespace {

// The first line: what the file is, and the version of its format.
constexpr char kMagic[] = "parser-cli-journal";
// Version 2 added each record's state and output hash, and keeps hashes of
// links in place of the links.
constexpr char kVersion[] = "2";
constexpr char kDone[] = "done";
constexpr char kShort[] = "short";

// FNV-1a, 64 bits: enough to tell a torn or edited line from a whole one.
std::string Checksum(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[17];
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 0xF];
  return std::string(hex, 16);
}

// Fields are separated by spaces, so blanks, controls and "%" are escaped.
// Values that may be empty are written after a "=".
std::string Escape(std::string_view field) {
  std::string out;
  for (const char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || b == '%') {
      out += HexEscape(b);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    const int hi = HexDigitValue(field[i + 1]);
    const int lo = HexDigitValue(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string Line(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) {
    if (!text.empty()) text += ' ';
    text += f;
  }
  return text + ' ' + Checksum(text) + '\n';
}

// The fields of a whole line whose checksum holds, or nothing.
std::optional<std::vector<std::string_view>> Fields(std::string_view line) {
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos || line.substr(space + 1) != Checksum(line.substr(0, space))) {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(0, space);
  while (!rest.empty()) {
    const std::size_t next = rest.find(' ');
    fields.push_back(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return fields;
}

// A field that is one decimal number, all of it.
template <typename T>
bool WholeNumber(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "page QUERY PAGE OUTPUT_END EMPTY_STREAK done|short OUTPUT_HASH LINK_HASH..."
std::optional<JournalPage> PageRecord(const std::vector<std::string_view>& f) {
  JournalPage page;
  if (f.size() < 7 || f[0] != "page" || !WholeNumber(f[1], page.query) || !WholeNumber(f[2], page.page) ||
      !WholeNumber(f[3], page.output_end) || !WholeNumber(f[4], page.empty_streak) ||
      (f[5] != kDone && f[5] != kShort)) {
    return std::nullopt;
  }
  page.short_page = f[5] == kShort;
  const std::optional<Hash128> output_hash = HashFromHex(f[6]);
  if (!output_hash) return std::nullopt;
  page.output_hash = *output_hash;
  for (std::size_t i = 7; i < f.size(); ++i) {
    const std::optional<Hash128> link = HashFromHex(f[i]);
    if (!link) return std::nullopt;
    page.links.push_back(*link);
  }
  return page;
}

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

RunJournal::Contents RunJournal::Read(const std::string& path, const std::string& shown_path,
                                      const std::function<void(const Hash128&)>& on_link) {
  Contents contents;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return contents;
    throw EJournalError("cannot read the journal " + shown_path + ": " + SystemText(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw EJournalError("cannot read the journal " + shown_path + ": " + SystemText(error));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // Read a piece at a time, so that a long run's journal is never held
  // whole: only its records, without their links when `on_link` takes them.
  std::string text;
  std::size_t pos = 0;           // the next line's start in `text`
  std::uint64_t text_start = 0;  // file offset of text[0]
  bool arguments_ended = false;
  bool file_ended = false;
  std::uint64_t output_end = 0;  // of the last page record
  for (int number = 1;;) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos && !file_ended) {
      text.erase(0, pos);
      text_start += pos;
      pos = 0;
      char piece[1 << 16];
      const ssize_t got = ::read(fd, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        throw EJournalError("cannot read the journal " + shown_path + ": " + SystemText(error));
      }
      file_ended = got == 0;
      text.append(piece, static_cast<std::size_t>(got));
      continue;
    }
    // A line without its line break is the one a kill cut short.
    if (end == std::string::npos) break;
    const std::optional<std::vector<std::string_view>> f = Fields(std::string_view(text).substr(pos, end - pos));
    const bool last = text_start + end + 1 >= size;
    bool ok = f.has_value() && !f->empty();
    if (ok && number == 1) {
      ok = f->size() == 2 && (*f)[0] == kMagic;
      if (ok && (*f)[1] != kVersion) {
        ::close(fd);
        throw EJournalError("the journal " + shown_path + " has format version " + std::string((*f)[1]) +
                            ", not " + kVersion + ": it was written by another version of parser-cli");
      }
    } else if (ok && !arguments_ended && (*f)[0] == "arg" && f->size() == 3) {
      std::optional<std::string> name = Unescape((*f)[1]);
      std::optional<std::string> value =
          (*f)[2].empty() || (*f)[2][0] != '=' ? std::nullopt : Unescape((*f)[2].substr(1));
      ok = name && value;
      if (ok) contents.arguments.push_back({std::move(*name), std::move(*value)});
    } else if (ok && !arguments_ended && (*f)[0] == "begin" && f->size() == 1) {
      arguments_ended = true;
    } else if (ok && arguments_ended) {
      std::optional<JournalPage> page = PageRecord(*f);
      ok = page.has_value();
      // The output only grows: a whole record that says otherwise was
      // written by something else, wherever it stands.
      if (ok && page->output_end < output_end) {
        ::close(fd);
        throw EJournalError("the journal " + shown_path + " is damaged at line " + std::to_string(number));
      }
      if (ok) output_end = page->output_end;
      if (ok && on_link) {
        // Only a whole line reaches here, and a damaged one later ends the
        // read with an error, so no link of a record that does not count
        // is kept.
        for (const Hash128& link : page->links) on_link(link);
        page->links.clear();
        page->links.shrink_to_fit();
      }
      if (ok) contents.pages.push_back(std::move(*page));
    } else {
      ok = false;
    }
    if (!ok) {
      if (last) break;
      ::close(fd);
      throw EJournalError("the journal " + shown_path + " is damaged at line " + std::to_string(number));
    }
    pos = end + 1;
    contents.whole_bytes = text_start + pos;
    ++number;
  }
  ::close(fd);
  contents.begun = arguments_ended;
  if (!contents.begun) {
    contents.arguments.clear();
    contents.whole_bytes = 0;
  }
  return contents;
}

RunJournal::RunJournal(const std::string& path, const std::string& shown_path) : shown_path_(shown_path) {
  fd_ = OpenCreatingDurably(path, O_WRONLY);
  if (fd_ < 0) throw EJournalError("cannot open the journal " + shown_path + ": " + SystemText(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    locked_ = true;
  } else if (errno != EWOULDBLOCK) {
    const int error = errno;
    ::close(fd_);
    throw EJournalError("cannot lock the journal " + shown_path + ": " + SystemText(error));
  }
}

void RunJournal::Begin(const std::vector<JournalArgument>& arguments, const Contents& contents) {
  const std::uint64_t keep = contents.begun ? contents.whole_bytes : 0;
  if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
    throw EWriteError("cannot write the journal " + shown_path_ + ": " + SystemText(errno));
  }
  if (!contents.begun) {
    std::string header = Line({kMagic, kVersion});
    for (const JournalArgument& a : arguments) header += Line({"arg", Escape(a.name), '=' + Escape(a.value)});
    header += Line({"begin"});
    Append(header);
  } else if (::fdatasync(fd_) != 0) {
    throw EWriteError("cannot write the journal " + shown_path_ + ": " + SystemText(errno));
  }
}

RunJournal::~RunJournal() { ::close(fd_); }

void RunJournal::Add(const JournalPage& page) {
  std::vector<std::string> fields = {"page",
                                     std::to_string(page.query),
                                     std::to_string(page.page),
                                     std::to_string(page.output_end),
                                     std::to_string(page.empty_streak),
                                     page.short_page ? kShort : kDone,
                                     ToHex(page.output_hash)};
  for (const Hash128& link : page.links) fields.push_back(ToHex(link));
  Append(Line(fields));
}

void RunJournal::Append(const std::string& bytes) {
  const int error = WriteAll(fd_, bytes);
  if (error != 0 || ::fdatasync(fd_) != 0) {
    throw EWriteError("cannot write the journal " + shown_path_ + ": " + SystemText(error != 0 ? error : errno));
  }
}

}  // namespace scrape
