#pragma once
// --shard I/N and --shard env, as download and scrape take them.

#include <functional>
#include <optional>
#include <string>

#include "pictures/links/shard.h"

namespace cli {

using Environment = std::function<const char*(const char*)>;

// `text` is "I/N" (I from 0 to N - 1) or "env": a Slurm job array's task,
// shard (SLURM_ARRAY_TASK_ID - _MIN) / _STEP of SLURM_ARRAY_TASK_COUNT (or
// of the ids from _MIN to _MAX in steps of _STEP), refused for an array whose
// ids are not evenly spaced, else a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX with `shard_count` (--shard-count) as N. Raises
// EUsage naming `command` for anything else, for a missing or contradicting
// count and when neither environment is there.
pictures::Shard ReadShard(const std::string& text, const std::optional<std::string>& shard_count,
                          const std::string& command, const Environment& environment);

}  // namespace cli
