#pragma once

// The OAuth 2.0 token and how it is written down: the token file's JSON,
// RFC 3339 times with their zone offset, and when a token must be renewed.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kp::gdrive {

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
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  std::optional<ZonedTime> expiry;  // unset: the token never expires
  std::int64_t expiresIn = 0;       // as the endpoint reported it
};

namespace detail {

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
// less than `margin` (10 seconds unless told) left before its expiry.
bool needsRenewal(const Token& token, std::chrono::system_clock::time_point now,
                  std::chrono::seconds margin = std::chrono::seconds(10));

}  // namespace detail

}  // namespace kp::gdrive
