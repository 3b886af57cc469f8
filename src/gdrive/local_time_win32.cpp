#include <ctime>

#include "gdrive/local_time.h"

namespace kp::gdrive::detail {

std::int32_t localUtcOffset(std::int64_t unixSeconds) {
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  std::tm utc{};
  if (::localtime_s(&local, &time) != 0 || ::gmtime_s(&utc, &time) != 0) {
    return 0;
  }
  // Both broken-down times read as UTC: their distance is the offset.
  return static_cast<std::int32_t>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
}

}  // namespace kp::gdrive::detail
