#pragma once
// Which part of a job one machine does when N machines share it without
// talking to each other: each takes the links (or queries) of its own
// shard, and the N shards together hold every one exactly once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pictures {

struct Shard {
  std::uint32_t index = 0;  // from 0 to count - 1
  std::uint32_t count = 1;
};

// The host name of a Link's "host:port" key, without the port; an IPv6
// address keeps its brackets.
std::string_view HostName(std::string_view host_port);
// The host name of a link as text (scheme, user and port dropped),
// lower-cased: for counting by host where no Link was made.
std::string HostOfUrl(std::string_view url);

// The shard of a host name: a stable hash (FNV-1a, 64 bits, over the name
// lower-cased, without a trailing dot) modulo count, the same on every
// machine and in every version, so all links of one host go to one shard
// and its politeness limits hold without coordination. The name is taken as the link writes
// it: an IDN host in Unicode and the same host in punycode may differ.
std::uint32_t ShardOfHost(std::string_view host_name, std::uint32_t count);

// A link of host "host:port" (a Link's key) belongs to `shard`.
bool HostInShard(std::string_view host_port, const Shard& shard);

// Queries go by their place in the list given (counting from 0) modulo
// count: shards share the list, whole queries each, and get as many as one
// another within one.
bool QueryInShard(std::size_t query_index, const Shard& shard);

}  // namespace pictures
