#include "scrape/run/run_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr std::string_view kCount = "n=";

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

// An odd page's state: "VERDICT:SIGN", the sign escaped.
std::string OddState(const PageVerdict& verdict) {
  return std::string(VerdictName(verdict.verdict)) + ':' + Escape(verdict.sign);
}

// The state field: done, short, or an odd page's verdict and sign.
bool ReadState(std::string_view field, JournalPage& page) {
  if (field == kDone || field == kShort) {
    page.short_page = field == kShort;
    return true;
  }
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const std::optional<Verdict> verdict = VerdictNamed(field.substr(0, colon));
  std::optional<std::string> sign = PercentDecode(field.substr(colon + 1), LonePercent::kRefuse);
  if (!verdict || !IsOdd(*verdict) || !sign) return false;
  page.verdict = {*verdict, std::move(*sign)};
  return true;
}

// "page QUERY PAGE OUTPUT_END EMPTY_STREAK STATE OUTPUT_HASH [n=LINKS] LINK_HASH..."
// The count of links written came later: a record without it counts its
// link hashes.
std::optional<JournalPage> PageRecord(const std::vector<std::string_view>& f) {
  JournalPage page;
  if (f.size() < 7 || f[0] != "page" || !WholeNumber(f[1], page.query) || !WholeNumber(f[2], page.page) ||
      !WholeNumber(f[3], page.output_end) || !WholeNumber(f[4], page.empty_streak) || !ReadState(f[5], page)) {
    return std::nullopt;
  }
  const std::optional<Hash128> output_hash = HashFromHex(f[6]);
  if (!output_hash) return std::nullopt;
  page.output_hash = *output_hash;
  std::size_t first_link = 7;
  const bool counted = f.size() > 7 && f[7].starts_with(kCount);
  if (counted && !WholeNumber(f[7].substr(kCount.size()), page.written)) return std::nullopt;
  first_link += counted;
  for (std::size_t i = first_link; i < f.size(); ++i) {
    const std::optional<Hash128> link = HashFromHex(f[i]);
    if (!link) return std::nullopt;
    page.links.push_back(*link);
  }
  if (!counted) page.written = static_cast<std::int64_t>(page.links.size());
  return page;
}

std::string SystemText(int error) { return std::strerror(error); }

EJournalError CannotRead(const std::string& shown_path, int error) {
  return EJournalError("cannot read the journal " + shown_path + ": " + SystemText(error));
}

EJournalError Damaged(const std::string& shown_path, int number) {
  return EJournalError("the journal " + shown_path + " is damaged at line " + std::to_string(number));
}

// Gives a file's lines one at a time, reading a piece at a time, so that a
// long run's journal is never held whole.
class LineReader {
public:
  LineReader(const std::string& path, const std::string& shown_path) : shown_path_(shown_path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && errno != ENOENT) throw CannotRead(shown_path_, errno);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) != 0) {
      const int error = errno;
      ::close(fd_);
      throw CannotRead(shown_path_, error);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Exists() const { return fd_ >= 0; }

  // The next line without its line break; nothing at the end of the file,
  // or at a last line without its line break (the one a kill cut short).
  // The text stays valid until the next call.
  std::optional<std::string_view> Next() {
    text_.erase(0, next_);
    text_start_ += next_;
    next_ = 0;
    for (std::size_t searched = 0;;) {
      const std::size_t end = text_.find('\n', searched);
      if (end != std::string::npos) {
        next_ = end + 1;
        return std::string_view(text_).substr(0, end);
      }
      if (file_ended_) return std::nullopt;
      searched = text_.size();
      ReadPiece();
    }
  }

  // The file offset after the line Next() gave last.
  std::uint64_t Offset() const { return text_start_ + next_; }
  // Whether that line is the file's last.
  bool AtEnd() const { return Offset() >= size_; }

private:
  void ReadPiece() {
    char piece[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd_, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw CannotRead(shown_path_, errno);
      file_ended_ = got == 0;
      text_.append(piece, static_cast<std::size_t>(got));
      return;
    }
  }

  const std::string& shown_path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string text_;             // from the line Next() gave last on
  std::size_t next_ = 0;         // the next line's start in `text_`
  std::uint64_t text_start_ = 0; // file offset of text_[0]
  bool file_ended_ = false;
};

// Takes a journal's lines in order into its contents: the format line, the
// argument block up to "begin", then the page records.
class ContentsBuilder {
public:
  ContentsBuilder(RunJournal::Contents& contents, const std::string& shown_path,
                  const std::function<void(const Hash128&)>& on_link)
      : contents_(contents), shown_path_(shown_path), on_link_(on_link) {}

  // Takes line `number`, of fields `f`; false when the line cannot stand
  // there. Raises EJournalError for another format version, and for a
  // record whose output end goes back.
  bool Take(int number, const std::vector<std::string_view>& f) {
    if (number == 1) return TakeFormat(f);
    if (!arguments_ended_ && f[0] == "arg" && f.size() == 3) return TakeArgument(f);
    if (!arguments_ended_ && f[0] == "begin" && f.size() == 1) {
      arguments_ended_ = true;
      return true;
    }
    return arguments_ended_ && TakePage(number, f);
  }

  bool ArgumentsEnded() const { return arguments_ended_; }

private:
  bool TakeFormat(const std::vector<std::string_view>& f) const {
    if (f.size() != 2 || f[0] != kMagic) return false;
    if (f[1] != kVersion) {
      throw EJournalError("the journal " + shown_path_ + " has format version " + std::string(f[1]) + ", not " +
                          kVersion + ": it was written by another version of parser-cli");
    }
    return true;
  }

  bool TakeArgument(const std::vector<std::string_view>& f) {
    std::optional<std::string> name = PercentDecode(f[1], LonePercent::kRefuse);
    std::optional<std::string> value;
    if (!f[2].empty() && f[2][0] == '=') value = PercentDecode(f[2].substr(1), LonePercent::kRefuse);
    if (!name || !value) return false;
    contents_.arguments.push_back({std::move(*name), std::move(*value)});
    return true;
  }

  bool TakePage(int number, const std::vector<std::string_view>& f) {
    std::optional<JournalPage> page = PageRecord(f);
    if (!page) return false;
    // The output only grows: a whole record that says otherwise was written
    // by something else, wherever it stands.
    if (page->output_end < output_end_) throw Damaged(shown_path_, number);
    output_end_ = page->output_end;
    if (on_link_) {
      // Only a whole line reaches here, and a damaged one later ends the
      // read with an error, so no link of a record that does not count is
      // kept.
      for (const Hash128& link : page->links) on_link_(link);
      page->links.clear();
      page->links.shrink_to_fit();
    }
    contents_.pages.push_back(std::move(*page));
    return true;
  }

  RunJournal::Contents& contents_;
  const std::string& shown_path_;
  const std::function<void(const Hash128&)>& on_link_;
  bool arguments_ended_ = false;
  std::uint64_t output_end_ = 0;  // of the last page record
};

}  // namespace

RunJournal::Contents RunJournal::Read(const std::string& path, const std::string& shown_path,
                                      const std::function<void(const Hash128&)>& on_link) {
  Contents contents;
  LineReader lines(path, shown_path);
  if (!lines.Exists()) return contents;
  ContentsBuilder builder(contents, shown_path, on_link);
  for (int number = 1; const std::optional<std::string_view> line = lines.Next(); ++number) {
    const std::optional<std::vector<std::string_view>> f = Fields(*line);
    if (f && !f->empty() && builder.Take(number, *f)) {
      contents.whole_bytes = lines.Offset();
      continue;
    }
    // A whole last line that does not hold is a record torn by a crash.
    if (lines.AtEnd()) break;
    throw Damaged(shown_path, number);
  }
  contents.begun = builder.ArgumentsEnded();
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
                                     IsOdd(page.verdict.verdict) ? OddState(page.verdict)
                                     : page.short_page           ? kShort
                                                                 : kDone,
                                     ToHex(page.output_hash)};
  fields.push_back(std::string(kCount) + std::to_string(page.written));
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
