#include "resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli_errors.h"
#include "scrape/text/utf8.h"

namespace cli {
namespace {

constexpr char kCommand[] = "parser-cli scrape";
constexpr std::size_t kReadPiece = 1 << 20;

// Whether `page` is the one the run does at `expected`, with an empty streak
// that it either ended or lengthened by one.
bool Follows(const scrape::JournalPage& page, const std::optional<scrape::RunPosition>& expected) {
  return expected && page.query == expected->next.query && page.page == expected->next.page &&
         (page.empty_streak == 0 || page.empty_streak == expected->empty_streak + 1);
}

// Each record must be the page the run does after the one before it, by
// its verdict; with --stop-at-known a query may also have ended early, for
// the next one's first page.
void CheckOrder(const scrape::LongRunPlan& plan, const std::string& journal_path, Resume& resume) {
  std::optional<scrape::RunPosition> expected = scrape::StartOf(plan);
  std::optional<scrape::RunPosition> after_known_end;
  std::uint64_t end = 0;
  std::size_t number = 0;
  for (const scrape::JournalPage& page : resume.journal.pages) {
    ++number;
    const bool expected_page = Follows(page, expected);
    if (!expected_page && !Follows(page, after_known_end)) {
      throw scrape::EJournalError("the journal " + scrape::Cp1251Path(journal_path) + " is damaged: page record " +
                                  std::to_string(number) + " is out of the run's order");
    }
    end = page.output_end;
    resume.short_pages += page.short_page;
    scrape::RunPosition at = expected_page ? *expected : *after_known_end;
    at.next = {page.query, page.page};
    expected = scrape::Next(plan, at, page.verdict.verdict, page.empty_streak);
    if (plan.stop_at_known > 0) after_known_end = scrape::NextQuery(plan, {page.query, page.page});
  }
  resume.start = expected;
  resume.output_end = end;
}

// Hashes the output's first output_end bytes, which must be what the run
// wrote: any other file, or this one edited, is refused before it is cut.
void CheckOutput(const std::string& output_path, const std::string& journal_path, Resume& resume) {
  const int fd = ::open(output_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    throw EUsage(std::string(kCommand) + ": cannot read " + output_path + ": " + std::strerror(errno));
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  std::uint64_t hashed = 0;
  while (fd >= 0 && hashed < resume.output_end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, resume.output_end - hashed));
    const ssize_t got = ::read(fd, buffer.get(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw EUsage(std::string(kCommand) + ": cannot read " + output_path + ": " + std::strerror(error));
    }
    if (got == 0) break;
    resume.output_hash.Add(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    hashed += static_cast<std::uint64_t>(got);
  }
  if (fd >= 0) ::close(fd);
  if (hashed < resume.output_end) {
    throw EUsage(std::string(kCommand) + ": " + output_path + " is shorter than the journal " + journal_path +
                 " says (" + std::to_string(hashed) + " bytes, not " + std::to_string(resume.output_end) +
                 "): it was changed after the run");
  }
  if (!resume.journal.pages.empty() && resume.output_hash.Value() != resume.journal.pages.back().output_hash) {
    throw EUsage(std::string(kCommand) + ": " + output_path + " is not what the run of the journal " + journal_path +
                 " wrote: its first " + std::to_string(resume.output_end) + " bytes differ");
  }
}

}  // namespace

std::optional<std::string> FirstDifference(const std::vector<scrape::JournalArgument>& was,
                                           const std::vector<scrape::JournalArgument>& now) {
  const std::size_t count = std::max(was.size(), now.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < was.size() && i < now.size() && was[i] == now[i]) continue;
    // One list has more values of a repeated option (a query) here.
    if (i > 0 && ((i < was.size() && was[i].name == was[i - 1].name) ||
                  (i < now.size() && now[i].name == now[i - 1].name))) {
      return now[i - 1].name;
    }
    return i < now.size() ? now[i].name : was[i].name;
  }
  return std::nullopt;
}

void LoadResume(const scrape::LongRunPlan& plan, const std::vector<scrape::JournalArgument>& shape,
                const std::string& journal_path, const std::string& output_path, Resume& resume) {
  resume.journal = scrape::RunJournal::Read(journal_path, scrape::Cp1251Path(journal_path),
                                           [&](const scrape::Hash128& link) { resume.written.Insert(link); });
  resume.start = scrape::StartOf(plan);
  if (!resume.journal.begun) return;
  if (const auto differs = FirstDifference(resume.journal.arguments, shape)) {
    throw EUsage(std::string(kCommand) + ": the journal " + journal_path +
                 " belongs to a run with other arguments: " + *differs + " differs");
  }
  CheckOrder(plan, journal_path, resume);
  CheckOutput(output_path, journal_path, resume);
}

}  // namespace cli
