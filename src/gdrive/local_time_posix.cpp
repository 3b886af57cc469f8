#include <ctime>

#include "gdrive/local_time.h"

namespace kp::gdrive::detail {

std::int32_t localUtcOffset(std::int64_t unixSeconds) {
  ::tzset();  // follow a TZ that changed since the last call
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) {
    return 0;
  }
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace kp::gdrive::detail
