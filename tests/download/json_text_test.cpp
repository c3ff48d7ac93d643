// The one JSON string escaping, judged by Python: each text's JSON must be
// strict UTF-8 that json.loads reads back as the text itself, or, where the
// text holds bytes that are not UTF-8, as Python's own decoding with
// errors="replace" reads them (U+FFFD for each such stretch).

#include "pictures/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr char kCompare[] = R"(
import json, sys
for line in sys.stdin.buffer.read().split(b'\n')[:-1]:
    hex_text, encoded = line.split(b'\t', 1)
    expected = bytes.fromhex(hex_text.decode()).decode('utf-8', 'replace')
    got = json.loads(encoded.decode('utf-8'))
    print('ok' if got == expected else 'WRONG %s %r %r' % (hex_text.decode(), got, expected))
)";

TEST(JsonText, PythonReadsBackEveryText) {
  const std::vector<std::string> texts = {
      "",
      "a\"b\\c",
      std::string("\x01\x1f\x7f\b\f\n\r\t\0end", 12),
      "кот 猫 😀",
      "\x80",              // a continuation byte alone
      "\xD0",              // a start with nothing after it
      "\xE2\x82 a",        // three bytes cut after two
      "\xC0\xAF",          // an overlong '/'
      "\xE0\x80\xAF",      // another
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF\xFE",
      "\xF0\x9F\x98" "a\xF0\x9F\x98\x80",
      "ok\xD0\xBA\xD0\"q\"",
  };
  std::string input;
  for (const std::string& text : texts) {
    static const char digits[] = "0123456789abcdef";
    for (const char c : text) {
      input += digits[static_cast<unsigned char>(c) >> 4];
      input += digits[static_cast<unsigned char>(c) & 0xF];
    }
    input += '\t' + pictures::JsonString(text) + '\n';
  }
  const cli_test::Finished python = cli_test::RunProgram({"/usr/bin/python3", "-c", kCompare}, input);
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::string all_ok;
  for (std::size_t i = 0; i < texts.size(); ++i) all_ok += "ok\n";
  EXPECT_EQ(python.out, all_ok);
}

}  // namespace
