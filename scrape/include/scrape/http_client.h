#pragma once
// A blocking HTTP/1.1 client for one page: its own connection and cookie
// store, both gone with the object.

#include <string>

#include "scrape/dialer.h"

namespace scrape {

class HttpClient {
public:
  explicit HttpClient(Dialer& dialer = SystemDialer());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Requests `url` ("http://host[:port]/path?query"), following redirects,
  // and returns the body bytes unchanged. Raises EIdException descendants.
  std::string Get(const std::string& url);

private:
  struct State;
  State* state_;
};

}  // namespace scrape
