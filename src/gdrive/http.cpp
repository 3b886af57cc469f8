#include "gdrive/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/format.h"
#include "platform/system.h"

namespace kp::gdrive {

namespace {

// Stall guards: a peer that accepts no connection, or sends and receives
// nothing for minutes, fails the request instead of hanging the run.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 120;
// Large enough that a fast link is not held back by small writes.
constexpr long kUploadBufferSize = 512 * 1024;

void initialiseCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

// The address without its query, which may carry an upload session's key.
std::string printable(const std::string& url) { return url.substr(0, url.find('?')); }

struct Exchange {
  const BodySource* source = nullptr;
  std::int64_t position = 0;
  std::optional<Error> readError;
  HttpResponse response;
  const HttpLimits* limits = nullptr;
  std::int64_t headerBytes = 0;
  // The limit the answer went past, if any.
  std::optional<std::string> overLimit;
};

// "2 s", or "1500 ms" when it is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration) {
  const auto ms = static_cast<std::int64_t>(duration.count());
  return ms % 1000 == 0 ? Format("%d s", ms / 1000) : Format("%d ms", ms);
}

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::int64_t remaining = exchange->source->length - exchange->position;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size * count), remaining));
  if (wanted == 0) {
    return 0;
  }
  Result<std::size_t> n =
      exchange->source->read(std::span<char>(buffer, wanted), exchange->position);
  if (!n) {
    exchange->readError = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) {
    exchange->readError = Error("the request body ended before its announced length");
    return CURL_READFUNC_ABORT;
  }
  exchange->position += static_cast<std::int64_t>(*n);
  return *n;
}

int seekBody(void* user, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > exchange->source->length) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  exchange->position = offset;
  return CURL_SEEKFUNC_OK;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::int64_t limit = exchange->limits->maxBodyBytes;
  if (static_cast<std::int64_t>(exchange->response.body.size() + size * count) > limit) {
    exchange->overLimit = Format("the answer's body is larger than the %d bytes allowed", limit);
    return 0;  // anything but the count given ends the transfer
  }
  exchange->response.body.append(data, size * count);
  return size * count;
}

std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->headerBytes += static_cast<std::int64_t>(size * count);
  if (exchange->headerBytes > exchange->limits->maxHeaderBytes) {
    exchange->overLimit = Format("the answer's headers are larger than the %d bytes allowed",
                                 exchange->limits->maxHeaderBytes);
    return 0;
  }
  auto& headers = exchange->response.headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // an interim answer (100 Continue) came before this one
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return size * count;
  }
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
      text.remove_suffix(1);
    }
    return std::string(text);
  };
  headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  return size * count;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) {
      return header.value;
    }
  }
  return "";
}

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

HttpClient::HttpClient(HttpLimits limits) : limits_(limits), shared_(std::make_unique<Shared>()) {
  initialiseCurl();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(
      shared_->share, CURLSHOPT_LOCKFUNC,
      +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks.at(data).lock();
      });
  curl_share_setopt(
      shared_->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks.at(data).unlock();
      });
  // Connections are not shared: libcurl does not support one connection
  // cache used by concurrent threads. Resumed TLS sessions keep a new
  // connection per request cheap.
  for (const curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, data);
  }
}

HttpClient::~HttpClient() { curl_share_cleanup(shared_->share); }

namespace {

using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What every exchange sets: the address, the limits in time and size, the
// callbacks that take the answer, and how it goes through a proxy.
void setExchangeOptions(CURL* curl, const HttpRequest& request, Exchange& exchange, CURLSH* share,
                        char* errorText, bool deadline) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (deadline) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(exchange.limits->deadline.count()));
  }
  // An answer that announces more than the body may hold is refused before
  // its first byte.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(exchange.limits->maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kelto-packager");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &writeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  // Windows' TLS asks for the certificate's revocation, which a proxy that
  // inspects TLS (or a network without the lists) cannot answer: the check
  // is made where it can be, and its absence is no failure.
  if (platform::IsWindows()) {
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  // A proxy elsewhere cannot reach this machine's loopback, and plain http
  // through it would carry the token across the network in the clear.
  if (Result<UrlParts> parts = ParseUrl(request.url); parts && IsLoopbackHost(parts->host)) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
}

// The request's method, body (a file's part read as it goes, or a text) and
// header lines; the lines live in the list returned until the exchange ends.
CurlHeaders setRequestBody(CURL* curl, const HttpRequest& request, Exchange& exchange) {
  bool hasContentType = false;
  CurlHeaders headers(nullptr, &curl_slist_free_all);
  auto addHeader = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const HttpHeader& header : request.headers) {
    hasContentType = hasContentType || EqualsIgnoringAsciiCase(header.name, "Content-Type");
    addHeader(header.name + ": " + header.value);
  }
  // No waiting for "100 Continue": the servers spoken to answer at once.
  addHeader("Expect:");

  if (exchange.source != nullptr) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(exchange.source->length));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &seekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    if (request.method != "PUT") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!hasContentType) {
      addHeader("Content-Type:");  // no made-up form type on a bodiless request
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  return headers;
}

}  // namespace

Result<HttpResponse> HttpClient::Send(const HttpRequest& request) {
  if (Status refused = CheckSecureAddress(request.url); !refused.ok()) {
    return refused.error();
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  CURL* curl = handle.get();
  if (curl == nullptr) {
    return Error(Format("%s %s: the HTTP client could not be created", request.method,
                        printable(request.url)));
  }
  std::array<char, CURL_ERROR_SIZE> errorText{};
  Exchange exchange;
  exchange.source = request.source ? &*request.source : nullptr;
  exchange.limits = &limits_;
  const bool deadline = exchange.source == nullptr && limits_.deadline.count() > 0;
  setExchangeOptions(curl, request, exchange, shared_->share, errorText.data(), deadline);
  const CurlHeaders headers = setRequestBody(curl, request, exchange);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(curl);
  if (exchange.readError) {
    return *exchange.readError;
  }
  if (code == CURLE_FILESIZE_EXCEEDED) {
    exchange.overLimit =
        Format("the answer's body is larger than the %d bytes allowed", limits_.maxBodyBytes);
  }
  // libcurl's own clock may end the exchange a moment before ours has
  // reached the deadline; the stall guard and the connection timeout come
  // much later than that or not at all.
  if (!exchange.overLimit && code == CURLE_OPERATION_TIMEDOUT && deadline &&
      std::chrono::steady_clock::now() - started + std::chrono::milliseconds(50) >=
          limits_.deadline) {
    exchange.overLimit = "no whole answer within " + durationText(limits_.deadline);
  }
  if (exchange.overLimit) {
    return Error(Format("%s %s: %s", request.method, printable(request.url), *exchange.overLimit));
  }
  if (code != CURLE_OK) {
    const std::string cause = errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(code);
    return Error(Format("%s %s: %s", request.method, printable(request.url), cause));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

Result<UrlParts> ParseUrl(const std::string& url) {
  initialiseCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
    return Error(Format("parse the address '%s': %s", url, curl_url_strerror(code)));
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return "";
    }
    std::string value(text);
    curl_free(text);
    return value;
  };
  UrlParts parts;
  parts.scheme = ToLowerAscii(part(CURLUPART_SCHEME, 0));
  parts.host = part(CURLUPART_HOST, 0);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.port = port.empty() ? 0 : std::stoi(port);
  parts.portGiven = !part(CURLUPART_PORT, 0).empty();
  parts.path = part(CURLUPART_PATH, 0);
  return parts;
}

Result<std::string> WithPort(const std::string& url, int port) {
  initialiseCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
    return Error(Format("parse the address '%s': %s", url, curl_url_strerror(code)));
  }
  if (const CURLUcode code =
          curl_url_set(parsed.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0)) {
    return Error(Format("set the port of '%s': %s", url, curl_url_strerror(code)));
  }
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return Error(Format("set the port of '%s': the address cannot be written", url));
  }
  std::string composed(text);
  curl_free(text);
  return composed;
}

Result<std::string> WithHost(const std::string& url, const std::string& host) {
  initialiseCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
    return Error(Format("parse the address '%s': %s", url, curl_url_strerror(code)));
  }
  const std::string written = host.find(':') == std::string::npos ? host : "[" + host + "]";
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_HOST, written.c_str(), 0)) {
    return Error(Format("set the host of '%s': %s", url, curl_url_strerror(code)));
  }
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return Error(Format("set the host of '%s': the address cannot be written", url));
  }
  std::string composed(text);
  curl_free(text);
  return composed;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = ToLowerAscii(host);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1";
}

Status CheckSecureAddress(const std::string& url) {
  Result<UrlParts> parts = ParseUrl(url);
  if (!parts) {
    return parts.error();
  }
  if (parts->scheme == "https" || (parts->scheme == "http" && IsLoopbackHost(parts->host))) {
    return {};
  }
  return Error(Format(
      "refusing to contact '%s': only https is allowed, or plain http to this machine itself",
      printable(url)));
}

Status CheckSameServer(const std::string& url, const std::string& base) {
  Result<UrlParts> there = ParseUrl(url);
  if (!there) {
    return there.error();
  }
  Result<UrlParts> here = ParseUrl(base);
  if (!here) {
    return here.error();
  }
  if (there->scheme == here->scheme && EqualsIgnoringAsciiCase(there->host, here->host) &&
      there->port == here->port) {
    return {};
  }
  return Error(Format("'%s' is not on the server of '%s'", printable(url), printable(base)));
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) {
      out.push_back('&');
    }
    out += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text) {
  // A "+" stands for a blank; an encoded "%2B" for a "+".
  auto decode = [](std::string_view part) { return PercentDecode(ReplaceAll(part, "+", " ")); };
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& pair : Split(text, '&')) {
    if (pair.empty()) {
      continue;
    }
    const std::size_t equals = pair.find('=');
    fields.emplace_back(decode(std::string_view(pair).substr(0, equals)),
                        equals == std::string::npos ? "" : decode(pair.substr(equals + 1)));
  }
  return fields;
}

namespace {

std::string encodeBase64(std::span<const unsigned char> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(alphabet[(value >> 6) & 63]);
    out.push_back(alphabet[value & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned value = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    if (rest == 2) {
      out.push_back(alphabet[(value >> 6) & 63]);
    }
    if (pad) {
      out.append(3 - rest, '=');
    }
  }
  return out;
}

}  // namespace

std::string Base64Url(std::span<const unsigned char> bytes) {
  return encodeBase64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                      false);
}

std::string Base64(std::string_view bytes) {
  return encodeBase64(std::span<const unsigned char>(
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

}  // namespace kp::gdrive
