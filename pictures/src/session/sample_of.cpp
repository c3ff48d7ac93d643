/*
 * Builds the Sample of a saved picture from its link and the name, hash and type it was saved
 * with.
 */
#include "sample_of.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace pictures {

Sample SampleOf(const Link& link, const Saved& saved) {
  const std::size_t dot = saved.name.rfind('.');
  Sample sample;
  // With no dot, npos makes substr take the whole name.
  sample.key = SampleKey(saved.name.substr(0, dot));
  // photo.jpg gives key photo and ext jpg.
  sample.ext = dot == std::string::npos ? "bin" : saved.name.substr(dot + 1);
  sample.url = link.url;
  sample.query = link.query;
  sample.page = link.page;
  sample.sha256 = saved.sha256;
  sample.content_type = saved.content_type;
  sample.time = static_cast<std::int64_t>(std::time(nullptr));
  return sample;
}

}  // namespace pictures
