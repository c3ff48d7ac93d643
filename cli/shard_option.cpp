#include "shard_option.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "cli_errors.h"

namespace cli {
namespace {

// Far beyond any array a scheduler runs (Slurm's MaxArraySize defaults to
// 1001), small enough that no count overflows.
constexpr long long kMaxShards = 1000000;

std::optional<long long> Number(const std::string& text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class ShardReader {
public:
  ShardReader(const std::string& command, const Environment& environment)
      : command_(command), environment_(environment) {}

  [[noreturn]] void Fail(const std::string& why) const { throw EUsage(command_ + ": " + why); }

  long long Count(const std::string& text, const std::string& what) const {
    const std::optional<long long> n = Number(text);
    if (!n || *n < 1 || *n > kMaxShards) {
      Fail(what + " needs a number of shards from 1 to " + std::to_string(kMaxShards) + ", not '" + text + "'");
    }
    return *n;
  }

  long long Variable(const char* name) const {
    const char* value = environment_(name);
    if (value == nullptr) Fail(std::string(name) + " is not set");
    const std::optional<long long> n = Number(value);
    if (!n || *n < 0 || *n >= kMaxShards) Fail(std::string(name) + " is not a shard index: '" + value + "'");
    return *n;
  }

  bool Has(const char* name) const {
    const char* value = environment_(name);
    return value != nullptr && *value != '\0';
  }

  pictures::Shard Make(long long index, long long count, const std::string& from) const {
    if (index >= count) {
      Fail(from + " gives shard " + std::to_string(index) + " of " + std::to_string(count) +
           ", which is no shard from 0 to " + std::to_string(count - 1));
    }
    return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(count)};
  }

  // A Slurm array counts its tasks from _MIN, so --array=1-4 gives the
  // shards 0 to 3 as --array=0-3 does; an array with a step leaves gaps,
  // which the index check refuses.
  pictures::Shard Slurm(const std::optional<std::string>& shard_count) const {
    const long long id = Variable("SLURM_ARRAY_TASK_ID");
    const long long min = Has("SLURM_ARRAY_TASK_MIN") ? Variable("SLURM_ARRAY_TASK_MIN") : 0;
    long long count = 0;
    if (Has("SLURM_ARRAY_TASK_COUNT")) {
      count = Count(environment_("SLURM_ARRAY_TASK_COUNT"), "SLURM_ARRAY_TASK_COUNT");
    } else if (Has("SLURM_ARRAY_TASK_MAX")) {
      count = Variable("SLURM_ARRAY_TASK_MAX") - min + 1;
    } else {
      Fail("--shard env found SLURM_ARRAY_TASK_ID but neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX");
    }
    if (id < min || count < 1) Fail("--shard env: SLURM_ARRAY_TASK_ID is below SLURM_ARRAY_TASK_MIN");
    if (shard_count && Count(*shard_count, "--shard-count") != count) {
      Fail("--shard-count " + *shard_count + " contradicts the Slurm array's " + std::to_string(count) + " tasks");
    }
    return Make(id - min, count, "SLURM_ARRAY_TASK_ID");
  }

  pictures::Shard Kubernetes(const std::optional<std::string>& shard_count) const {
    if (!shard_count) {
      Fail("--shard env with JOB_COMPLETION_INDEX needs --shard-count N (the Job's completions)");
    }
    return Make(Variable("JOB_COMPLETION_INDEX"), Count(*shard_count, "--shard-count"), "JOB_COMPLETION_INDEX");
  }

  pictures::Shard Given(const std::string& text, const std::optional<std::string>& shard_count) const {
    const std::size_t slash = text.find('/');
    const std::optional<long long> index = slash == std::string::npos ? std::nullopt : Number(text.substr(0, slash));
    if (!index || *index < 0) Fail("--shard needs I/N (I from 0 to N-1) or 'env', not '" + text + "'");
    const long long count = Count(text.substr(slash + 1), "--shard");
    if (shard_count && Count(*shard_count, "--shard-count") != count) {
      Fail("--shard-count " + *shard_count + " contradicts --shard " + text);
    }
    return Make(*index, count, "--shard " + text);
  }

private:
  const std::string& command_;
  const Environment& environment_;
};

}  // namespace

pictures::Shard ReadShard(const std::string& text, const std::optional<std::string>& shard_count,
                          const std::string& command, const Environment& environment) {
  const ShardReader reader(command, environment);
  if (text != "env") return reader.Given(text, shard_count);
  if (reader.Has("SLURM_ARRAY_TASK_ID")) return reader.Slurm(shard_count);
  if (reader.Has("JOB_COMPLETION_INDEX")) return reader.Kubernetes(shard_count);
  reader.Fail(
      "--shard env needs SLURM_ARRAY_TASK_ID (a Slurm job array) or JOB_COMPLETION_INDEX with --shard-count (a "
      "Kubernetes Indexed Job), and neither is set");
}

}  // namespace cli
