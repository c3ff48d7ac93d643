#pragma once
// SIGINT, SIGTERM and SIGHUP during a download: the handler only notes the
// signal on a pipe, which the session polls as its cancel descriptor, so
// the run removes its temporary files and commits its record before it
// ends with 128 + the signal's number.

namespace cli::stop_signal {

// Installs the handlers (once per process). Raises EDownloadFailed when the
// pipe cannot be made.
void Install();
// The descriptor that becomes readable when a signal came, and stays so.
int Fd();
// The first signal that came, or 0.
int Requested();

}  // namespace cli::stop_signal
