#include "scrape_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_errors.h"
#include "console_run.h"
#include "failure_report.h"
#include "pictures/ledger/ledger.h"
#include "pictures/links/link_form.h"
#include "interrupts.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "page_output.h"
#include "proxy_file.h"
#include "query_list.h"
#include "resume.h"
#include "scrape/http/host_port.h"
#include "scrape/http/proxy_rule.h"
#include "scrape/io/list_file.h"
#include "scrape/run/long_run.h"
#include "scrape/run/search_robots.h"
#include "scrape/run/run_journal.h"
#include "scrape/text/cp1251.h"
#include "scrape/text/str_to_int.h"
#include "usage.h"
#include "scrape/text/utf8.h"
#include "shard_option.h"

namespace cli {
namespace {

constexpr char kCommand[] = "parser-cli scrape";

// Without --max-time, a page may take ten of its single waits in all: room
// for a redirect or two at full wait each, while a trickle still ends.
constexpr int kPageDeadlinePerTimeout = 10;

struct Arguments {
  std::vector<QuerySource> queries;
  std::optional<std::string> from, to, output, host, journal, timeout, max_time, stop_after_empty;
  std::optional<std::string> archive, stop_at_known, ca_certificate, proxy, proxy_file, no_proxy, shard, shard_count;
  std::optional<std::string> keep_odd_pages;
  std::string delay = "0", jitter = "0", retries = "0", format = "lines";
  bool lf = false, quiet = false, unique = false, dry_run = false, help = false, robots = false,
       stop_on_block = false;
};

Arguments Read(int argc, char** argv) {
  Arguments a;
  const auto text = [](std::optional<std::string>& into) { return [&into](const std::string& v) { into = v; }; };
  const auto plain = [](std::string& into) { return [&into](const std::string& v) { into = v; }; };
  const auto flag = [](bool& into) { return [&into](const std::string&) { into = true; }; };
  ReadOptions(argc, argv, kCommand,
              {
                  {"--query", true, [&](const std::string& v) { a.queries.push_back({false, v}); }},
                  {"--queries", true, [&](const std::string& v) { a.queries.push_back({true, v}); }},
                  {"--from", true, text(a.from)},
                  {"--to", true, text(a.to)},
                  {"--delay", true, plain(a.delay)},
                  {"--jitter", true, plain(a.jitter)},
                  {"--output", true, text(a.output)},
                  {"--format", true, plain(a.format)},
                  {"--journal", true, text(a.journal)},
                  {"--stop-after-empty", true, text(a.stop_after_empty)},
                  {"--archive", true, text(a.archive)},
                  {"--stop-at-known", true, text(a.stop_at_known)},
                  {"--shard", true, text(a.shard)},
                  {"--shard-count", true, text(a.shard_count)},
                  {"--retries", true, plain(a.retries)},
                  {"--timeout", true, text(a.timeout)},
                  {"--max-time", true, text(a.max_time)},
                  {"--unique", false, flag(a.unique)},
                  {"--stop-on-block", false, flag(a.stop_on_block)},
                  {"--keep-odd-pages", true, text(a.keep_odd_pages)},
                  {"--dry-run", false, flag(a.dry_run)},
                  {"--robots", false, flag(a.robots)},
                  {"--host", true, text(a.host)},
                  {"--ca-certificate", true, text(a.ca_certificate)},
                  {"--proxy", true, text(a.proxy)},
                  {"--proxy-file", true, text(a.proxy_file)},
                  {"--no-proxy", true, text(a.no_proxy)},
                  {"--lf", false, flag(a.lf)},
                  {"--quiet", false, flag(a.quiet)},
                  {"--help", false, flag(a.help)},
              });
  return a;
}

// A number by the window's rules. The text is converted to Windows-1251
// first, so that the refusal quotes it as it was typed.
std::int32_t WindowNumber(const std::string& utf8) {
  const std::optional<std::u16string> text = scrape::DecodeUtf8(utf8);
  std::string cp1251;
  if (!text || scrape::cp1251::TryEncode(*text, cp1251)) {
    throw EUsage("'" + utf8 + "' is not a valid integer value.");
  }
  return scrape::StrToInt(cp1251);
}

std::int32_t AtLeast(const std::string& utf8, std::int32_t least, const char* option) {
  const std::int32_t value = WindowNumber(utf8);
  if (value < least) {
    throw EUsage(std::string(kCommand) + ": " + option + " must be " + std::to_string(least) + " or more");
  }
  return value;
}

// The arguments that shape the output, as the journal keeps them. The proxy
// is not one of them: the same pages come whichever way they take.
std::vector<scrape::JournalArgument> Shape(const scrape::LongRunPlan& plan, const Arguments& a,
                                           const pictures::Shard& shard) {
  std::vector<scrape::JournalArgument> shape;
  for (const std::string& q : plan.queries) shape.push_back({"--query", q});
  shape.push_back({"--from", std::to_string(plan.first)});
  shape.push_back({"--to", std::to_string(plan.last)});
  shape.push_back({"--format", a.format});
  shape.push_back({"--lf", a.lf ? "yes" : "no"});
  shape.push_back({"--unique", a.unique ? "yes" : "no"});
  shape.push_back({"--stop-after-empty", std::to_string(plan.stop_after_empty)});
  shape.push_back({"--host", plan.search_host});
  // Only when given, so that journals begun without it still match.
  if (plan.stop_at_known > 0) shape.push_back({"--stop-at-known", std::to_string(plan.stop_at_known)});
  // A journal goes on with its own output only, not with another file that
  // happens to be as long.
  shape.push_back({"--output", scrape::Cp1251Path(scrape::AbsolutePath(*a.output))});
  // Only when given, as --stop-at-known.
  if (plan.stop_on_block) shape.push_back({"--stop-on-block", "yes"});
  // Only when given, as --stop-at-known.
  if (a.shard) shape.push_back({"--shard", std::to_string(shard.index) + "/" + std::to_string(shard.count)});
  return shape;
}

scrape::LongRunPlan Plan(const Arguments& a) {
  if (a.queries.empty()) throw EUsage(std::string(kCommand) + ": --query or --queries is required", true);
  if (!a.from) throw EUsage(std::string(kCommand) + ": --from is required", true);
  if (!a.to) throw EUsage(std::string(kCommand) + ": --to is required", true);
  if (a.host && !scrape::IsValidSearchHost(*a.host)) {
    throw EUsage(std::string(kCommand) +
                 ": --host needs [http://|https://]HOST[:PORT] with a port from 1 to 65535, not '" + *a.host + "'");
  }
  if (a.format != "lines" && a.format != "jsonl") {
    throw EUsage(std::string(kCommand) + ": --format is 'lines' or 'jsonl', not '" + a.format + "'");
  }
  if (a.journal && !a.output) throw EUsage(std::string(kCommand) + ": --journal needs --output");
  if (a.stop_at_known && !a.archive) throw EUsage(std::string(kCommand) + ": --stop-at-known needs --archive");
  if (a.archive && !a.stop_at_known) throw EUsage(std::string(kCommand) + ": --archive needs --stop-at-known");
  if (a.archive && a.archive->empty()) throw EUsage(std::string(kCommand) + ": --archive needs a file name, not ''");
  if (a.shard_count && !a.shard) throw EUsage(std::string(kCommand) + ": --shard-count needs --shard");
  if (a.keep_odd_pages && a.keep_odd_pages->empty()) {
    throw EUsage(std::string(kCommand) + ": --keep-odd-pages needs a folder, not ''");
  }

  scrape::LongRunPlan plan;
  // The window's order: first page, last page, then the pause.
  plan.first = WindowNumber(*a.from);
  plan.last = WindowNumber(*a.to);
  plan.delay = std::chrono::milliseconds(std::max(0, WindowNumber(a.delay)));
  plan.jitter = std::chrono::milliseconds(AtLeast(a.jitter, 0, "--jitter"));
  plan.retries = AtLeast(a.retries, 0, "--retries");
  if (a.stop_after_empty) plan.stop_after_empty = AtLeast(*a.stop_after_empty, 1, "--stop-after-empty");
  if (a.stop_at_known) plan.stop_at_known = AtLeast(*a.stop_at_known, 1, "--stop-at-known");
  if (a.timeout) plan.fetch.timeout = SecondsValue(*a.timeout, kCommand, "--timeout");
  if (a.max_time) {
    plan.fetch.page_deadline = SecondsValue(*a.max_time, kCommand, "--max-time");
  } else if (plan.fetch.timeout) {
    plan.fetch.page_deadline = *plan.fetch.timeout * kPageDeadlinePerTimeout;
  }
  if (a.host) plan.search_host = *a.host;
  plan.fetch.tls = std::make_shared<scrape::TlsContext>(a.ca_certificate.value_or(""));
  plan.fetch.proxy = scrape::ProxyRule::Make(ProxyUrl(a.proxy, a.proxy_file, kCommand), a.no_proxy);
  plan.unique = a.unique;
  plan.stop_on_block = a.stop_on_block;
  plan.queries = LoadQueries(a.queries);
  return plan;
}

// Whole queries, each shard its own: the others' are not asked at all.
std::vector<std::string> ShardQueries(const std::vector<std::string>& queries, const pictures::Shard& shard) {
  std::vector<std::string> mine;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (pictures::QueryInShard(i, shard)) mine.push_back(queries[i]);
  }
  return mine;
}

// A journal's output must be a file that can be cut back and synced; said
// before any file is made.
void CheckJournalOutput(const std::string& output) {
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw EUsage(std::string(kCommand) + ": --journal needs --output to be a regular file, and " + output +
                 " is not one");
  }
}

[[noreturn]] void InUse(const Arguments& a) {
  throw EUsage(std::string(kCommand) + ": " + *a.output + (a.journal ? " and " + *a.journal + " are" : " is") +
               " in use by another run");
}

// Whether the archive holds a link, in the form the download archived it.
bool InArchive(pictures::Ledger& archive, std::string_view value) {
  return archive.Has(pictures::LinkForm("http://" + std::string(value)));
}

void DryRun(const scrape::LongRunPlan& plan, std::optional<scrape::RunPosition> position) {
  LineWriter out(STDOUT_FILENO, true);
  for (; position; position = scrape::After(plan, position->next, 0)) {
    out.Line(scrape::PageUrl(plan, position->next));
  }
  out.Flush();
}

// The journal, locked before it is read, so that a second run on it is
// told so before it looks at anything.
std::unique_ptr<scrape::RunJournal> LockJournal(const Arguments& a) {
  if (!a.journal || a.dry_run) return nullptr;
  auto journal = std::make_unique<scrape::RunJournal>(*a.journal, scrape::Cp1251Path(*a.journal));
  if (!journal->Locked()) InUse(a);
  return journal;
}

// The archive that --stop-at-known looks links up in, wired into the plan.
// Lookups only read: a missing file is refused, never made.
std::unique_ptr<pictures::Ledger> OpenLookups(const Arguments& a, scrape::LongRunPlan& plan) {
  if (!a.archive) return nullptr;
  auto archive = std::make_unique<pictures::Ledger>(*a.archive, pictures::Ledger::Mode::kLookUp);
  pictures::Ledger* lookups = archive.get();
  plan.known = [lookups](std::string_view value) { return InArchive(*lookups, value); };
  // The pause must not keep a read of the archive open: a download writing
  // it could not checkpoint its log meanwhile.
  plan.known_done = [lookups] { lookups->EndRead(); };
  return archive;
}

// Where the lines go: standard output, or --output (locked, and with a
// journal cut back to its last record, so that a page written after it is
// fetched again).
struct Output {
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<PageOutput> pages;
};

Output OpenOutput(const Arguments& a, const scrape::LongRunPlan& plan, scrape::RunJournal* journal,
                  const std::vector<scrape::JournalArgument>& shape, Resume& resume) {
  const bool jsonl = a.format == "jsonl";
  Output out;
  if (!a.output) {
    out.pages = std::make_unique<PageOutput>(plan.queries, jsonl, a.lf);
    return out;
  }
  const std::string path = scrape::AbsolutePath(*a.output);
  out.file = std::make_unique<OutputFile>(path, scrape::Cp1251Path(path));
  if (!out.file->Locked()) InUse(a);
  if (journal != nullptr) journal->Begin(shape, resume.journal);
  out.pages = std::make_unique<PageOutput>(plan.queries, jsonl, a.lf, *out.file, resume.output_end, journal,
                                           journal != nullptr ? &resume.output_hash : nullptr, a.unique);
  return out;
}

}  // namespace

int ScrapeCommand(int argc, char** argv) {
  const Arguments a = Read(argc, argv);
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  scrape::LongRunPlan plan = Plan(a);
  const pictures::Shard shard =
      a.shard ? ReadShard(*a.shard, a.shard_count, kCommand, [](const char* name) { return std::getenv(name); })
              : pictures::Shard{};
  plan.queries = ShardQueries(plan.queries, shard);
  if (a.journal) CheckJournalOutput(*a.output);

  const std::unique_ptr<scrape::RunJournal> journal = LockJournal(a);
  Resume resume;
  resume.start = scrape::StartOf(plan);
  std::vector<scrape::JournalArgument> shape;
  if (a.journal) {
    shape = Shape(plan, a, shard);
    LoadResume(plan, shape, *a.journal, *a.output, resume);
  }
  if (a.dry_run) {
    DryRun(plan, resume.start);
    return 0;
  }
  if (resume.journal.begun && !resume.start) {
    std::fprintf(stderr, "parser-cli: the run in %s is already complete\n", a.journal->c_str());
    QueryTally tally(plan.queries.size());
    for (const scrape::JournalPage& page : resume.journal.pages) tally.Add(page.query, RecordedVerdict(page).verdict, 0);
    return RunStatus(tally, 0, resume.short_pages);
  }
  // Both are opened only now, so that refused arguments leave an existing
  // output file alone; the archive before the output, so that one it
  // cannot use does too.
  const std::unique_ptr<pictures::Ledger> archive = OpenLookups(a, plan);
  const Output output = OpenOutput(a, plan, journal.get(), shape, resume);

  ConsoleRun console(plan, *output.pages, isatty(STDERR_FILENO) != 0, a.quiet, resume.short_pages);
  console.Resumed(resume.journal.pages, resume.start ? resume.start->turned_away : 0);
  if (a.keep_odd_pages) console.KeepOddPagesIn(*a.keep_odd_pages);
  interrupts::Install();
  if (a.robots && resume.start) {
    std::string why;
    plan.robots = scrape::ReadSearchRobots(plan, why);
    if (!why.empty()) {
      std::fprintf(stderr, "parser-cli: robots.txt could not be read (%s), and then nothing is allowed\n",
                   scrape::ConsoleText(why).c_str());
    }
  }
  try {
    if (resume.start) scrape::LongRun(plan, *resume.start, resume.written, console);
    output.pages->Finish();
  } catch (...) {
    // A failure after a page that turned the run away or found the layout
    // changed: that page's status wins, and the failure is still told.
    return console.Finished(ReportFailure(kCommand));
  }
  return console.Finished();
}

}  // namespace cli
