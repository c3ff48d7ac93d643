#include "pictures/links/shard.h"

#include <string>

namespace pictures {

std::string_view HostName(std::string_view host_port) {
  if (!host_port.empty() && host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    return close == std::string_view::npos ? host_port : host_port.substr(0, close + 1);
  }
  const std::size_t colon = host_port.rfind(':');
  return colon == std::string_view::npos ? host_port : host_port.substr(0, colon);
}

std::string HostOfUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view authority = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host(HostName(authority));
  for (char& c : host) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return host;
}

std::uint32_t ShardOfHost(std::string_view host_name, std::uint32_t count) {
  // "localhost." is the same host as "localhost", written as a fully
  // qualified name.
  if (!host_name.empty() && host_name.back() == '.') host_name.remove_suffix(1);
  // FNV-1a's published constants: the hash must never change, or a rerun
  // of a shard would take other hosts than its first run.
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : host_name) {
    const auto byte = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return count == 0 ? 0 : static_cast<std::uint32_t>(hash % count);
}

bool HostInShard(std::string_view host_port, const Shard& shard) {
  return ShardOfHost(HostName(host_port), shard.count) == shard.index;
}

bool QueryInShard(std::size_t query_index, const Shard& shard) {
  return shard.count == 0 || query_index % shard.count == shard.index;
}

}  // namespace pictures
