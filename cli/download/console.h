#pragma once
// What a download prints on standard error: its messages, each with the
// program's name, and the progress line. A stop signal is never held up by
// a stalled reader: a write waits for the stream or the signal, and once a
// signal came, what cannot be written at once is dropped.

#include <string>
#include <string_view>

#include "pictures/session/download_session.h"
#include "progress_line.h"

namespace cli {

// Writes all of `bytes` to `fd` unless a stop signal comes first; false
// then. Raises EWriteError (EBrokenPipe when the reader has gone).
bool WriteUnlessStopped(int fd, std::string_view bytes);

class DownloadConsole : public pictures::SessionOutput {
public:
  // `quiet` drops the progress line and the summary, not the failures.
  explicit DownloadConsole(bool quiet);

  void Say(const std::string& line) override;
  void Progress(const pictures::SessionCounts& counts, long long links, bool input_ended,
                std::uint64_t bytes) override;
  // The summary line, unless quiet.
  void End(const std::string& summary);

private:
  bool quiet_;
  ProgressLine progress_;
};

}  // namespace cli
