#pragma once
// The parse run's window on a console: the boxes are the command's
// arguments, the list is the output, the notice goes to standard error.

#include <chrono>
#include <string>

#include "output.h"
#include "scrape/parse_run.h"

namespace cli {

struct Boxes {
  std::string query;  // Windows-1251
  std::string first;
  std::string last;
  std::string delay;
};

class ConsoleWindow final : public scrape::RunWindow {
public:
  // `progress`: show a progress line on standard error, updated per page,
  // counting up to `pages`.
  ConsoleWindow(Boxes boxes, LineWriter& out, long long pages, bool progress, bool quiet);
  ~ConsoleWindow() override;

  std::string ReadBox(scrape::Box box) override;
  void AppendLine(std::string_view line) override { out_.Line(line); }
  // The end of a page: its lines are written out.
  void ProcessMessages() override;
  void ShowNotice(const std::string& text) override;

  // Ends the progress line so that a message can follow on its own line.
  void EndProgress();

private:
  Boxes boxes_;
  LineWriter& out_;
  bool progress_;
  bool quiet_;
  bool progress_shown_ = false;
  long long pages_done_ = 0;
  long long pages_total_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace cli
