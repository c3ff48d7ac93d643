#pragma once
// The program's error classes. Every failure is raised as one of these where
// it happens and caught only by the error report (window) or main (CLI).

#include <stdexcept>
#include <string>
#include <utility>

#include "scrape/http/http_limits.h"

namespace scrape {

// Root of all program errors; the message is Windows-1251 text.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The whole message; what() ends at its first NUL byte, which a text box
  // or a status line may hold.
  const std::string& Message() const { return message_; }

private:
  std::string message_;
};

// A text that is not an integer ("'%s' is not a valid integer value").
class EConvertError : public Exception {
  using Exception::Exception;
};

// A list file that cannot be created or opened.
class EFCreateError : public Exception {
  using Exception::Exception;
};

// A write to a list file that fell short ("Stream write error").
class EWriteError : public Exception {
  using Exception::Exception;
};

// A proxy setting that cannot be used: --proxy, found before anything is
// requested, or a proxy variable of the environment, found when a request
// would take it. Unlike the other
// messages, this one quotes the setting's bytes as given (UTF-8 on a UTF-8
// system), its password masked.
class EProxySetting : public Exception {
  using Exception::Exception;
};

// A result page that turned the client away or no longer fits the link
// pattern (a challenge, a login wall, a refusal, a changed layout); the
// message names the page, its verdict and the sign that decided it.
class EOddPage : public Exception {
  using Exception::Exception;
};

// Root of the HTTP client's errors.
class EIdException : public Exception {
  using Exception::Exception;
};

// Final status not 2xx; the message is the status line as received.
class EIdHTTPProtocolException : public EIdException {
public:
  EIdHTTPProtocolException(const std::string& status_line, int code, std::string retry_after = "")
      : EIdException(status_line), code_(code), retry_after_(std::move(retry_after)) {}
  int Code() const { return code_; }
  // The response's Retry-After value as received; "" when it had none.
  const std::string& RetryAfter() const { return retry_after_; }

private:
  int code_;
  std::string retry_after_;
};

// A socket failure: "Socket Error # <code>\r\n<text>".
class EIdSocketError : public EIdException {
public:
  EIdSocketError(int code, const std::string& text)
      : EIdException("Socket Error # " + std::to_string(code) + "\r\n" + text), code_(code) {}
  int Code() const { return code_; }

private:
  int code_;
};

// The server closed the connection before the status line.
class EIdConnClosedGracefully : public EIdException {
public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

// A proxy that refused us: a 407, a refused SOCKS5 login, or an answer that
// is not its protocol. The message names the proxy by Proxy::Display(), so
// its password is never shown. Retrying would only be refused again.
class EIdProxyError : public EIdException {
  using EIdException::EIdException;
};

// A URL or redirect with a scheme the client cannot speak (neither http
// nor https).
class EIdIOHandlerPropInvalid : public EIdException {
public:
  EIdIOHandlerPropInvalid() : EIdException("IOHandler value is not valid") {}
};

// A TLS connection that could not be set up or broke: a certificate that
// fails its check, a host name it does not name, a protocol failure, CA
// certificates that cannot be loaded. The message is one line naming the
// reason ("certificate verify failed: unable to get local issuer
// certificate"). Not worth retrying: the same server gives the same answer.
class EIdTlsError : public EIdException {
  using EIdException::EIdException;
};

// A status, header or chunk-size line longer than the line limit.
class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// Bytes that did not arrive in time: an error page body within its time
// bound, any read waiting past the fetch's timeout, or the page's
// deadline passing.
class EIdReadTimeout : public EIdException {
public:
  EIdReadTimeout() : EIdException("Read Timeout") {}
};

// A 2xx header block cut off by the server closing.
class EIdUndefinedSituation : public EIdException {
public:
  EIdUndefinedSituation() : EIdException("Undefined situation") {}
};

// A page body larger than kMaxPageBytes.
class EIdPageTooLarge : public EIdException {
public:
  EIdPageTooLarge() : EIdException("Page larger than " + std::to_string(kMaxPageBytes) + " bytes") {}
};

// A header block larger than kMaxHeaderBytes.
class EIdHeaderTooLarge : public EIdException {
public:
  EIdHeaderTooLarge() : EIdException("Header larger than " + std::to_string(kMaxHeaderBytes) + " bytes") {}
};

// More "100 Continue" answers than kMaxInterimResponses before the final
// response.
class EIdTooManyInterimResponses : public EIdException {
public:
  EIdTooManyInterimResponses()
      : EIdException("More than " + std::to_string(kMaxInterimResponses) + " interim responses") {}
};

// The text the error report shows: the message, with a full stop appended
// when it is non-empty and its last byte sorts after '.'.
std::string ReportText(const std::string& message);

}  // namespace scrape
