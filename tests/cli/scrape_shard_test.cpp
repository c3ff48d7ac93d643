// scrape --shard: whole queries per shard, every query in exactly one, and a
// journal that knows its shard.

#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace cli_test {
namespace {

class ScrapeShard : public ParserCli {};

// std::getline drops each '\n', so a trailing newline adds no empty last element, and empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ScrapeShard, EveryQueryInOneShardOnly) {
  // The Cyrillic query checks that a multi-byte UTF-8 query is also placed in exactly one shard.
  const std::vector<std::string> queries = {"a", "b", "c", "d", "e", "кот"};
  std::vector<std::string> base;
  for (const std::string& q : queries) base.insert(base.end(), {"--query", q});
  // No answers are queued for this test; with --dry-run each run's output is taken as its list of
  // page addresses, one per line.
  base.insert(base.end(), {"--from", "1", "--to", "2", "--dry-run"});
  // The run without --shard gives the reference set of addresses that the shards together must
  // reproduce.
  const Finished whole = Scrape(base);
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  // Seven shards for six queries leaves at least one shard with no queries, and that shard must
  // still exit 0.
  for (const char* shards : {"1", "4", "7"}) {
    std::multiset<std::string> all;
    std::map<std::string, std::set<int>> shards_of_query;
    for (int i = 0; i < std::stoi(shards); ++i) {
      std::vector<std::string> args = base;
      // Shard i of n is written "i/n", with i running from 0 to n-1.
      args.insert(args.end(), {"--shard", std::to_string(i) + "/" + shards});
      const Finished r = Scrape(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      for (const std::string& url : Lines(r.out)) {
        all.insert(url);
        // The key runs from "query=" up to "&p=", so pages 1 and 2 of one query share a key. For
        // example, ".../search/?query=b&p=2" gives "query=b".
        const std::size_t from = url.find("query=");
        shards_of_query[url.substr(from, url.find("&p=") - from)].insert(i);
      }
    }
    // A query whose pages came from two shards would leave a set of size 2 here.
    for (const auto& [query, in] : shards_of_query) EXPECT_EQ(in.size(), 1u) << query;
    const std::vector<std::string> expected = Lines(whole.out);
    // Comparing multisets catches both a lost address and one written by two shards.
    EXPECT_EQ(all, std::multiset<std::string>(expected.begin(), expected.end())) << shards;
  }
}

TEST_F(ScrapeShard, FromTheEnvironmentAndRefusals) {
  // Slurm task 1 of 2 over queries a, b and c is expected to give only b's one page.
  const Finished slurm =
      RunProgram({"/usr/bin/env", "SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=2", PARSER_CLI, "scrape", "--host",
                  Host(), "--query", "a", "--query", "b", "--query", "c", "--from", "1", "--to", "1", "--dry-run",
                  "--shard", "env"});
  EXPECT_EQ(slurm.exit_code, 0) << slurm.err;
  EXPECT_EQ(slurm.out, "http://" + Host() + "/search/?query=b&p=1\n");
  // env -u removes both index variables, so --shard env finds neither and the run is refused with
  // exit 2.
  const Finished none = RunProgram({"/usr/bin/env", "-u", "SLURM_ARRAY_TASK_ID", "-u", "JOB_COMPLETION_INDEX",
                                    PARSER_CLI, "scrape", "--query", "a", "--from", "1", "--to", "1", "--shard", "env"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err,
            "parser-cli scrape: --shard env needs SLURM_ARRAY_TASK_ID (a Slurm job array) or JOB_COMPLETION_INDEX "
            "with --shard-count (a Kubernetes Indexed Job), and neither is set\n");
  const Finished count = Scrape({"--query", "a", "--from", "1", "--to", "1", "--shard-count", "2"});
  EXPECT_EQ(count.exit_code, 2);
  EXPECT_EQ(count.err, "parser-cli scrape: --shard-count needs --shard\n");
}

// A journal begun for one shard does not go on as a run of all queries.
TEST_F(ScrapeShard, TheJournalKeepsItsShard) {
  const std::string output = (dir / "links.txt").string();
  const std::string journal = (dir / "links.journal").string();
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--query", "a", "--from", "1", "--to", "1", "--output", output,
                                     "--journal", journal, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Scrape(args);
  };
  // Only one answer is queued, because the second run is refused before it makes any request.
  server.Respond(Ok(Page({"n/1"})));
  ASSERT_EQ(run({"--shard", "0/1"}).exit_code, 0);
  // Shard 0/1 covers every query, yet a rerun without --shard is still refused, because the
  // journal compares the arguments.
  const Finished r = run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "parser-cli scrape: the journal " + journal +
                       " belongs to a run with other arguments: --shard differs\n");
}

}  // namespace
}  // namespace cli_test
