#include "scrape/run/parse_run.h"

#include <chrono>
#include <cstdint>

#include "scrape/errors.h"
#include "scrape/http/http_client.h"
#include "scrape/run/page_verdict.h"
#include "scrape/run/pause.h"
#include "scrape/text/link_matcher.h"
#include "scrape/text/search_url.h"
#include "scrape/text/str_to_int.h"

namespace scrape {

std::string SearchUrl;
std::string PageText;

void ParseRun(RunWindow& window, const RunSettings& settings) {
  const std::int32_t first = StrToInt(window.ReadBox(Box::FirstPage));
  const std::int32_t last = StrToInt(window.ReadBox(Box::LastPage));
  const std::int32_t delay = StrToInt(window.ReadBox(Box::Delay));

  FetchOptions options;
  options.tls = settings.tls;
  options.proxy = settings.proxy;
  if (last >= first) {
    // 64-bit so that the full 32-bit range neither overflows the count nor
    // the page number after the last page.
    std::int64_t pages_left = static_cast<std::int64_t>(last) - first + 1;
    std::int64_t page = first;
    PageJudge judge;
    FetchedPage fetched;
    while (pages_left != 0) {
      const std::string query = window.ReadBox(Box::Query);
      SearchUrl = PageUrl(settings.search_host, query, page);
      // A refusal (401, 403, 451, 429) escapes as the window has always
      // reported it: its status line already says what happened.
      {
        HttpClient client(*settings.dialer, options);
        client.Fetch(SearchUrl, fetched);
      }
      PageText = fetched.body;
      bool any = false;
      ForEachLink(PageText, [&](std::string_view value) {
        any = true;
        window.AppendLine(ResultLine(value));
      });
      if (any) {
        judge.WithLinks(fetched.host, fetched.body);
      } else if (const PageVerdict verdict = judge.Linkless(fetched); IsOdd(verdict.verdict)) {
        throw EOddPage(VerdictMessage(verdict, page, query));
      }
      // A negative delay pauses as 0 does.
      Pause(std::chrono::milliseconds(delay));
      window.ProcessMessages();
      ++page;
      --pages_left;
    }
  }
  window.ShowNotice(kRunDoneNotice);
}

void ReleaseRunState() {
  SearchUrl.clear();
  SearchUrl.shrink_to_fit();
  PageText.clear();
  PageText.shrink_to_fit();
}

}  // namespace scrape
