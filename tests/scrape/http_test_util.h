#pragma once
// Helpers shared by the HTTP client tests.

#include <functional>
#include <string>

#include "scrape/constants.h"
#include "scrape/errors.h"
#include "scrape/http/byte_source.h"
#include "scrape/http/http_reader.h"

namespace http_test {

struct Response {
  scrape::ResponseHead head;
  std::string body;
  scrape::BodyEnd end = scrape::BodyEnd::kFramed;
};

// One whole response read from `source` as the client reads a page:
// ReadResponseHead, then ReadBody with FramingOf, with no time limits.
inline Response ReadResponse(scrape::ByteSource& source) {
  scrape::HttpReader reader(source);
  Response response;
  response.head = scrape::ReadResponseHead(reader);
  response.end = scrape::ReadBody(reader, scrape::FramingOf(response.head), &response.body);
  return response;
}

// What a call raised, as "<class>: <message>" with the most derived HTTP
// error class, or "returned" when it raised nothing. Class and message are
// checked together by comparing this text.
inline std::string Outcome(const std::function<void()>& call) {
  try {
    call();
    return "returned";
  } catch (const scrape::EIdHTTPProtocolException& e) {
    return std::string("EIdHTTPProtocolException: ") + e.what();
  } catch (const scrape::EIdSocketError& e) {
    return std::string("EIdSocketError: ") + e.what();
  } catch (const scrape::EIdConnClosedGracefully& e) {
    return std::string("EIdConnClosedGracefully: ") + e.what();
  } catch (const scrape::EIdIOHandlerPropInvalid& e) {
    return std::string("EIdIOHandlerPropInvalid: ") + e.what();
  } catch (const scrape::EIdReadLnMaxLineLengthExceeded& e) {
    return std::string("EIdReadLnMaxLineLengthExceeded: ") + e.what();
  } catch (const scrape::EIdReadTimeout& e) {
    return std::string("EIdReadTimeout: ") + e.what();
  } catch (const scrape::EIdUndefinedSituation& e) {
    return std::string("EIdUndefinedSituation: ") + e.what();
  } catch (const scrape::EIdPageTooLarge& e) {
    return std::string("EIdPageTooLarge: ") + e.what();
  } catch (const scrape::EIdHeaderTooLarge& e) {
    return std::string("EIdHeaderTooLarge: ") + e.what();
  } catch (const scrape::EIdTooManyInterimResponses& e) {
    return std::string("EIdTooManyInterimResponses: ") + e.what();
  } catch (const scrape::EIdTlsError& e) {
    return std::string("EIdTlsError: ") + e.what();
  } catch (const scrape::EIdException& e) {
    return std::string("EIdException: ") + e.what();
  }
}

// The request the client sends for `target` on `host_header`, with a Cookie
// field when `cookie` is not empty, spelled out field by field.
inline std::string ExpectedRequest(const std::string& target, const std::string& host_header,
                                   const std::string& cookie = "") {
  return "GET " + target + " HTTP/1.1\r\n" + "Content-Type: text/html\r\n" + "Host: " + host_header + "\r\n" +
         "Accept: text/html, */*\r\n" + "Accept-Language: ru\r\n" + "Referer: " + scrape::kHomeUrl + "\r\n" +
         "User-Agent: " + scrape::kUserAgent + "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
         "\r\n";
}

}  // namespace http_test
