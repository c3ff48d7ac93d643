/*
 * Builds benchmark pages from a seeded splitmix64 generator, so each seed yields the same bytes.
 * RealisticPage assembles a head, two navigation bars, kLinksPerPage result blocks of random words
 * and a footer, sizing the text parts so the page approaches the requested size. DensePage repeats
 * short picture links, and AdversarialPage repeats fragments of the link literals. One Rng is
 * passed by reference through every helper, so the order of calls fixes the output: moving any
 * append or draw changes every later byte. Dense and adversarial pages are cut to exactly `size`
 * bytes, while realistic ones only approach it.
 */
#include "page_generator.h"

#include <array>

namespace bench {
namespace {

// splitmix64: tiny, and its output is fixed by the seed on every platform
// (unlike the standard distributions).
class Rng {
public:
  // The seed is the starting state; two generators with the same seed give the same sequence.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed increment to the state and then mixes a copy of it, so the state itself
  // only ever advances by that increment.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Reduces a draw modulo n, giving 0 to n-1; n must be above zero.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

private:
  std::uint64_t state_;
};

// Windows-1251 lower-case letters; upper case is 0x20 below.
constexpr std::array<unsigned char, 9> kVowels = {0xE0, 0xE5, 0xE8, 0xEE, 0xF3, 0xFB, 0xFF, 0xFD, 0xFE};
constexpr std::array<unsigned char, 20> kConsonants = {0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xEA,
                                                       0xEB, 0xEC, 0xED, 0xEF, 0xF0, 0xF1, 0xF2,
                                                       0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};

// Draws 1 to 4 consonant-vowel pairs and, one time in three, a closing consonant, so a word is 2
// to 9 bytes long. A capital only lowers the first byte, which is always a consonant.
std::string Word(Rng& rng, bool capital) {
  std::string word;
  const std::size_t syllables = 1 + rng.Below(4);
  for (std::size_t i = 0; i < syllables; ++i) {
    word += static_cast<char>(kConsonants[rng.Below(kConsonants.size())]);
    word += static_cast<char>(kVowels[rng.Below(kVowels.size())]);
  }
  if (rng.OneIn(3)) word += static_cast<char>(kConsonants[rng.Below(kConsonants.size())]);
  if (capital) word[0] = static_cast<char>(static_cast<unsigned char>(word[0]) - 0x20);
  return word;
}

// Running text with the entities and punctuation of a real description.
void AppendText(Rng& rng, std::string& out, std::size_t bytes) {
  // The loop only checks the size after each whole word and separator, so the text overruns
  // `bytes` by up to one of them; with `bytes` 0 nothing is appended.
  const std::size_t stop = out.size() + bytes;
  bool sentence_start = true;
  while (out.size() < stop) {
    out += Word(rng, sentence_start);
    sentence_start = false;
    // Cases 0 to 5 each come up about one time in 24; the other 18 values put a plain space after
    // the word.
    switch (rng.Below(24)) {
      case 0: out += ". "; sentence_start = true; break;
      case 1: out += ", "; break;
      case 2: out += "&nbsp;&mdash; "; break;
      case 3: out.append(" &laquo;").append(Word(rng, true)).append("&raquo; "); break;
      case 4: out.append(" ").append(std::to_string(rng.Below(3000))).append(" "); break;
      case 5: out += ".\r\n"; sentence_start = true; break;
      default: out += ' '; break;
    }
  }
}

// Every byte is encoded, ASCII included, so "a" becomes "%61" and a space becomes "%20"; the
// result is three times the input length.
std::string PercentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void AppendHead(Rng& rng, std::string& out, std::string_view title) {
  out += "<!DOCTYPE html>\r\n<html lang=\"ru\"><head>\r\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\r\n"
         "<title>";
  out += title;
  out += " &mdash; ";
  out += Word(rng, true);
  out += "</title>\r\n<link rel=\"stylesheet\" href=\"/static/main.css?v=";
  out += std::to_string(rng.Below(100000));
  out += "\">\r\n<style>\r\n";
  // Sixty style rules and fifty script lines add bulk that mentions "/search" and is full of
  // quotes, yet never contains "query=".
  for (int i = 0; i < 60; ++i) {
    out += ".c" + std::to_string(i) + " > a[href^=\"/search\"], .q" + std::to_string(rng.Below(90)) +
           " { margin: 0 " + std::to_string(rng.Below(20)) + "px; color: #" +
           std::to_string(100 + rng.Below(900)) + "; font: 13px/1.4 \"Tahoma\", sans-serif; }\r\n";
  }
  out += "</style>\r\n<script>\r\n";
  for (int i = 0; i < 50; ++i) {
    out += "  var q" + std::to_string(i) + " = document.querySelector(\"#r" +
           std::to_string(rng.Below(500)) + "\"); if (q" + std::to_string(i) +
           " && q.length > 0) { q.href = \"/search/?page=\" + n + \"&s=" +
           std::to_string(rng.Below(9)) + "\"; }\r\n";
  }
  out += "</script>\r\n</head>\r\n<body class=\"search\">\r\n";
}

// Writes links to pages 1 to 12 except the current one, which is shown in bold, so there are 11
// links. Each carries "query=" and "&p=" but no "&l=", so a matcher must pass over them without
// reporting a link.
void AppendNavigation(std::string& out, std::string_view query, int page) {
  out += "<div class=\"pages\">";
  for (int p = 1; p <= 12; ++p) {
    if (p == page) {
      out += "<b>" + std::to_string(p) + "</b> ";
      continue;
    }
    out += "<a href=\"/search/?query=";
    out += query;
    out += "&p=" + std::to_string(p) + "\">" + std::to_string(p) + "</a> ";
  }
  out += "</div>\r\n";
}

// Only the first href carries "&l=", so each block holds exactly one picture link. The tag links
// use "t=" and "&amp;", which are not part of the link form.
void AppendResult(Rng& rng, std::string& out, std::string_view query, int page, std::size_t bytes) {
  const std::size_t stop = out.size() + bytes;
  const std::string id = std::to_string(100000 + rng.Below(900000));
  const std::string host = "img" + std::to_string(rng.Below(8)) + ".photohost.example";
  out += "<div class=\"item\">\r\n<a href=\"/search/?query=";
  out += query;
  out += "&l=" + host + "/photos/20" + std::to_string(10 + rng.Below(15)) + "/" +
         std::to_string(1 + rng.Below(12)) + "/" + id + ".jpg&p=" + std::to_string(page) +
         "\"><img src=\"http://thumbs.photohost.example/t/" + id + ".jpg\" alt=\"";
  out += Word(rng, true) + " " + Word(rng, false);
  out += "\" width=\"160\" height=\"120\"></a>\r\n<p class=\"desc\">";
  // Room kept for the tags div that follows the description: 120 bytes plus 60 for each of the two
  // tags.
  const std::size_t tags = 120 + 2 * 60;
  // For example, with stop at 7000 and out at 1300, the text gets 7000 - 1300 - 240 = 5460 bytes.
  // If the link markup has already used up the room, the text falls back to 64 bytes.
  const std::size_t text = out.size() + tags < stop ? stop - out.size() - tags : 64;
  AppendText(rng, out, text);
  out += "</p>\r\n<div class=\"tags\">";
  for (int i = 0; i < 2; ++i) {
    const std::string tag = Word(rng, false);
    out += "<a href=\"/tag/?t=" + PercentEncoded(tag) + "&amp;from=search\">" + tag + "</a> ";
  }
  out += "</div>\r\n</div>\r\n";
}

}  // namespace

// The title is drawn first and its percent-encoded form becomes the query shared by every link,
// with a page number from 1 to 12. The result budget is whatever is left after the head, the first
// navigation bar and 1500 bytes held back for the footer. For example, with size 204800 and 20000
// bytes of head, the budget is 183300, or 6110 bytes for each of the 30 results.
std::string RealisticPage(std::uint64_t seed, std::size_t size) {
  Rng rng(seed);
  const std::string title = Word(rng, true) + " " + Word(rng, false);
  const std::string query = PercentEncoded(title);
  const int page = 1 + static_cast<int>(rng.Below(12));
  std::string out;
  out.reserve(size + 4096);
  AppendHead(rng, out, title);
  AppendNavigation(out, query, page);
  const std::size_t footer = 1500;
  // Once the head alone passes the limit the budget is 0, yet each result still writes its link
  // and 64 bytes of text.
  const std::size_t budget = out.size() + footer < size ? size - out.size() - footer : 0;
  for (int i = 0; i < kLinksPerPage; ++i) AppendResult(rng, out, query, page, budget / kLinksPerPage);
  AppendNavigation(out, query, page);
  out += "<div class=\"footer\">";
  // The footer text stops 40 bytes short of `size`, leaving room for the closing markup.
  if (out.size() + 40 < size) AppendText(rng, out, size - out.size() - 40);
  out += "</div>\r\n</body></html>\r\n";
  return out;
}

// The links draw from four queries: two plain ASCII ones and two percent-encoded random words.
// Each link is close to 100 bytes, so a 10 MB page holds roughly a hundred thousand of them.
std::string DensePage(std::uint64_t seed, std::size_t size) {
  Rng rng(seed);
  const std::string queries[] = {"cat", PercentEncoded(Word(rng, false)), "sea+sunset",
                                 PercentEncoded(Word(rng, true) + " " + Word(rng, false))};
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    const std::string id = std::to_string(100000 + rng.Below(900000));
    out += "<a href=\"/search/?query=";
    out += queries[rng.Below(std::size(queries))];
    out += "&l=i" + std::to_string(rng.Below(10)) + ".pics.example/p/" + id + ".jpg&p=" +
           std::to_string(1 + rng.Below(20)) + "\"><img src=\"/t/" + id + ".jpg\"></a>\r\n";
  }
  // Truncation usually cuts the last link short, so a matcher finds one link fewer than the loop
  // wrote.
  out.resize(size);
  return out;
}

// These strings name the benchmark runs and the files written by make-pages; "unknown" is only
// reached for a value outside the enum.
std::string_view Name(Adversarial kind) {
  switch (kind) {
    case Adversarial::kQueryRepeated: return "query-repeated";
    case Adversarial::kValueWithoutEnd: return "value-without-end";
    case Adversarial::kAmpersandRun: return "ampersand-run";
    case Adversarial::kQuoteRun: return "quote-run";
    case Adversarial::kQRun: return "q-run";
    case Adversarial::kNearMisses: return "near-misses";
  }
  return "unknown";
}

// `repeat` appends whole pieces until the size reaches `until`, so each phase can overshoot by up
// to one piece, and the next phase starts where the last one stopped.
std::string AdversarialPage(Adversarial kind, std::size_t size) {
  std::string out;
  out.reserve(size + 16);
  const auto repeat = [&](std::string_view piece, std::size_t until) {
    while (out.size() < until) out += piece;
  };
  switch (kind) {
    case Adversarial::kQueryRepeated:
      repeat("query=", size);
      break;
    case Adversarial::kValueWithoutEnd:
      out += "query=";
      repeat("&l=", size);
      break;
    case Adversarial::kAmpersandRun:
      out += "query=&l=";
      repeat("&", size);
      break;
    case Adversarial::kQuoteRun:
      out += "query=&l=&p=";
      repeat("\"", size);
      break;
    case Adversarial::kQRun:
      repeat("q", size);
      break;
    case Adversarial::kNearMisses:
      // A quarter of the page per search, each only almost finding its literal.
      repeat("querz=qu=ry=", size / 4);
      out += "query=";
      repeat("&lx&x=&&l", size / 2);
      out += "&l=";
      repeat("&px&x=&&p", 3 * size / 4);
      out += "&p=";
      repeat("\"x>\" >\"\"", size);
      break;
  }
  // Cuts the overshoot of the last repeat; the last phase always reaches `size`, so the page is
  // never shorter than it.
  out.resize(size);
  return out;
}

}  // namespace bench
