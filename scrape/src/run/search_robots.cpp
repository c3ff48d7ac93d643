#include "scrape/run/search_robots.h"

#include "scrape/errors.h"
#include "scrape/http/http_client.h"
#include "scrape/text/search_url.h"

namespace scrape {

RobotsTxt ReadSearchRobots(const LongRunPlan& plan, std::string& why) {
  const std::string url = std::string(UrlOrigin(PageUrl(plan.search_host, "", 1))) + "/robots.txt";
  RobotsTxt rules;
  try {
    HttpClient client(*plan.dialer, plan.fetch);
    const FetchedPage page = client.Fetch(url);
    rules = RobotsTxt::FromAnswer(200, page.body);
  } catch (const EIdHTTPProtocolException& e) {
    rules = RobotsTxt::FromAnswer(e.Code(), "");
    if (rules.NothingIsAllowed()) why = e.Message();
  } catch (const EIdException& e) {
    why = e.Message();
    rules = RobotsTxt::NothingAllowed();
  }
  return rules;
}

}  // namespace scrape
