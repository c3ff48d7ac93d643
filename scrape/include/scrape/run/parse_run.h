#pragma once
// The parse run behind "Парсить", written against a small window interface
// so the Qt window, the CLI and the tests drive the same code.

#include <memory>
#include <string>
#include <string_view>

#include "scrape/constants.h"
#include "scrape/http/dialer.h"
#include "scrape/http/tls.h"

namespace scrape {

enum class Box { Query, FirstPage, LastPage, Delay };  // Edit1 .. Edit4

class RunWindow {
public:
  virtual ~RunWindow() = default;
  // The whole current text of a box, in Windows-1251.
  virtual std::string ReadBox(Box box) = 0;
  // Appends one result line to the list (the line may hold line breaks).
  virtual void AppendLine(std::string_view line) = 0;
  // Handles every waiting message once and returns without waiting.
  virtual void ProcessMessages() = 0;
  // Shows the end notice and returns when it is dismissed.
  virtual void ShowNotice(const std::string& text) = 0;
};

struct RunSettings {
  // "[http://|https://]HOST[:PORT]"; without a scheme, http.
  std::string search_host = kSearchHost;
  Dialer* dialer = &SystemDialer();
  // Shared by every page, so that https sessions are resumed.
  std::shared_ptr<TlsContext> tls = std::make_shared<TlsContext>();
};

// "Парсинг окончен" in Windows-1251.
inline constexpr char kRunDoneNotice[] =
    "\xCF\xE0\xF0\xF1\xE8\xED\xE3 \xEE\xEA\xEE\xED\xF7\xE5\xED";

// URL of the page being requested and text of the page last fetched; they
// live until program end.
extern std::string SearchUrl;
extern std::string PageText;

// Runs the parse over the range in the window's boxes. Errors are not caught
// here: they leave the run where they happen.
void ParseRun(RunWindow& window, const RunSettings& settings = {});

// Empties SearchUrl and PageText (program end).
void ReleaseRunState();

}  // namespace scrape
