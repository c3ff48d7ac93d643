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

  // A Slurm task's shard is its rank among the array's ids, which Slurm
  // does not give: --array=1-4 runs the shards 0 to 3 as --array=0-3 does,
  // and --array=0-6:2 runs ids 0, 2, 4, 6 as the shards 0 to 3. A list
  // (--array=1,3,7, and --array=1,3,5 too, which Slurm gives step 1) leaves
  // the rank unknown, and is refused rather than guessed.
  pictures::Shard Slurm(const std::optional<std::string>& shard_count) const {
    const long long id = Variable("SLURM_ARRAY_TASK_ID");
    const long long min = Has("SLURM_ARRAY_TASK_MIN") ? Variable("SLURM_ARRAY_TASK_MIN") : 0;
    const long long step = Has("SLURM_ARRAY_TASK_STEP") ? Variable("SLURM_ARRAY_TASK_STEP") : 1;
    if (step < 1) Fail("--shard env: SLURM_ARRAY_TASK_STEP is 0");
    if (id < min) Fail("--shard env: SLURM_ARRAY_TASK_ID is below SLURM_ARRAY_TASK_MIN");
    std::optional<long long> count;
    if (Has("SLURM_ARRAY_TASK_COUNT")) count = Count(environment_("SLURM_ARRAY_TASK_COUNT"), "SLURM_ARRAY_TASK_COUNT");
    if (Has("SLURM_ARRAY_TASK_MAX")) {
      // --array=0-7:2 may name 7 as its end, with 6 its last id.
      const long long max = Variable("SLURM_ARRAY_TASK_MAX");
      if (max < min || (count && *count != (max - min) / step + 1)) Uneven(count, min, max, step);
      count = (max - min) / step + 1;
    }
    if (!count) {
      Fail("--shard env found SLURM_ARRAY_TASK_ID but neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX");
    }
    if ((id - min) % step != 0) {
      Fail("--shard env: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not SLURM_ARRAY_TASK_MIN " +
           std::to_string(min) + " plus a multiple of SLURM_ARRAY_TASK_STEP " + std::to_string(step));
    }
    if (shard_count && Count(*shard_count, "--shard-count") != *count) {
      Fail("--shard-count " + *shard_count + " contradicts the Slurm array's " + std::to_string(*count) + " tasks");
    }
    return Make((id - min) / step, *count, "SLURM_ARRAY_TASK_ID");
  }

  [[noreturn]] void Uneven(std::optional<long long> count, long long min, long long max, long long step) const {
    Fail("--shard env: the Slurm array's ids from " + std::to_string(min) + " to " + std::to_string(max) +
         (count ? " (" + std::to_string(*count) + " tasks)" : std::string()) + " do not go in steps of " +
         std::to_string(step) +
         ", so this task's rank among them is unknown; --shard env takes --array=A-B and --array=A-B:S; for a "
         "list of ids such as --array=1,3,7 give each task --shard I/N");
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
