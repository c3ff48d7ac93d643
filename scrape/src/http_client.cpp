/*
 * Holds an empty heap state for the client's lifetime, and Get always throws EIdException.
 */
#include "scrape/http_client.h"

#include "scrape/errors.h"

namespace scrape {

struct HttpClient::State {};

HttpClient::HttpClient(Dialer&) : state_(new State) {}
HttpClient::~HttpClient() { delete state_; }
std::string HttpClient::Get(const std::string&) { throw EIdException("Undefined situation"); }

}  // namespace scrape
