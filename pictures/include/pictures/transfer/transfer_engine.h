#pragma once
// Many picture transfers at once on one libcurl multi handle.
//
// Links wait in one queue. A link starts when fewer than `jobs` transfers
// run, fewer than `per_host` run to its host, and the host's pause is over:
// `delay` after the host's last start, or longer after a 429 or 503 (its
// Retry-After, or the retry policy's backoff). Finished easy handles are
// reused; the multi handle keeps their connections alive for the next
// transfer to the same host. A transfer that fails in a way that may pass
// (scrape's retry policy) goes back into the queue, up to `retries` times.
// After kNotPictureStreak answers in a row from one host (or through one
// proxy) that are no pictures, its remaining links are not asked. With
// `robots`, a host's links wait for its robots.txt, asked on the link's own
// way (proxy) once a link of the host may start. Whole pictures are synced in
// batches (at most half a second late) and only then renamed to their names
// and reported saved.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pictures/folder/download_dir.h"
#include "pictures/links/link_input.h"
#include "pictures/transfer/download_limits.h"
#include "scrape/http/proxy_rule.h"

namespace pictures {

class WebDatasetWriter;

struct DownloadOptions {
  int jobs = 4;
  int per_host = 2;
  std::chrono::milliseconds delay{0};
  int retries = 0;
  std::chrono::milliseconds timeout{30000};  // connecting, and any wait for bytes
  std::optional<std::chrono::milliseconds> max_time;  // the whole transfer
  std::uint64_t max_size = kDefaultMaxSize;
  // Decides each link's proxy, as for the result pages; libcurl's own
  // reading of the environment is turned off.
  scrape::ProxyRule proxy;
  std::optional<std::string> ca_certificate;  // otherwise the system's store
  std::string referer;
  std::string user_agent;
  bool hash_content = false;  // Saved::sha256 is filled in (for the archive)
  // Each host's robots.txt is read just before its first picture request,
  // and the links it disallows are not asked; its Crawl-delay is the
  // host's least delay.
  bool robots = false;
  // A picture whose answer opts out of AI use (X-Robots-Tag noai or
  // noimageai) is kept all the same.
  bool ignore_opt_out = false;
};

// A picture saved under the folder.
struct Saved {
  std::string name;  // under the folder
  std::uint64_t size = 0;
  std::string sha256;  // empty unless DownloadOptions::hash_content
  std::string content_type;  // as the answer said
  std::string record;  // the JSON record its tar holds beside it; empty in the files mode
};

// Whether an outcome is what the server said about the link itself (asking
// again would bring the same answer) or only that this run could not ask.
enum class Fact {
  kNone,        // we could not ask: a local setting, the network, the disk, a refusal, a likely ban
  kGone,        // the server said 404 or 410, or holds the picture cut short
  kNotPicture,  // the server answered with something that is no picture, outside a streak that gave its host up
  kOptedOut,    // the server said the picture is not to be used for AI (X-Robots-Tag)
};

// What the engine tells as it goes; called on the engine's thread. Every
// link read is told exactly once: admitted or not, then saved, not a
// picture, or failed.
class TransferListener {
public:
  virtual ~TransferListener() = default;
  // Whether the link is fetched at all; false counts it as skipped.
  virtual bool ShouldFetch(const Link& link) = 0;
  // A line that is no link.
  virtual void BadLine(const std::string& warning) = 0;
  virtual void Saved(const Link& link, const pictures::Saved& saved) = 0;
  // An answer that is no picture. `fact` is Fact::kNotPicture, or kNone
  // when the answer was part of the streak that gave its host up.
  virtual void NotPicture(const Link& link, const std::string& why, Fact fact) = 0;
  // A link that was not saved: `fact` is kGone when the server said so, kNone
  // for everything else (retries that ran out, refusals, a host given up,
  // the link not asked, the disk).
  virtual void Failed(const Link& link, const std::string& why, Fact fact) = 0;
  // A link the host's robots.txt disallows: never a fact, as the file may
  // change.
  virtual void NotAllowed(const Link& link) = 0;
  // A picture whose answer opts out of AI use; `fact` is kOptedOut, or
  // kNone when a forwarding proxy may have answered.
  virtual void OptedOut(const Link& link, const std::string& why, Fact fact) = 0;
  // A 429 or 503 paused `host` for `longer` than it was paused already.
  virtual void Paused(const std::string& host, std::chrono::milliseconds longer) = 0;
  // A message that is no link's outcome (a retry, a host given up).
  virtual void Notice(const std::string& text) = 0;
  // Called at least every second and after every event: links read so far,
  // whether the input has ended, bytes received so far.
  virtual void Tick(long long links, bool input_ended, std::uint64_t bytes) = 0;
};

class TransferEngine {
public:
  // Raises EDownloadFailed when libcurl cannot start.
  // `tars`, when given, takes every whole picture into WebDataset tars
  // (reported saved once its tar is whole under its final name) instead
  // of a file of its own.
  TransferEngine(const DownloadOptions& options, const DownloadDir& dir, TransferListener& listener,
                 WebDatasetWriter* tars = nullptr);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Reads the input and fetches its links until both are done, or until
  // `cancel` (a descriptor) becomes readable; true when it ended so.
  // Pictures already whole are kept. Temporary files of this run are
  // removed however it ends, by a raised failure too (the listener's
  // included). Raises EDownloadFailed when libcurl fails, the input cannot
  // be read on, the folder refuses a picture's bytes (a full disk: no
  // further link is asked), or a proxy refuses our credentials.
  bool Run(LinkInput& input, int cancel);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictures
