#pragma once

// The package's inner operations, for its own sources and its tests.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gdrive/http.h"
#include "platform/file.h"

namespace kp::gdrive {

// Google Drive's full (read and write) access scope.
inline constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive";

// A point in time as it is written down: the instant, in seconds and
// nanoseconds since 1970-01-01T00:00:00Z, and the zone offset (seconds east
// of UTC) it is shown in.
struct ZonedTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offsetSeconds = 0;

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// An OAuth 2.0 token as the token endpoint hands it out.
struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  std::optional<ZonedTime> Expiry;  // unset: the token never expires
  std::int64_t ExpiresIn = 0;       // as the endpoint reported it
};

// The OAuth client as the credentials file describes it.
struct OAuth2Config {
  std::string ClientID;
  std::string ClientSecret;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
  std::string AuthURL;
  std::string TokenURL;
};

// An HTTP client that acts for the user: every request carries the current
// access token, which is renewed with the refresh token once it has expired
// (10 seconds early). A renewed token lives in this object only.
class AuthorizedClient {
 public:
  AuthorizedClient(OAuth2Config config, Token token);

  // The Authorization header's value for the next request.
  Result<std::string> Authorization();
  // Sends `request` with the Authorization header added.
  Result<HttpResponse> Send(HttpRequest request);
  // The token now in use.
  Token CurrentToken() const;
  // The plain client underneath, for requests that add the header themselves.
  HttpClient& Http() { return http_; }

 private:
  const OAuth2Config config_;
  mutable std::mutex mutex_;
  Token token_;
  HttpClient http_;
};

namespace detail {

// ---- authorisation -------------------------------------------------------

[[nodiscard]] Result<std::string> getCredentials(const std::string& path);
[[nodiscard]] Result<OAuth2Config> getOAuth2Config(std::string_view credentials);
[[nodiscard]] Result<std::unique_ptr<AuthorizedClient>> getClient(const OAuth2Config& config,
                                                                  const std::string& tokenFile,
                                                                  std::int64_t port);
[[nodiscard]] Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port);
[[nodiscard]] Result<Token> tokenFromFile(const std::string& path);
[[nodiscard]] Status saveToken(const std::string& path, const Token& token);

// The token file's text: one JSON object and a line break. Fails on a text
// member that is not UTF-8.
Result<std::string> encodeToken(const Token& token);
// The first JSON value of `text` as a token; members other than the token's
// five are ignored, missing ones stay empty.
Result<Token> decodeToken(std::string_view text);

// Why a JSON text could not be decoded, without quoting any of it: the
// decoder's own complaint ends with the last bytes it read, which may be part
// of a token or the client secret.
std::string describeJsonFailure(const std::exception& failure);

// RFC 3339 with the fraction's trailing zeros dropped and the time's own
// zone offset ("Z" when it is zero).
std::string formatRfc3339(const ZonedTime& time);
Result<ZonedTime> parseRfc3339(std::string_view text);
// The instant that `zeroTime` stands for: 0001-01-01T00:00:00Z.
inline constexpr std::int64_t kZeroTimeSeconds = -62135596800;
// Now plus `delta`, in the local zone's offset at that instant.
ZonedTime localTimeFromNow(std::chrono::seconds delta);

// True when the token may no longer be used at `now`: no access token, or
// less than 10 seconds left before its expiry.
bool needsRenewal(const Token& token, std::chrono::system_clock::time_point now);

// `bytes` bytes from the secure random source, as URL-safe base64.
Result<std::string> randomUrlSafe(std::size_t bytes);
// The PKCE S256 challenge of a verifier.
Result<std::string> pkceChallenge(std::string_view verifier);
// The address the user authorises at.
std::string authCodeUrl(const OAuth2Config& config, const std::string& state,
                        const std::string& challenge);

// The token endpoint's two grants. The client authenticates with HTTP Basic
// first; when the endpoint refuses that, with form members, and the style
// that worked is kept for the endpoint.
Result<Token> exchangeCode(HttpClient& http, const OAuth2Config& config, const std::string& code,
                           const std::string& verifier);
Result<Token> refreshAccessToken(HttpClient& http, const OAuth2Config& config,
                                 const std::string& refreshToken);

// Stops every local authentication server this process has started and
// frees its port. The program never does (they listen until it ends); tests
// that run many flows in one process do.
void stopAuthServers();

// ---- Drive ---------------------------------------------------------------

// How a chunk of a resumable upload is retried after a connection failure,
// 408, 429, 5xx or a rate-limit 403: up to `tries` sends per chunk, waiting
// `firstWait`, then twice as long each time, up to `longestWait`.
struct RetryPolicy {
  int tries = 6;
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds longestWait{16000};
};
void setRetryPolicy(const RetryPolicy& policy);
RetryPolicy retryPolicy();

// Bytes per upload request; every chunk but the last has this size.
inline constexpr std::int64_t kChunkSize = 16 * 1024 * 1024;

struct DriveFile {
  std::string id;
  std::string md5Checksum;
  std::int64_t size = 0;
};

using ProgressFunction = std::function<void(std::int64_t sent, std::int64_t total)>;

// The three Drive operations of a release, on the authorised client.
class DriveService {
 public:
  DriveService(AuthorizedClient& client, std::string apiBaseUrl)
      : client_(client), base_(std::move(apiBaseUrl)) {}

  // files.create of a folder without parent; returns its ID.
  Result<std::string> CreateFolder(const std::string& name);
  // files.create with a resumable media upload of `content` in chunks of
  // kChunkSize; `progress` runs after every chunk Drive has accepted. The
  // file's MD5 is computed while it is sent and compared with Drive's.
  Result<DriveFile> UploadFile(const std::string& name, const std::string& parentId,
                               const std::string& mimeType, platform::File& content,
                               std::int64_t size, const ProgressFunction& progress);
  // permissions.create: anyone with the link may read.
  Status ShareWithAnyone(const std::string& fileId);

 private:
  AuthorizedClient& client_;
  std::string base_;
};

// A Drive service on `client` for the REST interface at `apiBaseUrl` (Google's
// own when empty); refuses an address that would carry tokens in the clear.
Result<std::unique_ptr<DriveService>> newDriveService(AuthorizedClient& client,
                                                      const std::string& apiBaseUrl);

// The MIME type of a file from its first bytes.
Result<std::string> detectMimeType(const std::string& path);

// ---- progress ------------------------------------------------------------

// "%.1f %s" in B, KB, MB, GB, TB or PB, each 1024 times the one before.
std::string formatFileSize(std::int64_t bytes);

using RateFunction = std::function<std::string(std::int64_t bytes)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// A rate function bound to this moment: bytes per whole second elapsed
// since (the bytes themselves within the first second), as "<size>/s".
RateFunction measureTransferRate();
RateFunction measureTransferRate(const Clock& clock);

// The progress line after an accepted chunk.
void reportProgress(std::int64_t sent, std::int64_t total, const RateFunction& rate);

}  // namespace detail

}  // namespace kp::gdrive
