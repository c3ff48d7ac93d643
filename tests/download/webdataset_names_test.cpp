// Member names that are not ASCII, in whatever locale the process runs:
// the C locale (where libarchive's pax writer once crashed on them), C.UTF-8
// and Latin-1 (which shows other characters for the same bytes). The tars
// are read back by the writer itself, by Python's tarfile and by GNU tar,
// and every name must come back as the bytes it was written with.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures/webdataset/webdataset_writer.h"
#include "process.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Finished;
using cli_test::RunProgram;

const std::vector<std::string> kKeys = {"кот-0123456789ab", "猫の写真-0123456789ab", "😀🐈-0123456789ab",
                                        "plain-0123456789ab"};

// Each member of each tar: its name's bytes in hex, then its pax records'
// keywords (a standard "path", never "hdrcharset=BINARY", which GNU tar
// warns about).
constexpr char kPythonNames[] = R"(
import os, sys, tarfile
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if name.endswith('.tar'):
        with tarfile.open(os.path.join(folder, name), encoding='utf-8', errors='surrogateescape') as tar:
            for m in tar.getmembers():
                print(m.name.encode('utf-8', 'surrogateescape').hex(), ' '.join(sorted(m.pax_headers)))
)";

using testing_support::Hex;

// A Latin-1 locale made with localedef for this test program, found
// through LOCPATH, and the names of the locales the cases run in.
class LocaleNames : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    locales_ = new fs::path(fs::temp_directory_path() / ("webdataset-locales-" + std::to_string(::getpid())));
    fs::create_directories(*locales_);
    const Finished made = RunProgram({"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1",
                                      (*locales_ / "latin1").string()});
    // localedef exits 1 on mere warnings; the locale is there all the same.
    ASSERT_TRUE(fs::exists(*locales_ / "latin1" / "LC_CTYPE")) << made.err;
    ::setenv("LOCPATH", locales_->c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("LOCPATH");
    fs::remove_all(*locales_);
    delete locales_;
  }

  LocaleNames() : dir(fs::temp_directory_path() / ("webdataset-names-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~LocaleNames() override {
    std::setlocale(LC_CTYPE, "C");
    fs::remove_all(dir);
  }

  static fs::path* locales_;
  fs::path dir;
};

fs::path* LocaleNames::locales_ = nullptr;

TEST_F(LocaleNames, NamesComeBackAsTheirBytesInEveryLocale) {
  for (const std::string locale : {"C", "C.UTF-8", "latin1"}) {
    SCOPED_TRACE(locale);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    ASSERT_NE(std::setlocale(LC_CTYPE, locale.c_str()), nullptr);
    {
      pictures::WebDatasetWriter writer((dir / "out").string(), "pics", 3);
      for (const std::string& key : kKeys) {
        pictures::Sample sample;
        sample.key = key;
        sample.ext = "png";
        sample.url = "http://h.example/" + key + ".png";
        writer.Add(sample, "\x89PNG\r\n\x1A\n" + key);
      }
      writer.Finish();
    }
    // The writer's own reader finds every key of the finished tars.
    const pictures::WebDatasetWriter again((dir / "out").string(), "pics", 3);
    for (const std::string& key : kKeys) EXPECT_TRUE(again.Has(key)) << key;
    std::string python_expected;
    std::string tar_expected;
    for (const std::string& key : kKeys) {
      const bool ascii = key.starts_with("plain");
      for (const std::string ext : {".png", ".json"}) {
        python_expected += Hex(key + ext) + " " + (ascii ? "" : "path") + "\n";
        tar_expected += key + ext + "\n";
      }
    }
    const Finished python = RunProgram({"/usr/bin/python3", "-c", kPythonNames, (dir / "out").string()});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, python_expected);
    const Finished tar = RunProgram({"/bin/bash", "-c",
                                     "cd \"$0\" && export LC_ALL=C.UTF-8 && tar -tf pics-000000.tar && "
                                     "tar -tf pics-000001.tar",
                                     (dir / "out").string()});
    EXPECT_EQ(tar.exit_code, 0) << tar.err;
    EXPECT_EQ(tar.out, tar_expected);
    EXPECT_EQ(tar.err, "");
  }
}

}  // namespace
