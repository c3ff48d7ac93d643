#include "scrape_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console_window.h"
#include "output.h"
#include "scrape/cp1251.h"
#include "scrape/errors.h"
#include "scrape/list_file.h"
#include "scrape/parse_run.h"
#include "scrape/str_to_int.h"
#include "usage.h"
#include "utf8.h"

namespace cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutput = 3;

struct Options {
  std::optional<std::string> query, from, to, output, host;
  std::string delay = "0";
  bool lf = false;
  bool quiet = false;
};

int UsageError(const char* what, const char* arg) {
  std::fprintf(stderr, "parser-cli scrape: %s%s\n%s", what, arg, kUsage);
  return kExitUsage;
}

void PrintError(const std::string& cp1251_message) {
  std::fprintf(stderr, "%s\n", Cp1251ToUtf8(scrape::ReportText(cp1251_message)).c_str());
}

std::string CharacterName(char32_t ch) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
  std::u16string one;
  if (ch >= 0x10000) {
    one += static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10));
    one += static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
  } else {
    one += static_cast<char16_t>(ch);
  }
  return std::string(code) + " \"" + EncodeUtf8(one) + "\"";
}

}  // namespace

int ScrapeCommand(int argc, char** argv) {
  Options o;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--query") {
      ok = value(o.query);
    } else if (arg == "--from") {
      ok = value(o.from);
    } else if (arg == "--to") {
      ok = value(o.to);
    } else if (arg == "--output") {
      ok = value(o.output);
    } else if (arg == "--host") {
      ok = value(o.host);
    } else if (arg == "--delay") {
      std::optional<std::string> delay;
      ok = value(delay);
      if (ok) o.delay = *delay;
    } else if (arg == "--lf") {
      o.lf = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else {
      return UsageError("unknown argument ", argv[i]);
    }
    if (!ok) return UsageError("missing value after ", argv[i]);
  }
  if (!o.query) return UsageError("--query is required", "");
  if (!o.from) return UsageError("--from is required", "");
  if (!o.to) return UsageError("--to is required", "");
  if (o.host && o.host->empty()) return UsageError("--host needs a host name", "");

  const std::optional<std::u16string> query = DecodeUtf8(*o.query);
  if (!query) {
    std::fputs("parser-cli scrape: the query is not valid UTF-8\n", stderr);
    return kExitUsage;
  }
  Boxes boxes;
  if (const auto bad = scrape::cp1251::TryEncode(*query, boxes.query)) {
    std::fprintf(stderr, "parser-cli scrape: the query character %s has no Windows-1251 form\n",
                 CharacterName(*bad).c_str());
    return kExitUsage;
  }
  boxes.first = *o.from;
  boxes.last = *o.to;
  boxes.delay = o.delay;

  // The run converts these again; checking them first keeps a refused value
  // from creating or emptying the output file.
  long long pages = 0;
  try {
    const std::int32_t first = scrape::StrToInt(boxes.first);
    const std::int32_t last = scrape::StrToInt(boxes.last);
    scrape::StrToInt(boxes.delay);
    pages = std::max(0LL, static_cast<long long>(last) - first + 1);
  } catch (const scrape::EConvertError& e) {
    PrintError(e.Message());
    return kExitUsage;
  }

  std::unique_ptr<scrape::ListFile> file;
  std::unique_ptr<LineWriter> out;
  try {
    if (o.output) {
      const std::string path = scrape::AbsolutePath(*o.output);
      const auto utf16 = DecodeUtf8(path);
      file = std::make_unique<scrape::ListFile>(
          path, utf16 ? scrape::cp1251::Encode(*utf16) : path);
      out = std::make_unique<LineWriter>([f = file.get()](std::string_view b) { f->Write(b); }, o.lf);
    } else {
      out = std::make_unique<LineWriter>(STDOUT_FILENO, o.lf);
    }
  } catch (const scrape::Exception& e) {
    PrintError(e.Message());
    return kExitOutput;
  }

  scrape::RunSettings settings;
  if (o.host) settings.search_host = *o.host;
  ConsoleWindow window(boxes, *out, pages, isatty(STDERR_FILENO) != 0, o.quiet);
  try {
    scrape::ParseRun(window, settings);
    out->Flush();
  } catch (const scrape::Exception& e) {
    try {
      out->Flush();
    } catch (const scrape::Exception&) {
      // The first failure is the one to report.
    }
    window.EndProgress();
    PrintError(e.Message());
    return kExitFailure;
  }
  return 0;
}

}  // namespace cli
