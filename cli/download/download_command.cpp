#include "download_command.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures/archive/archive.h"
#include "cli_errors.h"
#include "pictures/folder/download_dir.h"
#include "download_report.h"
#include "pictures/links/link_input.h"
#include "options.h"
#include "picture_records.h"
#include "proxy_file.h"
#include "shard_option.h"
#include "pictures/webdataset/webdataset_writer.h"
#include "output.h"
#include "pictures/folder/picture_name.h"
#include "pictures/content/picture_type.h"
#include "scrape/constants.h"
#include "pictures/transfer/download_limits.h"
#include "pictures/transfer/seen_links.h"
#include "pictures/transfer/stop_signal.h"
#include "pictures/transfer/transfer_engine.h"
#include "usage.h"

namespace cli {
namespace {

constexpr char kCommand[] = "parser-cli download";
constexpr int kExitSomeNotSaved = 1;

struct Arguments {
  std::vector<std::string> inputs;
  std::optional<std::string> dir, archive, timeout, max_time, max_size, proxy, proxy_file, no_proxy, ca_certificate;
  std::optional<std::string> referer;
  std::optional<std::string> shard, shard_count, output_format, shard_size, output_prefix, write_metadata;
  std::string jobs = "4", per_host = "2", delay = "0", retries = "0";
  bool dry_run = false, quiet = false, help = false;
};

Arguments Read(int argc, char** argv) {
  Arguments a;
  const auto text = [](std::optional<std::string>& into) { return [&into](const std::string& v) { into = v; }; };
  const auto plain = [](std::string& into) { return [&into](const std::string& v) { into = v; }; };
  const auto flag = [](bool& into) { return [&into](const std::string&) { into = true; }; };
  ReadOptions(argc, argv, kCommand,
              {
                  {"--input", true, [&](const std::string& v) { a.inputs.push_back(v); }},
                  {"--dir", true, text(a.dir)},
                  {"--archive", true, text(a.archive)},
                  {"--jobs", true, plain(a.jobs)},
                  {"--per-host", true, plain(a.per_host)},
                  {"--delay", true, plain(a.delay)},
                  {"--retries", true, plain(a.retries)},
                  {"--timeout", true, text(a.timeout)},
                  {"--max-time", true, text(a.max_time)},
                  {"--max-size", true, text(a.max_size)},
                  {"--proxy", true, text(a.proxy)},
                  {"--proxy-file", true, text(a.proxy_file)},
                  {"--no-proxy", true, text(a.no_proxy)},
                  {"--ca-certificate", true, text(a.ca_certificate)},
                  {"--referer", true, text(a.referer)},
                  {"--shard", true, text(a.shard)},
                  {"--shard-count", true, text(a.shard_count)},
                  {"--output-format", true, text(a.output_format)},
                  {"--shard-size", true, text(a.shard_size)},
                  {"--output-prefix", true, text(a.output_prefix)},
                  {"--write-metadata", true, text(a.write_metadata)},
                  {"--dry-run", false, flag(a.dry_run)},
                  {"--quiet", false, flag(a.quiet)},
                  {"--help", false, flag(a.help)},
              });
  return a;
}

long long Integer(const std::string& text, long long least, long long most, const char* option) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    throw EUsage(std::string(kCommand) + ": " + option + " needs a whole number from " + std::to_string(least) +
                 " to " + std::to_string(most) + ", not '" + text + "'");
  }
  return value;
}

// Bytes, with an optional K, M or G for KiB, MiB or GiB (as curl's
// --max-filesize).
std::uint64_t Bytes(const std::string& text) {
  std::string digits = text;
  long long unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': case 'K': unit = 1LL << 10; break;
      case 'm': case 'M': unit = 1LL << 20; break;
      case 'g': case 'G': unit = 1LL << 30; break;
      default: break;
    }
    if (unit != 1) digits.pop_back();
  }
  constexpr long long kMost = 1LL << 50;
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
      value > kMost / unit) {
    throw EUsage(std::string(kCommand) + ": --max-size needs a number of bytes above 0 (K, M, G allowed), not '" +
                 text + "'");
  }
  return static_cast<std::uint64_t>(value * unit);
}

// A value sent in a request header: a control byte (CR, LF above all) would
// end the header and start another.
std::string HeaderText(const std::string& text, const char* option) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw EUsage(std::string(kCommand) + ": " + option + " must not hold control characters");
    }
  }
  return text;
}

// Checked once here, so that a mistyped path is not taken for a server's
// certificate problem at every link.
std::string ReadableFile(const std::string& path, const char* option) {
  struct stat st {};
  int error = 0;
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) {
    throw EUsage(std::string(kCommand) + ": " + option + " " + path + ": " + std::strerror(error));
  }
  return path;
}

pictures::DownloadOptions Options(const Arguments& a) {
  pictures::DownloadOptions o;
  o.jobs = static_cast<int>(Integer(a.jobs, 1, pictures::kMaxJobs, "--jobs"));
  o.per_host = static_cast<int>(Integer(a.per_host, 1, pictures::kMaxJobs, "--per-host"));
  o.delay = std::chrono::milliseconds(Integer(a.delay, 0, 86400000, "--delay"));
  o.retries = static_cast<int>(Integer(a.retries, 0, 1000, "--retries"));
  if (a.timeout) o.timeout = SecondsValue(*a.timeout, kCommand, "--timeout");
  if (a.max_time) o.max_time = SecondsValue(*a.max_time, kCommand, "--max-time");
  if (a.max_size) o.max_size = Bytes(*a.max_size);
  o.proxy = scrape::ProxyRule::Make(ProxyUrl(a.proxy, a.proxy_file, kCommand), a.no_proxy);
  if (a.ca_certificate) o.ca_certificate = ReadableFile(*a.ca_certificate, "--ca-certificate");
  o.referer = HeaderText(a.referer ? *a.referer : scrape::kHomeUrl, "--referer");
  o.user_agent = HeaderText(scrape::kUserAgent, "the user agent");
  o.hash_content = a.archive.has_value();
  return o;
}

// Where whole pictures go: files of their own (the default), or WebDataset
// tars of `per_tar` pictures named PREFIX-000000.tar and on.
struct Output {
  bool webdataset = false;
  std::size_t per_tar = 10000;
  std::string prefix;
};

// Shard I of N writes "pictures-I", I with as many digits as N - 1, so that
// the shards' tars can share one folder and list in order.
std::string DefaultPrefix(const pictures::Shard& shard) {
  if (shard.count <= 1) return "pictures";
  const std::size_t width = std::to_string(shard.count - 1).size();
  const std::string index = std::to_string(shard.index);
  return "pictures-" + std::string(width - index.size(), '0') + index;
}

Output OutputOf(const Arguments& a, const pictures::Shard& shard) {
  const std::string format = a.output_format.value_or("files");
  if (format != "files" && format != "webdataset") {
    throw EUsage(std::string(kCommand) + ": --output-format is 'files' or 'webdataset', not '" + format + "'");
  }
  Output out;
  if (format == "files") {
    if (a.shard_size) throw EUsage(std::string(kCommand) + ": --shard-size needs --output-format webdataset");
    if (a.output_prefix) throw EUsage(std::string(kCommand) + ": --output-prefix needs --output-format webdataset");
    return out;
  }
  if (a.write_metadata) {
    throw EUsage(std::string(kCommand) + ": --write-metadata is for the files mode; WebDataset tars hold the records");
  }
  out.webdataset = true;
  if (a.shard_size) out.per_tar = static_cast<std::size_t>(Integer(*a.shard_size, 1, 10000000, "--shard-size"));
  out.prefix = a.output_prefix.value_or(DefaultPrefix(shard));
  if (out.prefix.empty() || out.prefix.find('/') != std::string::npos || out.prefix == "." || out.prefix == "..") {
    throw EUsage(std::string(kCommand) + ": --output-prefix must be a name without '/', not '" + out.prefix + "'");
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Waits for the input or a stop signal; the signal's number, or 0 when the
// input is readable.
int WaitForInput(const pictures::LinkInput& input) {
  pollfd fds[2] = {{pictures::stop_signal::Fd(), POLLIN, 0}, {input.Fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw pictures::EDownloadFailed(std::string("cannot wait for the input: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) {
      if (const int signal = pictures::stop_signal::Take()) return signal;
    }
    if (fds[1].revents != 0) return 0;
  }
}

// Each link that would be fetched, and the name it would get: the
// extension is the one the URL suggests, "*" when it suggests none (the
// format that arrives decides). Returns the number of the stop signal
// that ended it, or 0.
int DryRun(pictures::LinkInput& input, const pictures::DownloadDir& dir, pictures::Archive* archive) {
  LineWriter out(STDOUT_FILENO, true);
  pictures::SeenLinks seen;
  while (!input.Done()) {
    if (const int signal = WaitForInput(input)) {
      out.Flush();
      return signal;
    }
    std::deque<pictures::Link> links;
    std::vector<std::string> warnings;
    input.ReadSome(links, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "%s: %s\n", kCommand, w.c_str());
    for (const pictures::Link& link : links) {
      const std::string base = pictures::NameBase(link.url);
      if (!seen.Insert(link.url) || (archive != nullptr && archive->Has(link.url)) ||
          !dir.Existing(base).empty()) {
        continue;
      }
      const auto ext = pictures::ExtensionOfName(pictures::LastSegment(link.url));
      out.Line(link.url + "\t" + dir.Path() + "/" + pictures::PictureName(base, ext ? *ext : "*"));
    }
  }
  out.Flush();
  return 0;
}

// The dry run changes nothing: the archive, when there is one, is only
// looked in, and the folder only read.
int DryRunCommand(const Arguments& a, pictures::LinkInput& input) {
  std::unique_ptr<pictures::Archive> archive;
  if (a.archive && Exists(*a.archive)) {
    archive = std::make_unique<pictures::Archive>(*a.archive, pictures::Archive::Mode::kLookUp);
  }
  const int signal = DryRun(input, pictures::DownloadDir(*a.dir, pictures::DownloadDir::Mode::kLookOnly), archive.get());
  return signal != 0 ? 128 + signal : 0;
}

// A cluster runs a task again when it fails or is preempted: a shard whose
// summary is written is done, and costs nothing the second time.
bool ShardDone(const Arguments& a, const Output& output) {
  if (!output.webdataset || !pictures::WebDatasetWriter::Done(*a.dir, output.prefix)) return false;
  if (!a.quiet) {
    std::fprintf(stderr, "%s: %s/%s says this shard is done; nothing to do\n", kCommand, a.dir->c_str(),
                 pictures::WebDatasetWriter::SummaryName(output.prefix).c_str());
  }
  return true;
}

}  // namespace


int DownloadCommand(int argc, char** argv) {
  const Arguments a = Read(argc, argv);
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!a.dir) throw EUsage(std::string(kCommand) + ": --dir is required", true);
  if (a.archive && a.archive->empty()) throw EUsage(std::string(kCommand) + ": --archive needs a file name, not ''");
  const pictures::DownloadOptions options = Options(a);
  const std::vector<std::string> inputs = a.inputs.empty() ? std::vector<std::string>{"-"} : a.inputs;

  pictures::stop_signal::Install();
  if (a.shard_count && !a.shard) throw EUsage(std::string(kCommand) + ": --shard-count needs --shard");
  const pictures::Shard shard =
      a.shard ? ReadShard(*a.shard, a.shard_count, kCommand, [](const char* name) { return std::getenv(name); })
              : pictures::Shard{};
  const Output output = OutputOf(a, shard);
  pictures::LinkInput input(inputs, shard);
  if (a.dry_run) return DryRunCommand(a, input);
  if (ShardDone(a, output)) return 0;
  // Declared before the archive, whose last commit may still sync it.
  std::optional<pictures::DownloadDir> dir;
  std::unique_ptr<pictures::Archive> archive;
  // The archive is opened before the folder is made, so that an archive it
  // cannot use leaves no new folder behind.
  if (a.archive) {
    pictures::Archive::Hooks hooks;
    hooks.stop = [] { return pictures::stop_signal::Requested() != 0; };
    hooks.before_commit = [&dir] { dir->SyncEntries(); };
    try {
      archive = std::make_unique<pictures::Archive>(*a.archive, pictures::Archive::Mode::kWrite, std::move(hooks));
    } catch (const pictures::EArchiveError&) {
      if (pictures::stop_signal::Requested() == 0) throw;
      return 128 + pictures::stop_signal::Requested();
    }
  }
  dir.emplace(*a.dir, pictures::DownloadDir::Mode::kWrite);
  DownloadReport report(*dir, archive.get(), a.quiet);
  std::optional<pictures::WebDatasetWriter> tars;
  if (output.webdataset) {
    tars.emplace(dir->Path(), output.prefix, output.per_tar);
    report.HeldElsewhere([&tars](const pictures::Link& link) {
      return tars->Has(pictures::SampleKey(pictures::NameBase(link.url)));
    });
  }
  PictureRecords records(report, *dir, a.write_metadata);
  int signal = 0;
  try {
    {
      pictures::TransferEngine engine(options, *dir, records, tars ? &*tars : nullptr);
      signal = engine.Run(input);
    }
    if (archive) archive->Commit();
    records.Sync();
    // Last, once everything it counts is durable: the mark of a done shard.
    if (tars && signal == 0) tars->WriteSummary(records.SummaryJson(shard, tars->TarCount()));
  } catch (const pictures::EArchiveError& e) {
    // A stop ends a wait for another process's lock on the archive: the
    // run ends as stopped, and the next one finds the pictures of the rows
    // not written in the folder and asks the other links again.
    if (pictures::stop_signal::Requested() == 0) {
      report.End();
      throw;
    }
    report.Notice(e.what());
    signal = pictures::stop_signal::Requested();
  } catch (...) {
    // What was done is told before the failure that ended it.
    report.End();
    throw;
  }
  report.End();
  if (signal != 0) return 128 + signal;
  return report.AllSaved() ? 0 : kExitSomeNotSaved;
}

}  // namespace cli
