#include "pictures/session/download_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "done_mark.h"
#include "json_fields.h"
#include "pictures/json_text.h"
#include "outcome_recorder.h"
#include "pictures/ledger/ledger.h"
#include "pictures/content/picture_type.h"
#include "pictures/errors.h"
#include "pictures/folder/download_dir.h"
#include "pictures/folder/picture_name.h"
#include "pictures/links/link_input.h"
#include "pictures/transfer/seen_links.h"
#include "pictures/webdataset/webdataset_writer.h"
#include "webdataset/tar_samples.h"

namespace pictures {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Waits for the input or the cancel descriptor; false when cancelled.
bool WaitForInput(const LinkInput& input, int cancel) {
  pollfd fds[2] = {{cancel, POLLIN, 0}, {input.Fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw EDownloadFailed(std::string("cannot wait for the input: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) return false;
    if (fds[1].revents != 0) return true;
  }
}

// The settings that change what a shard fetches and where it goes.
std::string SettingsPrint(const SessionSettings& s) {
  return "shard " + std::to_string(s.shard.index) + "/" + std::to_string(s.shard.count) + ", " +
         std::to_string(s.webdataset ? s.webdataset->per_tar : 0) + " a tar, at most " +
         std::to_string(s.transfer.max_size) + " bytes";
}

// Standard input read once into an unnamed file, so that a shard's links
// can be read twice: once for the mark's question, once for the run.
std::string Spooled() {
  const char* tmp = std::getenv("TMPDIR");
  const int fd = ::open(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw EInputError(std::string("cannot keep standard input: ") + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInputError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw EInputError(std::string("cannot keep standard input: ") + std::strerror(errno));
      done += w;
    }
  }
  // Kept open for the process's life; its name reopens it from the start.
  return "/proc/self/fd/" + std::to_string(fd);
}

// The fingerprint of the shard's distinct links, read through once.
std::string InputPrint(const std::vector<std::string>& inputs, const Shard& shard) {
  LinkInput input(inputs, shard);
  SeenLinks seen;
  LinkSetPrint print;
  std::deque<Link> links;
  std::vector<std::string> warnings;
  while (!input.Done()) {
    input.ReadSome(links, warnings);
    for (const Link& link : links) {
      if (seen.Insert(link.url)) print.Add(link.url);
    }
    links.clear();
    warnings.clear();
  }
  return print.Hex();
}

}  // namespace

struct DownloadSession::Impl {
  SessionSettings settings;
  SessionOutput& output;
  int cancel;
  std::optional<DoneMark> mark;
  // A rerun of a shard whose mark lists what is left.
  std::optional<std::vector<std::uint64_t>> only_unsettled;
  bool retry_pass = false;
  std::unique_ptr<OutcomeRecorder> recorder;

  Impl(SessionSettings s, SessionOutput& o, int c) : settings(std::move(s)), output(o), cancel(c) {}

  std::string MarkPath() const {
    return settings.webdataset ? settings.dir + "/" + MarkName(settings.webdataset->prefix) : std::string();
  }

  // What the shard's done mark says of this run: nothing (none, or another
  // list appended), done, or what is left.
  bool AlreadyDone() {
    if (!settings.webdataset) return false;
    mark = ReadDoneMark(settings.dir, settings.webdataset->prefix);
    // A mark of an older version says nothing of its input: the run asks
    // again what no tar holds.
    if (!mark || !mark->input) return false;
    for (std::string& input : settings.inputs) {
      if (input == "-") input = Spooled();
    }
    const bool same = *mark->input == InputPrint(settings.inputs, settings.shard) &&
                      mark->settings == SettingsPrint(settings);
    if (!same) {
      if (settings.webdataset->append) {
        mark.reset();
        return false;
      }
      throw EMarkedDone(MarkPath() + " marks this shard done for another link list or other settings; give "
                        "another --output-prefix, or --append to add this list in new tars");
    }
    if (mark->unsettled == 0) return true;
    only_unsettled = ReadUnsettled(settings.dir, settings.webdataset->prefix);
    retry_pass = true;
    return false;
  }

  std::string MarkJson(const WebDatasetWriter& tars, std::size_t finished_before) const {
    const OutcomeRecorder& r = *recorder;
    const SessionCounts& c = r.Counts();
    // The set's pictures: those of the tars found, and those saved now.
    const long long saved = static_cast<long long>(finished_before) + c.saved;
    const long long earlier_not_pictures = retry_pass ? mark->not_pictures : 0;
    const long long earlier_gone = retry_pass ? mark->gone : 0;
    const Shard& shard = settings.shard;
    std::string json = "{\"shard\":" + JsonString(std::to_string(shard.index) + "/" + std::to_string(shard.count)) +
                       ",\"tars\":" + std::to_string(tars.TarCount()) + ",\"saved\":" + std::to_string(saved) +
                       ",\"skipped\":" + std::to_string(c.skipped) +
                       ",\"not_pictures\":" + std::to_string(earlier_not_pictures + c.not_pictures) +
                       ",\"failed\":" + std::to_string(earlier_gone + c.failed) +
                       ",\"not_saved\":" + r.NotSavedJson() +
                       ",\"not_saved_unlisted\":" + std::to_string(r.NotSavedUnlisted());
    // The mark's own part: what the shard was given and what is left.
    json += ",\"input\":" + JsonString(retry_pass ? *mark->input : r.Input().Hex()) +
            ",\"settings\":" + JsonString(SettingsPrint(settings)) +
            ",\"settled_not_pictures\":" + std::to_string(earlier_not_pictures + r.FactNotPictures()) +
            ",\"settled_gone\":" + std::to_string(earlier_gone + r.Gone()) +
            ",\"unsettled\":" + std::to_string(r.Unsettled()) + "}\n";
    return json;
  }

  SessionEnd Run() {
    // Opened first, so that a list that cannot be read fails before
    // anything is made; opened again should the done mark's question keep
    // standard input aside.
    std::optional<LinkInput> input(std::in_place, settings.inputs, settings.shard);
    // Declared before the record, whose last commit may still sync it.
    std::optional<DownloadDir> dir;
    std::unique_ptr<Ledger> record;
    // The record is opened before the folder is made, so that a record it
    // cannot use leaves no new folder behind.
    if (settings.record) {
      Ledger::Hooks hooks;
      const int fd = cancel;
      hooks.stop = [fd] { return Readable(fd); };
      hooks.before_commit = [&dir] { dir->SyncEntries(); };
      try {
        record = std::make_unique<Ledger>(*settings.record, Ledger::Mode::kWrite, std::move(hooks));
      } catch (const ELedgerError&) {
        if (!Readable(cancel)) throw;
        return SessionEnd::kStopped;
      }
    }
    dir.emplace(settings.dir, DownloadDir::Mode::kWrite);
    std::optional<WebDatasetWriter> tars;
    std::size_t finished_before = 0;
    if (settings.webdataset) {
      tars.emplace(dir->Path(), settings.webdataset->prefix, settings.webdataset->per_tar);
      // Asked under the prefix's lock, so that no run of the same shard
      // marks it done meanwhile.
      const std::vector<std::string> given = settings.inputs;
      if (AlreadyDone()) return SessionEnd::kAlreadyDone;
      if (settings.inputs != given) input.emplace(settings.inputs, settings.shard);
      finished_before = tars->Finished();
    }
    recorder = std::make_unique<OutcomeRecorder>(output, *dir, record.get(), settings.metadata);
    std::optional<UnsettledList> unsettled;
    if (tars) {
      recorder->InTars([&tars](const Link& link) {
        const std::string base = NameBase(link.url);
        return tars->Has(SampleKey(base)) || tars->Has(SampleKey(EarlierNameBase(base)));
      });
      recorder->RecoverFromTars(dir->Path(), settings.webdataset->prefix);
      unsettled.emplace(dir->Path(), settings.webdataset->prefix);
      recorder->ListUnsettled(&*unsettled);
    }
    if (only_unsettled) recorder->OnlyUnsettled(std::move(*only_unsettled));
    bool stopped = false;
    try {
      {
        TransferEngine engine(settings.transfer, *dir, *recorder, tars ? &*tars : nullptr);
        stopped = engine.Run(*input, cancel);
      }
      if (record) record->Commit();
      recorder->Sync();
      // Last, once everything it counts is durable, and only for a run
      // that went to its end: the mark of a done shard.
      if (tars && !stopped) {
        unsettled->Commit();
        tars->WriteSummary(MarkJson(*tars, finished_before));
      }
    } catch (const ELedgerError& e) {
      // A stop ends a wait for another process's lock on the record: the
      // run ends as stopped, and the next one finds the pictures of the
      // rows not written and asks the other links again.
      if (!Readable(cancel)) throw;
      output.Say(e.what());
      stopped = true;
    }
    if (stopped) return SessionEnd::kStopped;
    const SessionCounts& c = recorder->Counts();
    return c.not_pictures == 0 && c.failed == 0 ? SessionEnd::kAllSaved : SessionEnd::kSomeNotSaved;
  }

  SessionEnd DryRun(const std::function<void(std::string_view)>& line) {
    if (AlreadyDone()) return SessionEnd::kAlreadyDone;
    LinkInput input(settings.inputs, settings.shard);
    std::unique_ptr<Ledger> record;
    if (settings.record && ::access(settings.record->c_str(), F_OK) == 0) {
      record = std::make_unique<Ledger>(*settings.record, Ledger::Mode::kLookUp);
    }
    const DownloadDir dir(settings.dir, DownloadDir::Mode::kLookOnly);
    recorder = std::make_unique<OutcomeRecorder>(output, dir, record.get(), std::nullopt);
    std::unordered_set<std::string> keys;
    std::uint64_t next_tar = 0;
    if (settings.webdataset) {
      ForEachTarSample(settings.dir, settings.webdataset->prefix, [&](const std::string& member, std::string_view) {
        const std::string tar = member.substr(0, member.find('/'));
        const std::string name = member.substr(member.find('/') + 1);
        keys.insert(name.substr(0, name.find('.')));
        next_tar = std::max<std::uint64_t>(next_tar, std::stoull(tar.substr(tar.size() - 10, 6)) + 1);
      });
      recorder->InTars([&keys](const Link& link) {
        const std::string base = NameBase(link.url);
        return keys.count(SampleKey(base)) != 0 || keys.count(SampleKey(EarlierNameBase(base))) != 0;
      });
    }
    if (only_unsettled) recorder->OnlyUnsettled(std::move(*only_unsettled));
    SeenLinks seen;
    std::uint64_t planned = 0;
    while (!input.Done()) {
      if (!WaitForInput(input, cancel)) return SessionEnd::kStopped;
      std::deque<Link> links;
      std::vector<std::string> warnings;
      input.ReadSome(links, warnings);
      for (const std::string& w : warnings) output.Say(w);
      for (const Link& link : links) {
        if (!seen.Insert(link.url) || !recorder->WouldAsk(link)) continue;
        const std::string base = NameBase(link.url);
        const auto ext = ExtensionOfName(LastSegment(link.url));
        // The extension the URL suggests, "*" when none: the format that
        // arrives decides.
        const std::string name = PictureName(base, ext ? *ext : "*");
        if (settings.webdataset) {
          char tar[32];
          std::snprintf(tar, sizeof tar, "-%06llu.tar/",
                        static_cast<unsigned long long>(next_tar + planned / settings.webdataset->per_tar));
          line(link.url + "\t" + settings.dir + "/" + settings.webdataset->prefix + tar +
               PictureName(SampleKey(base), ext ? *ext : "*"));
        } else {
          line(link.url + "\t" + dir.Path() + "/" + name);
        }
        ++planned;
      }
    }
    return SessionEnd::kAllSaved;
  }
};

DownloadSession::DownloadSession(SessionSettings settings, SessionOutput& output, int cancel)
    : impl_(std::make_unique<Impl>(std::move(settings), output, cancel)) {}

DownloadSession::~DownloadSession() = default;

SessionEnd DownloadSession::Run() { return impl_->Run(); }

SessionEnd DownloadSession::DryRun(const std::function<void(std::string_view line)>& line) {
  return impl_->DryRun(line);
}

bool DownloadSession::Started() const { return impl_->recorder != nullptr; }

const SessionCounts& DownloadSession::Counts() const {
  static const SessionCounts kNone;
  return impl_->recorder ? impl_->recorder->Counts() : kNone;
}

std::string DownloadSession::Summary() const {
  const SessionCounts& c = Counts();
  std::string line = std::to_string(c.saved) + " saved, " + std::to_string(c.skipped) +
                     " skipped (archive or already there), " + std::to_string(c.not_pictures) + " not pictures, " +
                     std::to_string(c.failed) + " failed, " + std::to_string(c.not_allowed) +
                     " not allowed by robots.txt, " + std::to_string(c.opted_out) + " opted out";
  for (std::size_t i = 0; i < c.paused.size(); ++i) {
    // Whole seconds, rounded up: a pause is never told as 0 s.
    const long long seconds = (c.paused[i].second.count() + 999) / 1000;
    line += (i == 0 ? "; paused: " : ", ") + c.paused[i].first + " " + std::to_string(seconds) + " s";
  }
  return line;
}

std::string DownloadSession::MarkPath() const { return impl_->MarkPath(); }

}  // namespace pictures
