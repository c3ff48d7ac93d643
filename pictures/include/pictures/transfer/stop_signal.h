#pragma once
// SIGINT, SIGTERM and SIGHUP during a download: the handler only notes the
// signal on a pipe, which the transfer loop waits on beside its sockets, so
// the run removes its temporary files and commits the archive before it
// ends with 128 + the signal's number.

namespace pictures::stop_signal {

// Installs the handlers (once per process). Raises EDownloadFailed when the
// pipe cannot be made.
void Install();
// The descriptor that becomes readable when a signal came.
int Fd();
// The signal that came, or 0; reads the pipe.
int Take();
// The first signal that came, or 0, without taking it: cheap, and safe on
// any thread (a wait elsewhere, such as for the archive's lock, asks it).
int Requested();

}  // namespace pictures::stop_signal
