#include "scrape/http/name_lookup.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "scrape/http/socket_error.h"

namespace scrape {
namespace {

// Shared by the waiting caller and the look-up's thread, which may outlive
// the wait.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<LookedUp> result;
};

}  // namespace

LookedUp LookUpWithin(std::function<LookedUp()> lookup, Deadline deadline) {
  if (!deadline) return lookup();
  auto pending = std::make_shared<Pending>();
  std::thread([pending, lookup = std::move(lookup)] {
    LookedUp result = lookup();
    {
      const std::lock_guard<std::mutex> lock(pending->mutex);
      pending->result = std::move(result);
    }
    pending->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->done.wait_until(lock, *deadline, [&] { return pending->result.has_value(); })) {
    throw SocketError(ETIMEDOUT);
  }
  return std::move(*pending->result);
}

LookedUp LookUp(const std::string& host, std::uint16_t port, Deadline deadline) {
  // A name with an embedded NUL cannot be looked up; it is not found.
  if (host.find('\0') != std::string::npos) throw LookupError(EAI_NONAME);
  LookedUp found = LookUpWithin(
      [host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        LookedUp result;
        result.code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        if (result.code == 0 && list == nullptr) result.code = EAI_NONAME;
        if (list != nullptr) result.list.reset(list, ::freeaddrinfo);
        return result;
      },
      deadline);
  if (found.code != 0) throw LookupError(found.code);
  return found;
}

}  // namespace scrape
