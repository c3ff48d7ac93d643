#pragma once
// Real servers started by a test on loopback: nginx serving a folder (over
// TLS with a certificate from a CA made for the test), and tinyproxy. Each
// lives in its own scratch folder, on a free port, and is ended when its
// object goes away.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace download_test {

using testing_support::ServerProcess;

// A CA and a server certificate it signed for the address 127.0.0.1 only,
// made with the openssl command in `folder`.
struct TestCertificates {
  std::filesystem::path ca;           // the CA's certificate (PEM)
  std::filesystem::path certificate;  // the server's
  std::filesystem::path key;          // the server's key
};
TestCertificates MakeCertificates(const std::filesystem::path& folder);

class Nginx {
public:
  // Serves `root` from 127.0.0.1 on a free port; over TLS when `tls` has a
  // certificate.
  Nginx(const std::filesystem::path& work, const std::filesystem::path& root, const TestCertificates* tls = nullptr);
  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https with TLS).
  std::string Url(const std::string& path) const;

private:
  std::uint16_t port_;
  bool tls_;
  std::unique_ptr<ServerProcess> process_;
};

class Tinyproxy {
public:
  // `extra` is added to its configuration ("BasicAuth user password\n").
  explicit Tinyproxy(const std::filesystem::path& work, const std::string& extra = {});
  std::uint16_t Port() const { return port_; }
  // What it logged so far.
  std::string Log() const;

private:
  std::filesystem::path log_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace download_test
