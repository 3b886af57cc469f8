#pragma once

// The local zone's offset from UTC, which only the operating system knows.

#include <cstdint>

namespace kp::gdrive::detail {

// The local zone's offset from UTC at an instant, in seconds.
std::int32_t localUtcOffset(std::int64_t unixSeconds);

}  // namespace kp::gdrive::detail
