// memmem-extract FILE...: the links of each file by four memmem calls a match.
#include "../memmem_matcher.h"
#include "extract_peer.h"

int main(int argc, char** argv) { return bench::ExtractWith<bench::MemmemMatcher>(argc, argv); }
