#pragma once
// scrape --robots: the search host's robots.txt, read once before the first
// page with the pages' own client, proxy and timeouts.

#include <string>

#include "scrape/run/long_run.h"
#include "scrape/text/robots_txt.h"

namespace scrape {

// The rules for the plan's search host. A 4xx allows everything; a 5xx or
// no answer nothing, and `why` then says what came instead (ASCII, or the
// error's message in Windows-1251).
RobotsTxt ReadSearchRobots(const LongRunPlan& plan, std::string& why);

}  // namespace scrape
