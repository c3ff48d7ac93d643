#include "pictures/links/shard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "cli_errors.h"
#include "pictures/links/link_line.h"
#include "shard_option.h"

namespace {

using pictures::Shard;

struct SplitCase {
  std::string name;
  std::vector<std::string> lines;
  std::uint32_t count;
};

std::vector<std::string> ManyHosts() {
  std::vector<std::string> lines;
  for (int h = 0; h < 60; ++h) {
    for (int k = 0; k < 3; ++k) {
      lines.push_back("http://host" + std::to_string(h) + ".example/p" + std::to_string(k) + ".jpg");
    }
  }
  return lines;
}

const std::vector<SplitCase> kSplits = {
    {"ManyHosts", ManyHosts(), 4},
    {"ManyHostsOneShard", ManyHosts(), 1},
    {"ManyHostsMoreShardsThanHosts", ManyHosts(), 97},
    {"OneHost", {"http://a.example/1.jpg", "http://a.example/2.jpg", "https://a.example/3.jpg"}, 4},
    {"HostCaseAndPort",
     {"http://Mixed.Example/1.jpg", "http://mixed.example:8080/2.jpg", "https://MIXED.example/3.jpg"}, 5},
    {"IdnAndIpHosts",
     {"http://кот.рф/1.jpg", "http://кот.рф/2.jpg", "http://xn--j1aim.xn--p1ai/3.jpg", "http://127.0.0.1:8080/a.png",
      "http://127.0.0.1:9090/b.png", "http://10.0.0.7/c.png", "http://[::1]:8080/d.png", "http://[::1]/e.png",
      "http://[2001:db8::1]/f.png"},
     3},
    {"RepeatedLinks",
     {"http://r.example/1.jpg", "http://r.example/1.jpg", "http://s.example/1.jpg", "http://s.example/1.jpg",
      "http://t.example/x.jpg"},
     2},
};

class ShardSplit : public ::testing::TestWithParam<SplitCase> {};

// Every link of the input lands in exactly one shard, and a host name is
// never split across shards.
TEST_P(ShardSplit, UnionIsTheInputShardsAreDisjointHostsWhole) {
  const SplitCase& c = GetParam();
  std::multiset<std::string> all;
  std::map<std::string, std::set<std::uint32_t>> shards_of_host;
  std::multiset<std::string> input;
  for (const std::string& line : c.lines) {
    const auto parsed = pictures::ParseLinkLine(line);
    const pictures::Link* link = std::get_if<pictures::Link>(&parsed);
    ASSERT_NE(link, nullptr) << line;
    input.insert(link->url);
    int taken = 0;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      if (!pictures::HostInShard(link->host, Shard{i, c.count})) continue;
      ++taken;
      all.insert(link->url);
      std::string name(pictures::HostName(link->host));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      shards_of_host[name].insert(i);
    }
    EXPECT_EQ(taken, 1) << line;
  }
  EXPECT_EQ(all, input);
  for (const auto& [host, shards] : shards_of_host) EXPECT_EQ(shards.size(), 1u) << host;
  if (c.count > 1 && c.count * 10 < c.lines.size()) {
    // Many hosts spread over the shards rather than piling into one.
    std::set<std::uint32_t> used;
    for (const auto& [host, shards] : shards_of_host) used.insert(*shards.begin());
    EXPECT_GT(used.size(), c.count / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ShardSplit, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return info.param.name; });

TEST(ShardOfHost, IsStableAcrossVersionsAndIgnoresCase) {
  // Fixed values: a changed hash would move hosts between the shards of a
  // rerun.
  EXPECT_EQ(pictures::ShardOfHost("example.com", 1000), pictures::ShardOfHost("EXAMPLE.com", 1000));
  EXPECT_EQ(pictures::ShardOfHost("", 1000), 14695981039346656037ULL % 1000);
  EXPECT_EQ(pictures::ShardOfHost("a", 1000000), 12638187200555641996ULL % 1000000);
  EXPECT_EQ(pictures::HostName("[::1]:80"), "[::1]");
  EXPECT_EQ(pictures::HostName("h.example:8080"), "h.example");
}

TEST(HostOfUrl, DropsSchemeUserPortAndCase) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://Pics.Example/a.jpg", "pics.example"},
      {"https://me:se:cr@t@pics.example:8443/a.jpg?x#y", "pics.example"},
      {"http://[::1]:8080/a.jpg", "[::1]"},
      {"http://h.example?q=1", "h.example"},
      {"h.example/a.jpg", "h.example"},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(pictures::HostOfUrl(url), host) << url;
}

// Links that name one host in different ways: the same shard, whatever the
// count.
const std::vector<std::vector<std::string>> kSameHost = {
    {"http://localhost/a.jpg", "http://localhost./b.jpg", "http://LocalHost.:8080/c.jpg", "https://localhost:443/d.jpg"},
    {"http://pics.example/a.jpg", "http://PICS.EXAMPLE./b.jpg", "http://user:secret@pics.example./c.jpg",
     "http://%70ics.example/d.jpg"},
    {"http://127.0.0.1/a.png", "http://127.0.0.1:9090/b.png"},
};

TEST(ShardOfHost, OneHostWrittenAnyWayIsOneShard) {
  for (const std::vector<std::string>& lines : kSameHost) {
    for (std::uint32_t count : {2u, 3u, 7u, 64u, 1000u}) {
      std::set<std::uint32_t> shards;
      for (const std::string& line : lines) {
        const auto parsed = pictures::ParseLinkLine(line);
        const pictures::Link* link = std::get_if<pictures::Link>(&parsed);
        ASSERT_NE(link, nullptr) << line;
        shards.insert(pictures::ShardOfHost(pictures::HostName(link->host), count));
      }
      EXPECT_EQ(shards.size(), 1u) << lines.front() << " in " << count << " shards";
    }
  }
  // Only the one dot that makes a name fully qualified goes.
  EXPECT_EQ(pictures::ShardOfHost("example.com.", 1000000), pictures::ShardOfHost("example.com", 1000000));
  EXPECT_NE(pictures::ShardOfHost("example.com", 1000000), pictures::ShardOfHost("examplecom", 1000000));
}

TEST(QueryInShard, WholeQueriesRoundRobin) {
  for (std::uint32_t count : {1u, 2u, 3u, 7u}) {
    for (std::size_t q = 0; q < 20; ++q) {
      int taken = 0;
      for (std::uint32_t i = 0; i < count; ++i) taken += pictures::QueryInShard(q, Shard{i, count}) ? 1 : 0;
      EXPECT_EQ(taken, 1);
      EXPECT_TRUE(pictures::QueryInShard(q, Shard{static_cast<std::uint32_t>(q % count), count}));
    }
  }
}

struct EnvCase {
  std::string name;
  std::string text;
  std::optional<std::string> shard_count;
  std::map<std::string, std::string> env;
  std::uint32_t index, count;  // the shard, when error is empty
  std::string error;
};

const std::vector<EnvCase> kEnvCases = {
    {"Given", "2/4", std::nullopt, {}, 2, 4, ""},
    {"GivenWithSameCount", "0/1", "1", {}, 0, 1, ""},
    {"SlurmCount", "env", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 3, 4, ""},
    {"SlurmCountFromOne", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 3, 4, ""},
    {"SlurmMinMax", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "7"}}, 0, 3, ""},
    {"SlurmStep", "env", std::nullopt,  // --array=0-6:2
     {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "6"},
      {"SLURM_ARRAY_TASK_STEP", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
     2, 4, ""},
    {"SlurmStepFromOne", "env", std::nullopt,  // --array=1-7:3
     {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "7"},
      {"SLURM_ARRAY_TASK_STEP", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
     2, 3, ""},
    {"SlurmStepRangeEndsOffStep", "env", std::nullopt,  // --array=0-7:2: ids 0, 2, 4, 6
     {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "7"},
      {"SLURM_ARRAY_TASK_STEP", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
     3, 4, ""},
    {"SlurmStepWithoutMax", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_STEP", "2"},
      {"SLURM_ARRAY_TASK_COUNT", "4"}},
     3, 4, ""},
    {"SlurmStepWithoutCount", "env", std::nullopt,  // --array=1-8:2: ids 1, 3, 5, 7
     {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"},
      {"SLURM_ARRAY_TASK_STEP", "2"}},
     1, 4, ""},
    {"SlurmStepOfTwo", "env", std::nullopt,  // --array=1-5:2
     {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "5"},
      {"SLURM_ARRAY_TASK_STEP", "2"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
     2, 3, ""},
    {"SlurmGaps", "env", std::nullopt,  // --array=1,3,7, as Slurm 22.05 describes it
     {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "7"},
      {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
     0, 0,
     "cmd: --shard env: the Slurm array's ids from 1 to 7 (3 tasks) do not go in steps of 1, so this task's rank "
     "among them is unknown; --shard env takes --array=A-B and --array=A-B:S; for a list of ids such as "
     "--array=1,3,7 give each task --shard I/N"},
    {"SlurmEvenList", "env", std::nullopt,  // --array=1,3,5, which Slurm gives step 1
     {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "5"},
      {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
     0, 0,
     "cmd: --shard env: the Slurm array's ids from 1 to 5 (3 tasks) do not go in steps of 1, so this task's rank "
     "among them is unknown; --shard env takes --array=A-B and --array=A-B:S; for a list of ids such as "
     "--array=1,3,7 give each task --shard I/N"},
    {"SlurmMaxBelowMin", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "4"}, {"SLURM_ARRAY_TASK_MAX", "2"}}, 0, 0,
     "cmd: --shard env: the Slurm array's ids from 4 to 2 do not go in steps of 1, so this task's rank among them "
     "is unknown; --shard env takes --array=A-B and --array=A-B:S; for a list of ids such as "
     "--array=1,3,7 give each task --shard I/N"},
    {"SlurmIdOffStep", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "7"},
      {"SLURM_ARRAY_TASK_STEP", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
     0, 0,
     "cmd: --shard env: SLURM_ARRAY_TASK_ID 3 is not SLURM_ARRAY_TASK_MIN 1 plus a multiple of "
     "SLURM_ARRAY_TASK_STEP 3"},
    {"SlurmZeroStep", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_STEP", "0"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, 0, 0,
     "cmd: --shard env: SLURM_ARRAY_TASK_STEP is 0"},
    {"SlurmBeforeKubernetes", "env", std::nullopt,
     {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "2"}, {"JOB_COMPLETION_INDEX", "0"}}, 1, 2, ""},
    {"Kubernetes", "env", "8", {{"JOB_COMPLETION_INDEX", "7"}}, 7, 8, ""},
    {"Neither", "env", std::nullopt, {}, 0, 0,
     "cmd: --shard env needs SLURM_ARRAY_TASK_ID (a Slurm job array) or JOB_COMPLETION_INDEX with --shard-count (a "
     "Kubernetes Indexed Job), and neither is set"},
    {"KubernetesWithoutCount", "env", std::nullopt, {{"JOB_COMPLETION_INDEX", "0"}}, 0, 0,
     "cmd: --shard env with JOB_COMPLETION_INDEX needs --shard-count N (the Job's completions)"},
    {"KubernetesIndexTooHigh", "env", "4", {{"JOB_COMPLETION_INDEX", "4"}}, 0, 0,
     "cmd: JOB_COMPLETION_INDEX gives shard 4 of 4, which is no shard from 0 to 3"},
    {"SlurmWithoutCount", "env", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "0"}}, 0, 0,
     "cmd: --shard env found SLURM_ARRAY_TASK_ID but neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX"},
    {"SlurmStepArray", "env", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0,
     "cmd: SLURM_ARRAY_TASK_ID gives shard 8 of 4, which is no shard from 0 to 3"},
    {"SlurmCountContradicted", "env", "3", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0,
     "cmd: --shard-count 3 contradicts the Slurm array's 4 tasks"},
    {"SlurmBadId", "env", std::nullopt, {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0,
     "cmd: SLURM_ARRAY_TASK_ID is not a shard index: 'x'"},
    {"IndexTooHigh", "4/4", std::nullopt, {}, 0, 0,
     "cmd: --shard 4/4 gives shard 4 of 4, which is no shard from 0 to 3"},
    {"NoSlash", "3", std::nullopt, {}, 0, 0, "cmd: --shard needs I/N (I from 0 to N-1) or 'env', not '3'"},
    {"Negative", "-1/4", std::nullopt, {}, 0, 0, "cmd: --shard needs I/N (I from 0 to N-1) or 'env', not '-1/4'"},
    {"ZeroShards", "0/0", std::nullopt, {}, 0, 0,
     "cmd: --shard needs a number of shards from 1 to 1000000, not '0'"},
    {"GivenCountContradicted", "1/4", "5", {}, 0, 0, "cmd: --shard-count 5 contradicts --shard 1/4"},
};

class ShardOption : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ShardOption, FromTheArgumentOrTheEnvironment) {
  const EnvCase& c = GetParam();
  const cli::Environment env = [&c](const char* name) -> const char* {
    const auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  };
  if (c.error.empty()) {
    const Shard shard = cli::ReadShard(c.text, c.shard_count, "cmd", env);
    EXPECT_EQ(shard.index, c.index);
    EXPECT_EQ(shard.count, c.count);
  } else {
    try {
      cli::ReadShard(c.text, c.shard_count, "cmd", env);
      ADD_FAILURE() << "no failure";
    } catch (const cli::EUsage& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShardOption, ::testing::ValuesIn(kEnvCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
