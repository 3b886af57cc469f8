#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kp::gdrive {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body read on demand instead of held in memory: exactly `length`
// bytes. `read` fills the buffer with the bytes from `offset` on (an offset
// within the body) and says how many it gave; the client may go back and
// read a part again when it has to resend it.
struct BodySource {
  std::int64_t length = 0;
  std::function<Result<std::size_t>(std::span<char> buffer, std::int64_t offset)> read;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // When set, the body comes from here and `body` is ignored.
  std::optional<BodySource> source;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  // The value of the first header named `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// What one exchange may take, besides the stall guard (less than a byte a
// second for two minutes fails any exchange). Going past a limit fails the
// exchange with that limit as its cause.
struct HttpLimits {
  // The answer's body, as decoded: Google's JSON answers are a few KiB.
  std::int64_t maxBodyBytes = 1024 * 1024;
  // Every header line of the answer, interim answers included.
  std::int64_t maxHeaderBytes = 64 * 1024;
  // The whole exchange, from the connection to the answer's last byte. A
  // request that carries file data (a body from a BodySource) has none: its
  // time grows with the data and the link, and the stall guard bounds it.
  std::chrono::milliseconds deadline = std::chrono::minutes(2);
};

// An HTTP/HTTPS client on libcurl. Requests may come from several threads at
// once; name look-ups and TLS sessions are shared between them, connections
// are not.
// Redirects are not followed, and only https, or plain http to a loopback
// host, is spoken (see CheckSecureAddress).
class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the server's answer, whatever its status.
  // The error is a refused address or a failed exchange (connection, TLS,
  // a body that could not be read, a limit passed) with its cause.
  Result<HttpResponse> Send(const HttpRequest& request);

 private:
  struct Shared;
  const HttpLimits limits_;
  std::unique_ptr<Shared> shared_;
};

// The parts of an absolute address that decide where a request goes.
struct UrlParts {
  std::string scheme;      // lower case
  std::string host;        // as written, an IPv6 address without brackets
  int port = 0;            // the scheme's default when the address has none
  bool portGiven = false;  // the address names its port
  std::string path;
};
Result<UrlParts> ParseUrl(const std::string& url);

// `url` with its port set to `port` (and "/" as its path when it has none).
Result<std::string> WithPort(const std::string& url, int port);
// `url` with its host set to `host` (an IPv6 address without brackets).
Result<std::string> WithHost(const std::string& url, const std::string& host);

// 127.0.0.1, ::1 or localhost (any letter case).
bool IsLoopbackHost(std::string_view host);

// Tokens and codes must never cross a network in the clear: an address is
// accepted when it is https, or plain http to a loopback host.
[[nodiscard]] Status CheckSecureAddress(const std::string& url);

// Fails unless `url` leads to the server of `base`: the same scheme, the
// same host (in any letter case) and the same port (the scheme's default
// when none is written). A server's answer may name where to go next; the
// token must not follow it anywhere else.
[[nodiscard]] Status CheckSameServer(const std::string& url, const std::string& base);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string PercentEncode(std::string_view text);

// name=value pairs joined by "&", both sides percent-encoded; for query
// strings and application/x-www-form-urlencoded bodies.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// The pairs of an application/x-www-form-urlencoded text, decoded.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text);

// Base64 with the URL-safe alphabet and no padding (RFC 4648 section 5).
std::string Base64Url(std::span<const unsigned char> bytes);

// Standard base64 with padding, as HTTP Basic authentication wants it.
std::string Base64(std::string_view bytes);

}  // namespace kp::gdrive
