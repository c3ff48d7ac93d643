#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "process.h"
#include "support/loopback_server.h"
#include "support/file_text.h"

namespace download_test {
namespace {

namespace fs = std::filesystem;

void Run(const std::vector<std::string>& argv) {
  const cli_test::Finished done = cli_test::RunProgram(argv);
  if (done.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + done.err);
}

using testing_support::ReadFile;

}  // namespace

TestCertificates MakeCertificates(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string d = folder.string() + "/";
  TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::ofstream(d + "server.ext") << "subjectAltName=IP:127.0.0.1\n";
  Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", d + "ca.key", "-out", c.ca.string(), "-days", "2", "-subj", "/CN=parser test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       c.key.string(), "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"});
  Run({"/usr/bin/openssl", "x509", "-req", "-in", d + "server.csr", "-CA", c.ca.string(), "-CAkey", d + "ca.key",
       "-CAcreateserial", "-out", c.certificate.string(), "-days", "2", "-extfile", d + "server.ext"});
  return c;
}

Nginx::Nginx(const fs::path& work, const fs::path& root, const TestCertificates* tls)
    : port_(testing_support::UnusedLoopbackPort()), tls_(tls != nullptr) {
  fs::create_directories(work / "temp");
  const std::string w = work.string();
  std::ofstream conf(work / "nginx.conf");
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << w << "/nginx.pid;\n"
       << "error_log " << w << "/error.log;\nevents { worker_connections 512; }\nhttp {\n"
       << "  access_log " << w << "/access.log;\n  client_body_temp_path " << w << "/temp;\n"
       << "  types { image/png png; image/jpeg jpg; text/html html; }\n  default_type application/octet-stream;\n"
       << "  server {\n    listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << ";\n    root " << root.string()
       << ";\n";
  if (tls) conf << "    ssl_certificate " << tls->certificate.string() << ";\n    ssl_certificate_key " << tls->key.string() << ";\n";
  conf << "  }\n}\n";
  conf.close();
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", w, "-c", w + "/nginx.conf", "-e", w + "/error.log"},
      work / "output.log", port_);
}

std::string Nginx::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

Tinyproxy::Tinyproxy(const fs::path& work, const std::string& extra) : log_(work / "tinyproxy.log"), port_(testing_support::UnusedLoopbackPort()) {
  fs::create_directories(work);
  std::ofstream(work / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \""
                                         << log_.string() << "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n" << extra;
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (work / "tinyproxy.conf").string()},
      work / "output.log", port_);
}

std::string Tinyproxy::Log() const { return ReadFile(log_); }

}  // namespace download_test
