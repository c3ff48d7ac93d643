// pcre2-extract FILE...: the links of each file by PCRE2 with JIT.
#include <cstdio>
#include <stdexcept>

#include "../pcre2_matcher.h"
#include "extract_peer.h"

int main(int argc, char** argv) {
  try {
    return bench::ExtractWith<bench::Pcre2Matcher>(argc, argv);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "pcre2-extract: %s\n", e.what());
    return 1;
  }
}
