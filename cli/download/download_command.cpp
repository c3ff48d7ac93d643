#include "download_command.h"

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

#include "cli_errors.h"
#include "console.h"
#include "options.h"
#include "proxy_file.h"
#include "output.h"
#include "pictures/session/download_session.h"
#include "pictures/transfer/download_limits.h"
#include "scrape/constants.h"
#include "shard_option.h"
#include "stop_signal.h"
#include "usage.h"

namespace cli {
namespace {

constexpr char kCommand[] = "parser-cli download";
constexpr int kExitSomeNotSaved = 1;

struct Arguments {
  std::vector<std::string> inputs;
  std::optional<std::string> dir, record, timeout, max_time, max_size, proxy, proxy_file, no_proxy, ca_certificate;
  std::optional<std::string> referer, user_agent;
  std::optional<std::string> shard, shard_count, output_format, shard_size, output_prefix, write_metadata;
  std::string jobs = "4", per_host = "2", delay = "0", retries = "0";
  bool dry_run = false, quiet = false, help = false, append = false, ignore_robots = false, ignore_opt_out = false;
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
                  {"--archive", true, text(a.record)},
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
                  {"--user-agent", true, text(a.user_agent)},
                  {"--ignore-robots", false, flag(a.ignore_robots)},
                  {"--ignore-opt-out", false, flag(a.ignore_opt_out)},
                  {"--shard", true, text(a.shard)},
                  {"--shard-count", true, text(a.shard_count)},
                  {"--output-format", true, text(a.output_format)},
                  {"--shard-size", true, text(a.shard_size)},
                  {"--output-prefix", true, text(a.output_prefix)},
                  {"--write-metadata", true, text(a.write_metadata)},
                  {"--append", false, flag(a.append)},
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
  // Our own name, with where a site owner reads what the program does; the
  // result pages keep theirs.
  o.user_agent = HeaderText(a.user_agent.value_or("parser/" PARSER_VERSION " (+" PARSER_README_URL ")"),
                            "--user-agent");
  o.robots = !a.ignore_robots;
  o.ignore_opt_out = a.ignore_opt_out;
  o.hash_content = a.record.has_value();
  return o;
}

// Shard I of N writes "pictures-I", I with as many digits as N - 1, so that
// the shards' tars can share one folder and list in order.
std::string DefaultPrefix(const pictures::Shard& shard) {
  if (shard.count <= 1) return "pictures";
  const std::size_t width = std::to_string(shard.count - 1).size();
  const std::string index = std::to_string(shard.index);
  return "pictures-" + std::string(width - index.size(), '0') + index;
}

// Where whole pictures go: files of their own (the default), or WebDataset
// tars of `per_tar` pictures named PREFIX-000000.tar and on.
std::optional<pictures::WebDatasetOutput> OutputOf(const Arguments& a, const pictures::Shard& shard) {
  const std::string format = a.output_format.value_or("files");
  if (format != "files" && format != "webdataset") {
    throw EUsage(std::string(kCommand) + ": --output-format is 'files' or 'webdataset', not '" + format + "'");
  }
  if (format == "files") {
    if (a.shard_size) throw EUsage(std::string(kCommand) + ": --shard-size needs --output-format webdataset");
    if (a.output_prefix) throw EUsage(std::string(kCommand) + ": --output-prefix needs --output-format webdataset");
    if (a.append) throw EUsage(std::string(kCommand) + ": --append needs --output-format webdataset");
    return std::nullopt;
  }
  pictures::WebDatasetOutput out;
  if (a.shard_size) out.per_tar = static_cast<std::size_t>(Integer(*a.shard_size, 1, 10000000, "--shard-size"));
  out.prefix = a.output_prefix.value_or(DefaultPrefix(shard));
  out.append = a.append;
  if (out.prefix.empty() || out.prefix.find('/') != std::string::npos || out.prefix == "." || out.prefix == "..") {
    throw EUsage(std::string(kCommand) + ": --output-prefix must be a name without '/', not '" + out.prefix + "'");
  }
  return out;
}

// The dry run's lines on standard output; a stalled reader does not hold
// up a stop signal.
int DryRun(pictures::DownloadSession& session) {
  bool stopped = false;
  LineWriter out(
      [&stopped](std::string_view bytes) {
        if (!stopped && !WriteUnlessStopped(STDOUT_FILENO, bytes)) stopped = true;
      },
      true);
  const pictures::SessionEnd end = session.DryRun([&out](std::string_view line) { out.Line(line); });
  if (end != pictures::SessionEnd::kStopped) out.Flush();
  if (end == pictures::SessionEnd::kStopped || stopped) return 128 + stop_signal::Requested();
  return 0;
}

}  // namespace

int DownloadCommand(int argc, char** argv) {
  const Arguments a = Read(argc, argv);
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!a.dir) throw EUsage(std::string(kCommand) + ": --dir is required", true);
  if (a.record && a.record->empty()) throw EUsage(std::string(kCommand) + ": --archive needs a file name, not ''");
  if (a.shard_count && !a.shard) throw EUsage(std::string(kCommand) + ": --shard-count needs --shard");
  pictures::SessionSettings settings;
  settings.transfer = Options(a);
  settings.inputs = a.inputs.empty() ? std::vector<std::string>{"-"} : a.inputs;
  settings.shard = a.shard ? ReadShard(*a.shard, a.shard_count, kCommand,
                                       [](const char* name) { return std::getenv(name); })
                           : pictures::Shard{};
  settings.webdataset = OutputOf(a, settings.shard);
  settings.dir = *a.dir;
  settings.record = a.record;
  settings.metadata = a.write_metadata;

  stop_signal::Install();
  DownloadConsole console(a.quiet || a.dry_run);
  pictures::DownloadSession session(std::move(settings), console, stop_signal::Fd());
  pictures::SessionEnd end{};
  try {
    if (a.dry_run) return DryRun(session);
    end = session.Run();
  } catch (const pictures::EMarkedDone& e) {
    throw EUsage(std::string(kCommand) + ": " + e.what());
  } catch (...) {
    // What was done is told before the failure that ended it.
    if (session.Started()) console.End(session.Summary());
    throw;
  }
  switch (end) {
    case pictures::SessionEnd::kAlreadyDone:
      if (!a.quiet) console.Say(session.MarkPath() + " says this shard is done; nothing to do");
      return 0;
    case pictures::SessionEnd::kStopped:
      console.End(session.Summary());
      return 128 + stop_signal::Requested();
    case pictures::SessionEnd::kAllSaved:
      console.End(session.Summary());
      return 0;
    case pictures::SessionEnd::kSomeNotSaved:
      console.End(session.Summary());
      return kExitSomeNotSaved;
  }
  return kExitSomeNotSaved;
}

}  // namespace cli
