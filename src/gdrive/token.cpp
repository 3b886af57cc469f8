#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format.h"
#include "gdrive/token.h"
#include "platform/system.h"

namespace kp::gdrive::detail {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down where plain division rounds towards zero, which times before 1970 need: second -1
// belongs to day -1, leaving second 86399, or 23:59:59.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Reads `count` decimal digits at `pos`; -1 when they are not all digits.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Ruling out a short text here lets parseRfc3339 ask for fixed positions without checking the
  // length first.
  if (pos + count > text.size()) {
    return -1;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A string member of the token, or nothing when it is missing or null.
std::string textMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return "";
  }
  if (!it->is_string()) {
    // Caught in decodeToken, which returns it as an Error.
    throw std::invalid_argument(Format("the member \"%s\" is not a text", name));
  }
  return it->get<std::string>();
}

}  // namespace

std::string describeJsonFailure(const std::exception& failure) {
  std::string text = failure.what();
  if (dynamic_cast<const nlohmann::json::parse_error*>(&failure) != nullptr) {
    // The library's message goes on to quote the input it last read, which could be part of a
    // token; that tail is cut off. Without the marker, find gives npos and the whole text stays.
    text = text.substr(0, text.find("; last read:"));
  }
  return text;
}

std::string formatRfc3339(const ZonedTime& time) {
  // The date and clock fields show local time, so the offset is added before splitting into days
  // and seconds.
  const std::int64_t local = time.seconds + time.offsetSeconds;
  const std::int64_t day = floorDiv(local, kSecondsPerDay);
  const std::int64_t second = local - day * kSecondsPerDay;
  const year_month_day date{sys_days{days{day}}};
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  std::string out = text.data();
  if (time.nanos != 0) {
    std::snprintf(text.data(), text.size(), ".%09d", time.nanos);
    std::string fraction = text.data();
    // Stops at the latest on a nonzero digit, because `nanos` is not 0: 500000000 becomes ".5".
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += fraction;
  }
  if (time.offsetSeconds == 0) {
    return out + "Z";
  }
  const int offset = time.offsetSeconds < 0 ? -time.offsetSeconds : time.offsetSeconds;
  std::snprintf(text.data(), text.size(), "%c%02d:%02d", time.offsetSeconds < 0 ? '-' : '+',
                offset / 3600, offset / 60 % 60);
  return out + text.data();
}

Result<ZonedTime> parseRfc3339(std::string_view text) {
  const Error invalid(Format("parsing time \"%s\" as RFC 3339 failed", std::string(text)));
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  // The digit checks must come first: once `second` was read, the text has at least 19 characters
  // and the separators can be indexed. A leap second (60) is refused.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || text[4] != '-' ||
      text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':' || hour > 23 || minute > 59 || second > 59) {
    return invalid;
  }
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days that the month lacks, such as February 30.
  if (!date.ok()) {
    return invalid;
  }
  std::size_t pos = 19;
  ZonedTime time;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are skipped without rounding, and the loop below pads shorter
      // fractions: ".25" gives 25, then 250000000.
      if (pos - start < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
      }
      ++pos;
    }
    if (pos == start) {
      return invalid;
    }
    for (std::size_t n = pos - start; n < 9; ++n) {
      nanos *= 10;
    }
    time.nanos = static_cast<std::int32_t>(nanos);
  }
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int offsetHours = digits(text, pos + 1, 2);
    const int offsetMinutes = digits(text, pos + 4, 2);
    // text[pos + 3] is within the text because `offsetMinutes` was read from beyond it.
    if (offsetHours < 0 || offsetMinutes < 0 || text[pos + 3] != ':' || offsetHours > 23 ||
        offsetMinutes > 59) {
      return invalid;
    }
    time.offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return invalid;
  }
  if (pos != text.size()) {
    return invalid;
  }
  const std::int64_t dayNumber = sys_days{date}.time_since_epoch().count();
  // Taking the offset away turns local time into UTC: 01:00:00+01:00 is midnight UTC.
  time.seconds =
      dayNumber * kSecondsPerDay + hour * 3600 + minute * 60 + second - time.offsetSeconds;
  return time;
}

// Rounding down keeps `nanos` between 0 and 999999999, even before 1970. `delta` is added in the
// clock's own fine ticks, so it has to be bounded, as boundedLifetime does for token lifetimes.
ZonedTime localTimeFromNow(std::chrono::seconds delta) {
  const auto since = (std::chrono::system_clock::now() + delta).time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  ZonedTime time;
  time.seconds = seconds.count();
  time.nanos = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  time.offsetSeconds = platform::LocalUtcOffset(time.seconds);
  return time;
}

bool needsRenewal(const Token& token, std::chrono::system_clock::time_point now,
                  std::chrono::seconds margin) {
  if (token.accessToken.empty()) {
    return true;
  }
  if (!token.expiry) {
    return false;
  }
  const auto since = now.time_since_epoch();
  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - nowSeconds);
  // Renew early, so that a token never runs out on its way.
  const std::int64_t deadline = token.expiry->seconds - margin.count();
  return deadline < nowSeconds.count() ||
         (deadline == nowSeconds.count() && token.expiry->nanos < nowNanos.count());
}

Result<std::string> encodeToken(const Token& token) {
  nlohmann::ordered_json json;
  json["access_token"] = token.accessToken;
  if (!token.tokenType.empty()) {
    json["token_type"] = token.tokenType;
  }
  if (!token.refreshToken.empty()) {
    json["refresh_token"] = token.refreshToken;
  }
  json["expiry"] = formatRfc3339(token.expiry.value_or(ZonedTime{kZeroTimeSeconds, 0, 0}));
  if (token.expiresIn != 0) {
    json["expires_in"] = token.expiresIn;
  }
  try {
    return json.dump() + "\n";
  } catch (const std::exception& failure) {  // a text that is not UTF-8
    return Error(failure.what());
  }
}

Result<Token> decodeToken(std::string_view text) {
  try {
    // Only the first JSON value counts; whatever follows it is not read.
    std::istringstream in{std::string(text)};
    nlohmann::json json;
    in >> json;
    Token token;
    if (json.is_null()) {
      return token;
    }
    if (!json.is_object()) {
      return Error("the token is not a JSON object");
    }
    token.accessToken = textMember(json, "access_token");
    token.tokenType = textMember(json, "token_type");
    token.refreshToken = textMember(json, "refresh_token");
    if (const std::string expiry = textMember(json, "expiry"); !expiry.empty()) {
      Result<ZonedTime> time = parseRfc3339(expiry);
      if (!time) {
        return time.error();
      }
      if (time->seconds != kZeroTimeSeconds || time->nanos != 0) {
        token.expiry = *time;
      }
    }
    if (const auto it = json.find("expires_in"); it != json.end() && !it->is_null()) {
      if (!it->is_number_integer()) {
        return Error("the member \"expires_in\" is not a whole number");
      }
      token.expiresIn = it->get<std::int64_t>();
    }
    return token;
  } catch (const std::exception& failure) {
    return Error(describeJsonFailure(failure));
  }
}

}  // namespace kp::gdrive::detail
