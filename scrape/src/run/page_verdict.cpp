#include "scrape/run/page_verdict.h"

#include <array>
#include <cstddef>
#include <set>

#include "scrape/text/ascii.h"
#include "scrape/text/link_matcher.h"

namespace scrape {
namespace {

// The signs, all ASCII and matched without regard to case on the bytes as
// they came. The README and the man page list the same.
//
// In the body anywhere: the widgets and scripts of the common challenges.
constexpr std::array<std::string_view, 5> kChallengeScripts = {
    "g-recaptcha", "h-captcha", "cf-turnstile", "_cf_chl_opt", "challenge-platform",
};
// In the <title>: the titles challenge and block pages carry.
constexpr std::array<std::string_view, 5> kChallengeTitles = {
    "just a moment...", "attention required", "access denied", "ddos-guard", "are you a robot",
};
// Inside a <form>: a field asking for a captcha.
constexpr std::string_view kCaptchaField = "captcha";
// The cf-mitigated header's value on a challenge.
constexpr std::string_view kMitigatedChallenge = "challenge";
// In the path a redirect ended at: a login wall.
constexpr std::array<std::string_view, 5> kLoginPaths = {"login", "signin", "sign_in", "auth", "account"};
// The password field of a page's only form: a login form.
constexpr std::array<std::string_view, 3> kPasswordFields = {
    "type=\"password\"", "type='password'", "type=password",
};
// The ends of picture addresses, for a changed layout.
constexpr std::array<std::string_view, 6> kPictureEnds = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif"};

// A sign quoted from what the site sent (a path, a reason phrase), cut to
// 80 bytes with every byte outside printable ASCII made "?".
std::string Printable(std::string_view text) {
  std::string sign(text.substr(0, 80));
  for (char& c : sign) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return sign;
}

bool Contains(std::string_view text, std::string_view lower) {
  return FindIgnoreCase(text, lower) != std::string_view::npos;
}

// The text of the first <title> element, or "".
std::string_view Title(std::string_view body) {
  const std::size_t open = FindIgnoreCase(body, "<title");
  if (open == std::string_view::npos) return {};
  const std::size_t start = body.find('>', open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = FindIgnoreCase(body, "</title", start);
  return body.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
}

// The <form> elements of a page, each up to its "</form" or the page's end.
template <typename F>
int ForEachForm(std::string_view body, F&& on_form) {
  int forms = 0;
  for (std::size_t at = FindIgnoreCase(body, "<form"); at != std::string_view::npos;
       at = FindIgnoreCase(body, "<form", at + 5)) {
    ++forms;
    const std::size_t end = FindIgnoreCase(body, "</form", at);
    on_form(body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  return forms;
}

// A byte that cannot stand in an address written into markup, a script or
// text: where one found backwards from its picture ending starts.
bool EndsAddress(char c) {
  return IsBlank(c) || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == '=' || c == ',' || c == '`';
}

// The picture addresses of a page: each ending in one of kPictureEnds, not
// followed by a letter or digit (".png" but not ".pngx"), back to the byte
// before it that cannot stand in an address.
std::set<std::string_view> PictureAddresses(std::string_view body) {
  std::set<std::string_view> found;
  for (const std::string_view ending : kPictureEnds) {
    for (std::size_t at = FindIgnoreCase(body, ending); at != std::string_view::npos;
         at = FindIgnoreCase(body, ending, at + 1)) {
      const std::size_t end = at + ending.size();
      if (end < body.size() && (IsAsciiAlpha(body[end]) || IsAsciiDigit(body[end]))) continue;
      std::size_t start = at;
      while (start > 0 && !EndsAddress(body[start - 1])) --start;
      if (start < at) found.insert(body.substr(start, end - start));
    }
  }
  return found;
}

PageVerdict Challenge(const FetchedPage& page, std::string_view seen) {
  if (EqualsIgnoreCase(TrimBlanks(page.mitigated), kMitigatedChallenge)) {
    return {Verdict::kChallenge, "cf-mitigated: challenge"};
  }
  const std::string_view body = page.body;
  for (const std::string_view sign : kChallengeScripts) {
    if (Contains(body, sign) && !Contains(seen, sign)) return {Verdict::kChallenge, std::string(sign)};
  }
  const std::string_view title = Title(body);
  for (const std::string_view sign : kChallengeTitles) {
    if (Contains(title, sign) && !Contains(Title(seen), sign)) return {Verdict::kChallenge, std::string(sign)};
  }
  bool captcha_form = false;
  ForEachForm(body, [&](std::string_view form) { captcha_form = captcha_form || Contains(form, kCaptchaField); });
  if (captcha_form && !Contains(seen, kCaptchaField)) return {Verdict::kChallenge, "captcha form"};
  return {Verdict::kEnd, {}};
}

PageVerdict Login(const FetchedPage& page) {
  if (page.redirected) {
    for (const std::string_view sign : kLoginPaths) {
      if (Contains(page.path, sign)) return {Verdict::kLogin, "redirect to " + Printable(page.path)};
    }
  }
  bool password = false;
  const int forms = ForEachForm(page.body, [&](std::string_view form) {
    for (const std::string_view field : kPasswordFields) password = password || Contains(form, field);
  });
  if (forms == 1 && password) return {Verdict::kLogin, "password form"};
  return {Verdict::kEnd, {}};
}

PageVerdict Changed(const FetchedPage& page, std::string_view seen) {
  int fresh = 0;
  for (const std::string_view address : PictureAddresses(page.body)) fresh += seen.find(address) == std::string_view::npos;
  if (fresh >= kChangedPictures) return {Verdict::kChanged, std::to_string(fresh) + " picture addresses"};
  return {Verdict::kEnd, {}};
}

constexpr std::array<std::string_view, 6> kNames = {"links", "end", "challenge", "login", "changed", "blocked"};

// What the site's answer means for the run, after the verdict's sign.
std::string_view Meaning(Verdict verdict) {
  switch (verdict) {
    case Verdict::kChallenge:
      return "the site asks for a human; the query stopped";
    case Verdict::kLogin:
      return "the site asks to sign in; the query stopped";
    case Verdict::kBlocked:
      return "the site refuses the client; the query stopped";
    case Verdict::kChanged:
      return "the site changed its layout, and the link pattern no longer fits; the run stopped";
    case Verdict::kLinks:
    case Verdict::kEnd:
      break;
  }
  return "the run goes on";
}

}  // namespace

std::string_view VerdictName(Verdict verdict) { return kNames[static_cast<std::size_t>(verdict)]; }

std::optional<Verdict> VerdictNamed(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Verdict>(i);
  }
  return std::nullopt;
}

PageVerdict PageJudge::Linkless(const FetchedPage& page) const {
  const std::string_view seen = SeenOnHost(page.host);
  if (PageVerdict v = Challenge(page, seen); v.verdict != Verdict::kEnd) return v;
  if (PageVerdict v = Login(page); v.verdict != Verdict::kEnd) return v;
  return Changed(page, seen);
}

void PageJudge::WithLinks(const std::string& host, std::string_view body) {
  if (!with_links_.contains(host)) with_links_.emplace(host, body);
}

std::optional<PageVerdict> PageJudge::Refused(const EIdHTTPProtocolException& error) {
  const int code = error.Code();
  if (code != 401 && code != 403 && code != 451 && code != 429) return std::nullopt;
  // The status line without its version: "403 Forbidden".
  const std::string& line = error.Message();
  const std::size_t space = line.find(' ');
  return PageVerdict{Verdict::kBlocked,
                     space == std::string::npos ? std::to_string(code) : Printable(std::string_view(line).substr(space + 1))};
}

std::string_view PageJudge::SeenOnHost(const std::string& host) const {
  const auto it = with_links_.find(host);
  return it == with_links_.end() ? std::string_view() : std::string_view(it->second);
}

std::string VerdictMessage(const PageVerdict& verdict, std::int64_t page, std::string_view query) {
  return "page " + std::to_string(page) + " of query '" + std::string(query) + "' is a " +
         std::string(VerdictName(verdict.verdict)) + " page (" + verdict.sign + "): " +
         std::string(Meaning(verdict.verdict));
}

}  // namespace scrape
