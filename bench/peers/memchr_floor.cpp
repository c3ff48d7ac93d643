// memchr-floor FILE...: maps each file and reads every byte once (a memchr for
// a byte the pages lack), printing nothing. No search over the same mapping
// can be much faster: it is the floor the other figures are measured against.
#include <cstring>

#include "extract_peer.h"

int main(int argc, char** argv) {
  return bench::ExtractFiles(argc, argv, [](std::string_view page, bench::Output&) {
    const void* volatile found = std::memchr(page.data(), '\0', page.size());
    (void)found;
  });
}
