#pragma once

// The progress lines of an upload: sizes, transfer rates and percentages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kp::gdrive::detail {

// "%.1f %s" in B, KB, MB, GB, TB or PB, each 1024 times the one before.
std::string formatFileSize(std::int64_t bytes);

using RateFunction = std::function<std::string(std::int64_t bytes)>;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
// A rate function bound to this moment of `now`: bytes per whole second
// elapsed since (the bytes themselves within the first second), as
// "<size>/s".
RateFunction measureTransferRate(const SteadyNow& now);

// The progress line after an accepted chunk.
void reportProgress(std::int64_t sent, std::int64_t total, const RateFunction& rate);

}  // namespace kp::gdrive::detail
