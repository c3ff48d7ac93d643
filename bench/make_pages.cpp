// make-pages DIR: writes the whole-process benchmark pages into DIR:
//   set/page-NNN.html        250 realistic result pages of about 200 KB
//   dense.html               10 MB with a link about every 100 bytes
//   adversarial/KIND-16m.html and KIND-32m.html, for the linearity check
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "page_generator.h"

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make-pages DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    for (int i = 0; i < 250; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "page-%03d.html", i);
      Write(dir / "set" / name, bench::RealisticPage(1000 + i));
    }
    Write(dir / "dense.html", bench::DensePage(2, 10 << 20));
    for (const bench::Adversarial kind : bench::kAllAdversarial) {
      for (const int mb : {16, 32}) {
        Write(dir / "adversarial" / (std::string(bench::Name(kind)) + "-" + std::to_string(mb) + "m.html"),
              bench::AdversarialPage(kind, static_cast<std::size_t>(mb) << 20));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-pages: %s\n", e.what());
    return 1;
  }
  return 0;
}
