/*
 * Copies each finished temporary picture into the WebDataset writer and queues its link and saved
 * details in waiting_. The writer's Add and Finish return how many of the oldest queued pictures
 * went into the tar just finished. Report then tells the listener about exactly those pictures,
 * with that tar's name put before each picture's name.
 */
#include "tar_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "pictures/errors.h"
#include "session/read_whole.h"
#include "session/sample_of.h"

namespace pictures {

void TarPublisher::Put(const Link& link, const std::string& temporary, const pictures::Saved& saved) {
  std::string bytes;
  try {
    bytes = ReadWhole(dir_.Path() + "/" + temporary);
  } catch (...) {
    // The temporary is removed on the failing path too, so a failed read leaves no file behind.
    dir_.Discard(-1, temporary);
    throw;
  }
  dir_.Discard(-1, temporary);
  const Sample sample = SampleOf(link, saved);
  pictures::Saved in_tar = saved;
  in_tar.name = sample.key + "." + sample.ext;
  in_tar.record = PictureRecord(sample, bytes);
  // Add receives the record kept in waiting_, so the listener later gets the same record that went
  // into the tar.
  const std::string& record = waiting_.emplace_back(link, std::move(in_tar)).second.record;
  Report(tars_.Add(sample, bytes, record));
}

void TarPublisher::Finish() { Report(tars_.Finish()); }

// The first `published` waiting pictures are in the tar just named.
void TarPublisher::Report(std::size_t published) {
  if (published == 0) return;
  std::vector<std::pair<Link, pictures::Saved>> done(waiting_.begin(), waiting_.begin() + published);
  waiting_.erase(waiting_.begin(), waiting_.begin() + published);
  for (auto& [link, saved] : done) {
    saved.name = tars_.LastTar() + "/" + saved.name;
    listener_.Saved(link, saved);
  }
}

}  // namespace pictures
