#include "pictures/transfer/transfer_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ban_rule.h"
#include "ending.h"
#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "pictures/transfer/seen_links.h"
#include "publisher.h"
#include "scrape/run/retry_policy.h"
#include "scrape/text/robots_txt.h"
#include "transfer.h"

namespace pictures {
namespace {

using std::chrono::milliseconds;

struct Host {
  int running = 0;
  Clock::time_point next_start{};
  // robots.txt: asked once a link of the host may start; its links wait
  // until it is read.
  enum class Robots { kUnread, kReading, kRead } robots = Robots::kUnread;
  scrape::RobotsTxt rules;
  std::string unreadable;  // why robots.txt could not be read, when it could not
  milliseconds least_delay{0};  // --delay, or the Crawl-delay when longer
  // The way to the host by the proxy rule, decided at its first link.
  bool routed = false;
  std::optional<scrape::Proxy> proxy;
  std::string proxy_key;  // "" for none
};

void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw EDownloadFailed(std::string("libcurl refused ") + what + ": " + curl_easy_strerror(code));
}

void CheckMulti(CURLMcode code, const char* what) {
  if (code != CURLM_OK) {
    throw EDownloadFailed(std::string("libcurl failed in ") + what + ": " + curl_multi_strerror(code));
  }
}

}  // namespace

struct TransferEngine::Impl {
  const DownloadOptions& options;
  const DownloadDir& dir;
  TransferListener& listener;
  BanRule bans;
  Publisher publisher;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Transfer>> idle;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
  std::deque<Job> queue;
  std::unordered_map<std::string, Host> hosts;
  SeenLinks seen;
  long long links = 0;
  std::uint64_t received = 0;

  Impl(const DownloadOptions& o, const DownloadDir& d, TransferListener& l, WebDatasetWriter* tars)
      : options(o), dir(d), listener(l), bans(l), publisher(d, l, tars) {}

  ~Impl() {
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->DiscardFile();
      curl_easy_cleanup(easy);
    }
    for (auto& t : idle) curl_easy_cleanup(t->easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void StartMulti() {
    multi = curl_multi_init();
    if (multi == nullptr) throw EDownloadFailed("libcurl cannot start");
    // libcurl's own limits behind the queue's: a redirect to another host
    // is counted by no per-host counter of ours, and the connections kept
    // for reuse stay one per transfer.
    CheckMulti(curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options.per_host)),
               "CURLMOPT_MAX_HOST_CONNECTIONS");
    CheckMulti(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.jobs)), "CURLMOPT_MAXCONNECTS");
  }

  std::unique_ptr<Transfer> NewTransfer() {
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) throw EDownloadFailed("libcurl cannot make a transfer");
    t->dir = &dir;
    t->max_size = options.max_size;
    t->hash = options.hash_content;
    t->honour_opt_out = !options.ignore_opt_out;
    t->received = &received;
    return t;
  }

  // Sets every option that stays the same from one link to the next, on a
  // handle reset first. libcurl counts the new connections it opens after
  // a kept-alive one turned out closed over the handle's whole life, not
  // per transfer, and fails the transfer after five ("Connection died,
  // tried 5 times"): without the reset a server that closes its idle
  // connections would fail every sixth link of a handle. The reset keeps
  // the handle's TLS sessions and DNS cache; the connections are the multi
  // handle's.
  void Configure(Transfer& t) {
    CURL* e = t.easy;
    curl_easy_reset(e);
    Check(curl_easy_setopt(e, CURLOPT_PRIVATE, &t), "CURLOPT_PRIVATE");
    Check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error), "CURLOPT_ERRORBUFFER");
    Check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody), "CURLOPT_WRITEFUNCTION");
    Check(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t), "CURLOPT_WRITEDATA");
    Check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader), "CURLOPT_HEADERFUNCTION");
    Check(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t), "CURLOPT_HEADERDATA");
    Check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
    Check(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer), "CURLOPT_BUFFERSIZE");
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
    // The proxy rule has already applied every exemption, the
    // environment's no_proxy included; libcurl must not bypass the proxy
    // it is given.
    Check(curl_easy_setopt(e, CURLOPT_NOPROXY, ""), "CURLOPT_NOPROXY");
    if (options.ca_certificate) {
      Check(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_certificate->c_str()), "--ca-certificate");
    }
  }

  // The link's proxy by the rule the result pages follow; "" for none, so
  // that libcurl reads no environment of its own. A redirect keeps the
  // way decided for the link's own host, as libcurl keeps a proxy it was
  // given (with none, a redirect goes directly too).
  void UseProxy(Transfer& t, const Host& host) {
    const std::optional<scrape::Proxy>& proxy = host.proxy;
    t.proxy = proxy;
    const std::string& url = t.job.link.url;
    const bool https = url.size() > 5 && (url[4] == 's' || url[4] == 'S');
    t.forwarded = proxy && proxy->kind == scrape::ProxyKind::kHttp && !https;
    // libcurl copies the strings it is given.
    const std::string address = proxy ? proxy->Address() : std::string();
    CURL* e = t.easy;
    Check(curl_easy_setopt(e, CURLOPT_PROXY, address.c_str()), "CURLOPT_PROXY");
    const bool login = proxy && proxy->has_credentials;
    Check(curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, login ? proxy->user.c_str() : nullptr), "CURLOPT_PROXYUSERNAME");
    Check(curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, login ? proxy->password.c_str() : nullptr),
          "CURLOPT_PROXYPASSWORD");
  }

  // A reused handle, or a new one when the reused one takes no options:
  // libcurl 7.88 keeps the receive buffer of a transfer that ended in some
  // errors (a redirect to a refused protocol among them) and then refuses
  // CURLOPT_BUFFERSIZE on that handle for good.
  std::unique_ptr<Transfer> ReadyTransfer(Job job) {
    while (!idle.empty()) {
      std::unique_ptr<Transfer> t = std::move(idle.back());
      idle.pop_back();
      t->Reset(job);
      try {
        Configure(*t);
        return t;
      } catch (const EDownloadFailed&) {
        curl_easy_cleanup(t->easy);
      }
    }
    std::unique_ptr<Transfer> t = NewTransfer();
    t->Reset(std::move(job));
    Configure(*t);
    return t;
  }

  void Route(const Link& link, Host& host) {
    if (host.routed) return;
    host.routed = true;
    const std::string& url = link.url;
    const bool https = url.size() > 5 && (url[4] == 's' || url[4] == 'S');
    const std::string& key = link.host;  // "host:port"
    scrape::ProxyChoice choice =
        options.proxy.Choose(https ? "https" : "http", std::string_view(key).substr(0, key.rfind(':')));
    // A proxy of a kind we do not speak stops the run only when a link
    // would take it.
    if (!choice.refusal.empty()) throw ESettingRefused(choice.refusal);
    host.proxy = std::move(choice.proxy);
    if (host.proxy) host.proxy_key = host.proxy->Display();
  }

  void Start(Job job, Host& host, Clock::time_point now) {
    std::unique_ptr<Transfer> t = ReadyTransfer(std::move(job));
    Check(curl_easy_setopt(t->easy, CURLOPT_URL, t->job.link.url.c_str()), "the link");
    UseProxy(*t, host);
    Check(curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, t->job.fresh_connection ? 1L : 0L),
          "CURLOPT_FRESH_CONNECT");
    CheckMulti(curl_multi_add_handle(multi, t->easy), "curl_multi_add_handle");
    ++host.running;
    host.next_start = now + std::max(options.delay, host.least_delay);
    running.emplace(t->easy, std::move(t));
  }

  // The host's robots.txt, on the way and with the settings of its links;
  // the whole file is wanted whatever --max-size says.
  void StartRobots(const Link& link, Host& host, Clock::time_point now) {
    std::unique_ptr<Transfer> t = ReadyTransfer({link, 0, {}, false});
    t->robots = true;
    const std::string url = std::string(scrape::UrlOrigin(link.url)) + "/robots.txt";
    Check(curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str()), "the robots.txt link");
    Check(curl_easy_setopt(t->easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0}), "CURLOPT_MAXFILESIZE_LARGE");
    UseProxy(*t, host);
    CheckMulti(curl_multi_add_handle(multi, t->easy), "curl_multi_add_handle");
    host.robots = Host::Robots::kReading;
    ++host.running;
    host.next_start = now + std::max(options.delay, host.least_delay);
    running.emplace(t->easy, std::move(t));
  }

  // A 5xx or no answer allows nothing, as RFC 9309 says; a 4xx everything.
  void RobotsRead(Transfer& t, CURLcode code, Host& host, Clock::time_point now) {
    long status = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (auto refusal = ProxyRefusal(t, code, status)) {
      publisher.Finish();
      throw EDownloadFailed(*refusal);
    }
    const bool answered = code == CURLE_OK || t.cut == Cut::kErrorStatus || t.cut == Cut::kEnough;
    if (!answered) status = 0;
    host.rules = scrape::RobotsTxt::FromAnswer(status, t.head);
    host.robots = Host::Robots::kRead;
    // An idle handle keeps no file of up to 500 KiB.
    std::string().swap(t.head);
    if (host.rules.NothingIsAllowed()) {
      host.unreadable = "its robots.txt could not be read (" +
                        (answered ? "HTTP " + std::to_string(status) : Reason(t, code)) +
                        "), and then nothing is allowed";
    }
    if (const auto delay = host.rules.CrawlDelay(); delay && *delay > host.least_delay) {
      host.least_delay = *delay;
      host.next_start = std::max(host.next_start, now + *delay);
    }
  }

  // Whether the link may be asked as far as robots.txt goes; one it may not
  // is told and leaves the queue.
  bool RobotsAllow(const Link& link, const Host& host) {
    if (!host.unreadable.empty()) {
      listener.Failed(link, "not asked: " + link.host + ": " + host.unreadable, Fact::kNone);
      return false;
    }
    if (host.rules.Allowed(scrape::UrlTarget(link.url))) return true;
    listener.NotAllowed(link);
    return false;
  }

  // Starts what may start now; the time the next waiting link may start,
  // if one waits for a pause.
  std::optional<Clock::time_point> StartDue(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = queue.begin(); it != queue.end() && running.size() < static_cast<std::size_t>(options.jobs);) {
      Host& host = hosts[it->link.host];
      Route(it->link, host);
      if (bans.GivenUp(it->link.host, host.proxy_key)) {
        const std::string& what = bans.GivenUp(it->link.host, "") ? it->link.host : HideSecrets(host.proxy_key);
        listener.Failed(it->link, "not asked: " + what + " was given up", Fact::kNone);
        it = queue.erase(it);
        continue;
      }
      if (options.robots && host.robots == Host::Robots::kRead && !RobotsAllow(it->link, host)) {
        it = queue.erase(it);
        continue;
      }
      const Clock::time_point due = std::max(it->not_before, host.next_start);
      if (host.running >= options.per_host || due > now || (options.robots && host.robots != Host::Robots::kRead)) {
        if (due > now && (!next || due < *next)) next = due;
        if (options.robots && host.robots == Host::Robots::kUnread && host.running < options.per_host && due <= now) {
          StartRobots(it->link, host, now);
        }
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
      if (!seen.Insert(link.url) || !listener.ShouldFetch(link)) continue;
      queue.push_back({std::move(link), 0, {}, false});
    }
  }

  // Queues the link again while retries are left; reports it failed
  // otherwise.
  void Retry(const Transfer& t, Host& host, const Finish& finish, Clock::time_point now) {
    const auto retry_after = scrape::ParseRetryAfter(t.retry_after, std::chrono::system_clock::now());
    const milliseconds wait = scrape::RetryWait(t.job.attempt + 1, options.delay, retry_after);
    if (SlowsTheHost(finish.status) && now + wait > host.next_start) {
      const Clock::time_point from = std::max(host.next_start, now);
      listener.Paused(t.job.link.host, std::chrono::duration_cast<milliseconds>(now + wait - from));
      host.next_start = now + wait;
    }
    if (t.job.attempt >= options.retries) {
      listener.Failed(t.job.link, finish.why, Fact::kNone);
      return;
    }
    listener.Notice(t.job.link.url + ": " + finish.why + "; retry " + std::to_string(t.job.attempt + 1) + " of " +
                    std::to_string(options.retries) + " in " + std::to_string((wait.count() + 999) / 1000) + " s");
    Job again = t.job;
    ++again.attempt;
    again.not_before = now + wait;
    queue.push_front(std::move(again));
  }

  void Finished(CURL* easy, CURLcode code, Clock::time_point now) {
    CheckMulti(curl_multi_remove_handle(multi, easy), "curl_multi_remove_handle");
    auto node = running.extract(easy);
    idle.push_back(std::move(node.mapped()));
    Transfer& t = *idle.back();
    Host& host = hosts[t.job.link.host];
    --host.running;
    if (t.robots) {
      RobotsRead(t, code, host, now);
      return;
    }
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    // A short body ends before the sniff had its bytes.
    if (code == CURLE_OK && !t.sniffed && t.cut == Cut::kNone && status >= 200 && status <= 299) t.SniffAndOpen();
    const Finish finish = Classify(t, code, options);
    if (finish.ending != Ending::kPicture) t.DiscardFile();
    const AnswerPath path{t.job.link.host, host.proxy_key, t.forwarded};
    // An answer a forwarding proxy may have given in the site's place says
    // nothing lasting about the link.
    const Fact fact = t.forwarded ? Fact::kNone : FactOf(finish.ending);
    switch (finish.ending) {
      case Ending::kPicture: {
        bans.Picture(t.job.link, path);
        dir.Written(t.fd, t.temporary);
        t.fd = -1;
        std::string temporary = std::move(t.temporary);
        t.temporary.clear();
        publisher.Add(t.job.link, std::move(temporary),
                      {PictureName(NameBase(t.job.link.url), *t.ext), t.bytes, t.hash ? t.sha.Hex() : std::string(),
                       t.content_type, {}},
                      now);
        return;
      }
      case Ending::kNotPicture:
        bans.NotPicture(t.job.link, finish.why, path);
        return;
      case Ending::kOptedOut:
        listener.OptedOut(t.job.link, finish.why, fact);
        return;
      case Ending::kRefused:
        bans.Refused(t.job.link, finish.why, path);
        return;
      case Ending::kBusy:
      case Ending::kDropped:
        Retry(t, host, finish, now);
        return;
      case Ending::kPoisoned: {
        Job again = t.job;
        again.fresh_connection = true;
        queue.push_front(std::move(again));
        return;
      }
      case Ending::kGone:
      case Ending::kCutAtServer:
      case Ending::kCutShort:
      case Ending::kUnusable:
        listener.Failed(t.job.link, finish.why, fact);
        return;
      // No other link would fare better: what is whole is kept, and the
      // run ends before it asks for more.
      case Ending::kDiskFailed:
        listener.Failed(t.job.link, finish.why, Fact::kNone);
        publisher.Finish();
        throw EDownloadFailed(finish.why);
      case Ending::kProxyRefused:
        publisher.Finish();
        throw EDownloadFailed(finish.why);
    }
  }
};

TransferEngine::TransferEngine(const DownloadOptions& options, const DownloadDir& dir, TransferListener& listener,
                               WebDatasetWriter* tars)
    : impl_(std::make_unique<Impl>(options, dir, listener, tars)) {
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    throw EDownloadFailed(std::string("libcurl cannot start: ") + curl_easy_strerror(rc));
  }
  impl_->StartMulti();
}

TransferEngine::~TransferEngine() = default;

bool TransferEngine::Run(LinkInput& input, int cancel) {
  Impl& m = *impl_;
  for (;;) {
    const Clock::time_point now = Clock::now();
    m.publisher.Tick(now);
    std::optional<Clock::time_point> next = m.StartDue(now);
    if (input.Done() && m.queue.empty() && m.running.empty()) {
      m.publisher.Finish();
      m.bans.RunEnded();
      m.listener.Tick(m.links, true, m.received);
      return false;
    }
    m.listener.Tick(m.links, input.Done(), m.received);
    if (const auto due = m.publisher.Due(); due && (!next || *due < *next)) next = due;

    curl_waitfd extra[3] = {};
    unsigned count = 0;
    extra[count++] = {cancel, CURL_WAIT_POLLIN, 0};
    extra[count++] = {m.publisher.Fd(), CURL_WAIT_POLLIN, 0};  // a batch's sync has ended
    const bool want_input = !input.Done() && m.queue.size() < kQueueHigh;
    if (want_input) extra[count++] = {input.Fd(), CURL_WAIT_POLLIN, 0};
    milliseconds wait = kLongestPoll;
    if (next) wait = std::clamp(std::chrono::duration_cast<milliseconds>(*next - now), milliseconds(0), wait);
    CheckMulti(curl_multi_poll(m.multi, extra, count, static_cast<int>(wait.count()), nullptr), "curl_multi_poll");

    if (extra[0].revents != 0) {
      // Pictures already whole are kept; transfers under way are dropped.
      m.publisher.Finish();
      m.bans.Stopped();
      return true;
    }
    if (want_input && extra[2].revents != 0) m.ReadInput(input);
    int still_running = 0;
    CheckMulti(curl_multi_perform(m.multi, &still_running), "curl_multi_perform");
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) m.Finished(msg->easy_handle, msg->data.result, Clock::now());
    }
  }
}

}  // namespace pictures
