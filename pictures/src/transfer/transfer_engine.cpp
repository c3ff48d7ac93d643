#include "pictures/transfer/transfer_engine.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "pictures/content/picture_type.h"
#include "scrape/errors.h"
#include "scrape/http/socket_error.h"
#include "scrape/run/retry_policy.h"
#include "scrape/text/ascii.h"
#include "pictures/content/sha256.h"
#include "pictures/transfer/stop_signal.h"

namespace pictures {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// With more links than this waiting, the input is not read on: a list of
// millions is never held whole.
constexpr std::size_t kQueueHigh = 1024;
// The longest wait in one poll, so that progress and pauses keep moving.
constexpr milliseconds kLongestPoll{250};
// Whole pictures wait in their temporaries until this many are ready or
// the oldest has waited kSyncDelay; then one sync makes them all durable
// and they are renamed.
constexpr std::size_t kSyncBatch = 512;
constexpr milliseconds kSyncDelay{500};

std::string HeaderValue(std::string_view line) {
  std::string_view v = line.substr(line.find(':') + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return std::string(v);
}

std::uint64_t Fingerprint(std::string_view url) {
  const std::string hex = Sha256Hex(url).substr(0, 16);
  return std::stoull(hex, nullptr, 16);
}

// Why a transfer stopped before libcurl was done with it.
enum class Cut { kNone, kNotOk, kNotPicture, kTooLarge, kWriteError };

struct Job {
  Link link;
  int attempt = 0;  // retries made so far
  Clock::time_point not_before{};
};

struct Transfer {
  CURL* easy = nullptr;
  Job job;
  const DownloadDir* dir = nullptr;
  std::uint64_t max_size = 0;
  bool hash = false;  // the content's SHA-256 is wanted
  std::uint64_t* received = nullptr;  // the engine's byte count
  char error[CURL_ERROR_SIZE] = {};
  std::string content_type;
  std::string retry_after;
  std::string head;  // the first bytes, until the sniff decides
  std::optional<std::string_view> ext;  // the picture format, once decided
  bool decided = false;
  int fd = -1;
  std::string temporary;
  std::uint64_t bytes = 0;
  Sha256 sha;
  Cut cut = Cut::kNone;
  std::string write_error;

  void Reset(Job next) {
    job = std::move(next);
    error[0] = '\0';
    content_type.clear();
    retry_after.clear();
    head.clear();
    ext.reset();
    decided = false;
    fd = -1;
    temporary.clear();
    bytes = 0;
    sha.Reset();
    cut = Cut::kNone;
    write_error.clear();
  }

  bool WriteFile(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = "cannot write " + dir->Path() + "/" + temporary + ": " + std::strerror(errno);
        cut = Cut::kWriteError;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Decides on the bytes held so far; a picture gets its temporary file
  // and the held bytes.
  bool Decide() {
    decided = true;
    ext = Sniff(head, content_type);
    if (!ext) {
      cut = Cut::kNotPicture;
      return false;
    }
    try {
      fd = dir->CreateTemporary(job.link.url, temporary);
    } catch (const EDownloadFailed& e) {
      write_error = e.what();
      cut = Cut::kWriteError;
      return false;
    }
    if (hash) sha.Add(head);
    return WriteFile(head);
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    long status = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299) {
      t->cut = Cut::kNotOk;
      return 0;
    }
    // A server may leave out the length or state a false one.
    t->bytes += n;
    *t->received += n;
    if (t->bytes > t->max_size) {
      t->cut = Cut::kTooLarge;
      return 0;
    }
    const std::string_view piece(data, n);
    if (t->decided) {
      if (t->hash) t->sha.Add(piece);
      return t->WriteFile(piece) ? n : 0;
    }
    t->head.append(piece);
    const bool svg_text = scrape::StartsWithIgnoreCase(t->content_type, "image/svg+xml");
    if (t->head.size() >= (svg_text ? kSniffBytes : kSignatureBytes)) return t->Decide() ? n : 0;
    return n;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    // Each response of a redirect chain brings its own header block.
    if (scrape::StartsWithIgnoreCase(line, "http/")) {
      t->content_type.clear();
      t->retry_after.clear();
    } else if (scrape::StartsWithIgnoreCase(line, "content-type:")) {
      t->content_type = HeaderValue(line);
    } else if (scrape::StartsWithIgnoreCase(line, "retry-after:")) {
      t->retry_after = HeaderValue(line);
    }
    return size * count;
  }
};

// A whole picture in its closed temporary, waiting for the sync.
struct Ready {
  Link link;
  std::string temporary;
  Saved saved;
};

struct Host {
  int running = 0;
  Clock::time_point next_start{};
  int not_pictures = 0;  // in a row
  bool given_up = false;
};

// The failure as the scrape's retry policy knows it, to ask whether it may
// pass next time.
bool MayPass(CURLcode code, long status) {
  if (code == CURLE_OK) return scrape::IsRetriable(scrape::EIdHTTPProtocolException("", static_cast<int>(status)));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return scrape::IsRetriable(scrape::EIdSocketError(scrape::kSocketErrorRefused, "Connection refused."));
    case CURLE_OPERATION_TIMEDOUT:
      return scrape::IsRetriable(scrape::EIdReadTimeout());
    // A connection dropped midway: reset, cut short or silent.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return scrape::IsRetriable(scrape::EIdSocketError(scrape::kSocketErrorReset, "Connection reset by peer."));
    default:
      return false;
  }
}

}  // namespace

struct TransferEngine::Impl {
  const DownloadOptions& options;
  const DownloadDir& dir;
  TransferListener& listener;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Transfer>> idle;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
  std::deque<Job> queue;
  std::unordered_map<std::string, Host> hosts;
  // The URLs of this run, by 64 bits of their SHA-256: a list of millions
  // costs megabytes, not the URLs' own length.
  std::unordered_set<std::uint64_t> seen;
  std::vector<Ready> ready;
  Clock::time_point oldest_ready{};
  long long links = 0;
  std::uint64_t received = 0;

  Impl(const DownloadOptions& o, const DownloadDir& d, TransferListener& l) : options(o), dir(d), listener(l) {}

  ~Impl() {
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      if (t->fd >= 0 || !t->temporary.empty()) dir.Discard(t->fd, t->temporary);
      curl_easy_cleanup(easy);
    }
    for (const Ready& r : ready) dir.Discard(-1, r.temporary);
    for (auto& t : idle) curl_easy_cleanup(t->easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void Check(CURLcode code, const char* what) const {
    if (code != CURLE_OK) {
      throw EDownloadFailed(std::string("libcurl refused ") + what + ": " +
                            curl_easy_strerror(code));
    }
  }

  void CheckMulti(CURLMcode code, const char* what) const {
    if (code != CURLM_OK) {
      throw EDownloadFailed(std::string("libcurl failed in ") + what + ": " +
                            curl_multi_strerror(code));
    }
  }

  // A handle with every option that stays the same from one link to the
  // next.
  std::unique_ptr<Transfer> NewTransfer() {
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) throw EDownloadFailed("libcurl cannot make a transfer");
    t->dir = &dir;
    t->max_size = options.max_size;
    t->hash = options.hash_content;
    t->received = &received;
    CURL* e = t->easy;
    Check(curl_easy_setopt(e, CURLOPT_PRIVATE, t.get()), "CURLOPT_PRIVATE");
    Check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error), "CURLOPT_ERRORBUFFER");
    Check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody), "CURLOPT_WRITEFUNCTION");
    Check(curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()), "CURLOPT_WRITEDATA");
    Check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader), "CURLOPT_HEADERFUNCTION");
    Check(curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()), "CURLOPT_HEADERDATA");
    Check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
    Check(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"), "CURLOPT_PROTOCOLS_STR");
    Check(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "CURLOPT_REDIR_PROTOCOLS_STR");
    Check(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L), "CURLOPT_FOLLOWLOCATION");
    Check(curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects), "CURLOPT_MAXREDIRS");
    Check(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_size)),
          "CURLOPT_MAXFILESIZE_LARGE");
    Check(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count())),
          "CURLOPT_CONNECTTIMEOUT_MS");
    // No byte for the whole timeout ends the transfer; libcurl counts it
    // in whole seconds.
    const long seconds = static_cast<long>((options.timeout.count() + 999) / 1000);
    Check(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L), "CURLOPT_LOW_SPEED_LIMIT");
    Check(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds), "CURLOPT_LOW_SPEED_TIME");
    if (options.max_time) {
      Check(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.max_time->count())),
            "CURLOPT_TIMEOUT_MS");
    }
    Check(curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str()), "CURLOPT_USERAGENT");
    Check(curl_easy_setopt(e, CURLOPT_REFERER, options.referer.c_str()), "CURLOPT_REFERER");
    if (options.proxy) Check(curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str()), "--proxy");
    if (options.ca_certificate) {
      Check(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_certificate->c_str()), "--ca-certificate");
    }
    return t;
  }

  void Start(Job job, Host& host, Clock::time_point now) {
    std::unique_ptr<Transfer> t;
    if (idle.empty()) {
      t = NewTransfer();
    } else {
      t = std::move(idle.back());
      idle.pop_back();
    }
    t->Reset(std::move(job));
    Check(curl_easy_setopt(t->easy, CURLOPT_URL, t->job.link.url.c_str()), "the link");
    CheckMulti(curl_multi_add_handle(multi, t->easy), "curl_multi_add_handle");
    ++host.running;
    host.next_start = now + options.delay;
    running.emplace(t->easy, std::move(t));
  }

  // Starts what may start now; the time the next waiting link may start,
  // if one waits for a pause.
  std::optional<Clock::time_point> StartDue(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = queue.begin(); it != queue.end() && running.size() < static_cast<std::size_t>(options.jobs);) {
      Host& host = hosts[it->link.host];
      if (host.given_up) {
        listener.Failed(it->link, "not requested: " + it->link.host + " was given up", false);
        it = queue.erase(it);
        continue;
      }
      const Clock::time_point due = std::max(it->not_before, host.next_start);
      if (host.running >= options.per_host || due > now) {
        if (due > now && (!next || due < *next)) next = due;
        ++it;
        continue;
      }
      Job job = std::move(*it);
      it = queue.erase(it);
      Start(std::move(job), host, now);
    }
    return next;
  }

  void ReadInput(LinkInput& input) {
    std::deque<Link> read;
    std::vector<std::string> warnings;
    input.ReadSome(read, warnings);
    for (const std::string& w : warnings) listener.BadLine(w);
    for (Link& link : read) {
      ++links;
      // The same link twice in one run is fetched once.
      if (!seen.insert(Fingerprint(link.url)).second || !listener.Admit(link)) continue;
      queue.push_back({std::move(link), 0, {}});
    }
  }

  // libcurl's detailed text when it wrote one, else its text for the code.
  static std::string Reason(const Transfer& t, CURLcode code) {
    return t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(code));
  }

  void Retry(Transfer& t, Host& host, long status, const std::string& why, Clock::time_point now) {
    const auto retry_after = scrape::ParseRetryAfter(t.retry_after, std::chrono::system_clock::now());
    const milliseconds wait = scrape::RetryWait(t.job.attempt + 1, options.delay, retry_after);
    // 429 and 503 ask the whole host to slow down; other failures concern
    // this link only.
    if (status == 429 || status == 503) host.next_start = std::max(host.next_start, now + wait);
    if (t.job.attempt < options.retries) {
      listener.Notice(t.job.link.url + ": " + why + "; retry " + std::to_string(t.job.attempt + 1) + " of " +
                      std::to_string(options.retries) + " in " + std::to_string((wait.count() + 999) / 1000) +
                      " s");
      Job again = t.job;
      ++again.attempt;
      again.not_before = now + wait;
      queue.push_front(std::move(again));
    } else {
      listener.Failed(t.job.link, why, false);
    }
  }

  void Finished(CURL* easy, CURLcode code, Clock::time_point now) {
    CheckMulti(curl_multi_remove_handle(multi, easy), "curl_multi_remove_handle");
    auto node = running.extract(easy);
    std::unique_ptr<Transfer> owned = std::move(node.mapped());
    Transfer& t = *owned;
    Host& host = hosts[t.job.link.host];
    --host.running;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    // A short body ends before the sniff had its bytes.
    if (code == CURLE_OK && !t.decided && t.cut == Cut::kNone && status >= 200 && status <= 299) t.Decide();
    const auto discard = [&] {
      if (t.fd >= 0 || !t.temporary.empty()) dir.Discard(t.fd, t.temporary);
      t.fd = -1;
    };
    if (t.cut == Cut::kWriteError) {
      discard();
      idle.push_back(std::move(owned));
      throw EDownloadFailed("" + t.write_error);
    }
    const Job job = t.job;
    if (t.cut == Cut::kTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      discard();
      listener.Failed(job.link, "larger than " + std::to_string(options.max_size) + " bytes", true);
    } else if (t.cut == Cut::kNotOk || (code == CURLE_OK && (status < 200 || status > 299))) {
      discard();
      const std::string why = "HTTP " + std::to_string(status);
      if (MayPass(CURLE_OK, status)) {
        Retry(t, host, status, why, now);
      } else {
        listener.Failed(job.link, why, true);
      }
    } else if (t.cut == Cut::kNotPicture) {
      discard();
      const std::string type = t.content_type.empty() ? "no content type" : t.content_type;
      listener.NotPicture(job.link, "HTTP " + std::to_string(status) + ", " + type);
      if (++host.not_pictures >= kNotPictureStreak && !host.given_up) {
        host.given_up = true;
        listener.Notice(job.link.host + ": " + std::to_string(kNotPictureStreak) +
                        " answers in a row were not pictures; this looks like a ban or hotlink protection, "
                        "so its other links are given up");
      }
    } else if (code != CURLE_OK) {
      discard();
      const std::string why = Reason(t, code);
      if (MayPass(code, 0)) {
        Retry(t, host, 0, why, now);
      } else {
        listener.Failed(job.link, why, true);
      }
    } else {
      const int fd = t.fd;
      t.fd = -1;
      host.not_pictures = 0;
      if (ready.empty()) oldest_ready = now;
      ready.push_back({job.link, t.temporary, {PictureName(NameBase(job.link.url), *t.ext), t.bytes, t.hash ? t.sha.Hex() : std::string()}});
      t.temporary.clear();
      idle.push_back(std::move(owned));
      dir.Close(fd, ready.back().temporary);
      if (ready.size() >= kSyncBatch) Publish();
      return;
    }
    idle.push_back(std::move(owned));
  }

  // Syncs the waiting pictures and gives them their names.
  void Publish() {
    if (ready.empty()) return;
    dir.Sync();
    std::vector<Ready> batch;
    batch.swap(ready);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        dir.Publish(batch[i].temporary, batch[i].saved.name);
      } catch (...) {
        for (std::size_t j = i + 1; j < batch.size(); ++j) dir.Discard(-1, batch[j].temporary);
        throw;
      }
      listener.Saved(batch[i].link, batch[i].saved);
    }
  }
};

TransferEngine::TransferEngine(const DownloadOptions& options, const DownloadDir& dir, TransferListener& listener)
    : impl_(std::make_unique<Impl>(options, dir, listener)) {
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    throw EDownloadFailed(std::string("libcurl cannot start: ") + curl_easy_strerror(rc));
  }
  impl_->multi = curl_multi_init();
  if (impl_->multi == nullptr) throw EDownloadFailed("libcurl cannot start");
}

TransferEngine::~TransferEngine() = default;

int TransferEngine::Run(LinkInput& input) {
  Impl& m = *impl_;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!m.ready.empty() && now - m.oldest_ready >= kSyncDelay) m.Publish();
    std::optional<Clock::time_point> next = m.StartDue(now);
    if (input.Done() && m.queue.empty() && m.running.empty()) {
      m.Publish();
      m.listener.Tick(m.links, true, m.received);
      return 0;
    }
    m.listener.Tick(m.links, input.Done(), m.received);
    if (!m.ready.empty() && (!next || m.oldest_ready + kSyncDelay < *next)) next = m.oldest_ready + kSyncDelay;

    curl_waitfd extra[2] = {};
    unsigned count = 0;
    extra[count++] = {stop_signal::Fd(), CURL_WAIT_POLLIN, 0};
    const bool want_input = !input.Done() && m.queue.size() < kQueueHigh;
    if (want_input) extra[count++] = {input.Fd(), CURL_WAIT_POLLIN, 0};
    milliseconds wait = kLongestPoll;
    if (next) wait = std::clamp(std::chrono::duration_cast<milliseconds>(*next - now), milliseconds(0), wait);
    m.CheckMulti(curl_multi_poll(m.multi, extra, count, static_cast<int>(wait.count()), nullptr), "curl_multi_poll");

    if (extra[0].revents != 0) {
      // Pictures already whole are kept; transfers under way are dropped.
      if (const int signal = stop_signal::Take()) {
        m.Publish();
        return signal;
      }
    }
    if (want_input && extra[1].revents != 0) m.ReadInput(input);
    int still_running = 0;
    m.CheckMulti(curl_multi_perform(m.multi, &still_running), "curl_multi_perform");
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) m.Finished(msg->easy_handle, msg->data.result, Clock::now());
    }
  }
}

}  // namespace pictures
