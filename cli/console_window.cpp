#include "console_window.h"

#include <cstdio>

#include "utf8.h"

namespace cli {

ConsoleWindow::ConsoleWindow(Boxes boxes, LineWriter& out, long long pages, bool progress, bool quiet)
    : boxes_(std::move(boxes)), out_(out), progress_(progress && !quiet), quiet_(quiet),
      pages_total_(pages), started_(std::chrono::steady_clock::now()) {}

ConsoleWindow::~ConsoleWindow() { EndProgress(); }

std::string ConsoleWindow::ReadBox(scrape::Box box) {
  switch (box) {
    case scrape::Box::Query: return boxes_.query;
    case scrape::Box::FirstPage: return boxes_.first;
    case scrape::Box::LastPage: return boxes_.last;
    case scrape::Box::Delay: return boxes_.delay;
  }
  return {};
}

void ConsoleWindow::ProcessMessages() {
  out_.Flush();
  ++pages_done_;
  if (!progress_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::fprintf(stderr, "\rpage %lld of %lld, %lld links, %.1f s", pages_done_, pages_total_,
               out_.Count(), elapsed);
  std::fflush(stderr);
  progress_shown_ = true;
}

void ConsoleWindow::ShowNotice(const std::string& text) {
  out_.Flush();
  EndProgress();
  if (!quiet_) std::fprintf(stderr, "%s\n", Cp1251ToUtf8(text).c_str());
}

void ConsoleWindow::EndProgress() {
  if (!progress_shown_) return;
  std::fputc('\n', stderr);
  progress_shown_ = false;
}

}  // namespace cli
