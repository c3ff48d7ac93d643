#pragma once
// Many picture transfers at once on one libcurl multi handle.
//
// Links wait in one queue. A link starts when fewer than `jobs` transfers
// run, fewer than `per_host` run to its host, and the host's pause is over:
// `delay` after the host's last start, or longer after a 429 or 503 (its
// Retry-After, or the retry policy's backoff). Finished easy handles are
// reused, so their connections stay alive. A transfer that fails in a way
// that may pass (scrape's retry policy) goes back into the queue, up to
// `retries` times. After kNotPictureStreak answers in a row from one host
// that are not pictures, its remaining links are given up. Whole pictures
// are synced in batches (at most half a second late) and only then renamed
// to their names and reported saved.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pictures/folder/download_dir.h"
#include "pictures/links/link_input.h"

namespace pictures {

inline constexpr int kNotPictureStreak = 5;
inline constexpr std::uint64_t kDefaultMaxSize = 64ULL << 20;
// Requests of one transfer, the first and its redirects, as scrape allows.
inline constexpr long kMaxRedirects = 14;

struct DownloadOptions {
  int jobs = 4;
  int per_host = 2;
  std::chrono::milliseconds delay{0};
  int retries = 0;
  std::chrono::milliseconds timeout{30000};  // connecting, and any wait for bytes
  std::optional<std::chrono::milliseconds> max_time;  // the whole transfer
  std::uint64_t max_size = kDefaultMaxSize;
  std::optional<std::string> proxy;           // otherwise libcurl reads http_proxy and the rest
  std::optional<std::string> ca_certificate;  // otherwise the system's store
  std::string referer;
  std::string user_agent;
  bool hash_content = false;  // Saved::sha256 is filled in (for the archive)
};

// How a link ended.
struct Saved {
  std::string name;  // under the folder
  std::uint64_t size = 0;
  std::string sha256;  // empty unless DownloadOptions::hash_content
};

// What the engine tells as it goes; called on the engine's thread.
class TransferListener {
public:
  virtual ~TransferListener() = default;
  // Whether the link is fetched at all; false counts it as skipped.
  virtual bool Admit(const Link& link) = 0;
  // A line that is no link.
  virtual void BadLine(const std::string& warning) = 0;
  virtual void Saved(const Link& link, const pictures::Saved& saved) = 0;
  virtual void NotPicture(const Link& link, const std::string& why) = 0;
  // `for_good`: the same request would fail the same way (a 404, a refused
  // redirect); false after the retries ran out or when the host was given up.
  virtual void Failed(const Link& link, const std::string& why, bool for_good) = 0;
  // A message that is no link's outcome (a retry, a host given up).
  virtual void Notice(const std::string& text) = 0;
  // Called at least every second and after every event: links read so far,
  // whether the input has ended, bytes received so far.
  virtual void Tick(long long links, bool input_ended, std::uint64_t bytes) = 0;
};

class TransferEngine {
public:
  // Raises EDownloadFailed when libcurl cannot start.
  TransferEngine(const DownloadOptions& options, const DownloadDir& dir, TransferListener& listener);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Reads the input and fetches its links until both are done, or until a
  // stop signal (stop_signal::Install first) came; returns that signal's
  // number, or 0. Temporary files of transfers cut short are removed.
  // Raises EDownloadFailed when the folder refuses a write.
  int Run(LinkInput& input);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictures
