#pragma once
// One download, whole: links in; pictures out into a folder or WebDataset
// tars; the one rule of what the record of earlier downloads (--archive)
// keeps; the ban rule; the done mark of a shard; the dry run's plan; the
// records of --write-metadata; the rows of pictures found already saved;
// and the counts of the summary. A program only parses its options, prints
// what the session tells and turns the end into an exit code.
//
// The session sets no locale and no signal: it is stopped through a
// descriptor it polls, which its program makes readable (from a signal
// handler, say).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pictures/links/shard.h"
#include "pictures/transfer/transfer_engine.h"

namespace pictures {

struct WebDatasetOutput {
  std::string prefix;           // tars PREFIX-000000.tar, ...; no '/'
  std::size_t per_tar = 10000;  // pictures in one tar
  // Another link list for a folder and prefix whose shard is marked done
  // goes into new tars after the others; without this it is refused.
  bool append = false;
};

struct SessionSettings {
  std::vector<std::string> inputs;  // link lists; "-" is standard input
  Shard shard;
  std::string dir;
  std::optional<std::string> record;    // the SQLite file of earlier downloads (--archive)
  std::optional<std::string> metadata;  // a JSON line per picture saved (files only)
  std::optional<WebDatasetOutput> webdataset;
  DownloadOptions transfer;
};

struct SessionCounts {
  long long saved = 0;
  long long skipped = 0;  // in the record, in the folder or a tar, or settled by an earlier run
  long long not_pictures = 0;
  long long failed = 0;
  long long not_allowed = 0;  // by the host's robots.txt
  long long opted_out = 0;    // of AI use, by the picture's answer
  // Each host a 429 or 503 paused, in the order of its first pause, with
  // its pauses in all.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> paused;
};

// What a session tells its program, on the session's thread.
class SessionOutput {
public:
  virtual ~SessionOutput() = default;
  // A line for the user: a link that failed or is no picture, a bad input
  // line, a retry, a host given up (UTF-8, no program name, no line break).
  virtual void Say(const std::string& line) = 0;
  // At least every second: the counts, links read, whether the input has
  // ended, bytes received.
  virtual void Progress(const SessionCounts& counts, long long links, bool input_ended, std::uint64_t bytes) = 0;
};

enum class SessionEnd {
  kAllSaved,      // every link went well (or was skipped)
  kSomeNotSaved,  // the run went to its end; some links failed or were no pictures
  kStopped,       // the cancel descriptor became readable
  kAlreadyDone,   // a shard marked done with nothing left to ask
};

// A link list other than the one the shard's done mark was made for, without
// WebDatasetOutput::append (exit 2 for a program).
class EMarkedDone : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DownloadSession {
public:
  // `cancel`: a descriptor that becomes readable when the session is to
  // stop. Checks nothing yet.
  DownloadSession(SessionSettings settings, SessionOutput& output, int cancel);
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // Fetches the links. What is whole is kept however it ends. Raises
  // EInputError, ELedgerRefused, EDownloadDir and EMarkedDone before any
  // transfer, EDownloadFailed when the run breaks off (the folder, a tar or
  // the record cannot be written, a full disk, a proxy refusing our
  // credentials), after telling what was done.
  SessionEnd Run();
  // Each link the real run would fetch, and where it would go, as lines
  // "URL<TAB>PATH" handed to `line`; changes nothing.
  SessionEnd DryRun(const std::function<void(std::string_view line)>& line);

  // Whether the run got past its setup (its folder, record and input are
  // open): only then has it anything to count.
  bool Started() const;
  const SessionCounts& Counts() const;
  // "3 saved, 1 skipped (archive or already there), 0 not pictures, 2 failed,
  // 0 not allowed by robots.txt, 0 opted out", then "; paused: HOST 3 s, ..."
  // when a host was paused.
  std::string Summary() const;
  // The done mark's file, for messages ("" unless WebDataset).
  std::string MarkPath() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictures
