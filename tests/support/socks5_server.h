#pragma once
// A scripted SOCKS5 server (RFC 1928, with RFC 1929 logins) on 127.0.0.1
// for proxy tests. It records what each client asked for, then relays the
// tunnel to one loopback port, whatever name or address the request named,
// so a test can check what the client sent without any name being looked
// up by the server.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct SocksRequest {
  std::string methods;      // the login methods the greeting offered, one byte each
  std::string user;         // of the RFC 1929 login, when there was one
  std::string password;
  int address_type = 0;     // 1 IPv4, 3 a name, 4 IPv6; 0 when no request came
  std::string host;         // the name, or the address as text
  std::uint16_t port = 0;
};

class Socks5Server {
public:
  struct Login {
    std::string user;
    std::string password;
  };
  // Listens on an ephemeral port and relays every tunnel to
  // 127.0.0.1:target_port. With `login`, only that user and password are
  // let in (method 2); without, no login is asked for (method 0).
  // Connections are served one after the other; every wait gives up after
  // kStepLimit.
  explicit Socks5Server(std::uint16_t target_port, std::optional<Login> login = {});
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  std::uint16_t Port() const { return port_; }
  // One entry per connection, so far.
  std::vector<SocksRequest> Requests() const;
  // Requests() once it holds at least `count` entries, or after kStepLimit:
  // a connection's entry is written once the server is done with it, which
  // may be after the client has already seen its answer.
  std::vector<SocksRequest> WaitForRequests(std::size_t count) const;
  // Makes the replies that grant a tunnel report a bound address given by
  // name (address type 3) with `port`, instead of 0.0.0.0:0.
  void ReplyWithBoundName(std::string name, std::uint16_t port);

private:
  void Serve(int fd);
  void AcceptLoop();

  std::uint16_t target_port_;
  std::optional<Login> login_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<SocksRequest> requests_;
  std::string bound_address_{1, 0, 0, 0, 0, 0, 0};  // type, address, port
  std::thread thread_;
};

}  // namespace testing_support
