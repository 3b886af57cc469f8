/*
 * Turns byte counts and a steady clock into the text of a progress line. The rate function keeps
 * its clock and start time, so it must be made when the upload begins, and it gives the average
 * since then, not the current speed.
 */
#include "gdrive/progress.h"

#include <array>
#include <cstdio>

#include "base/format.h"
#include "log/logger.h"

namespace kp::gdrive::detail {

std::string formatFileSize(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  auto size = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1024 bytes stay "1024.0 B", while 1536 become "1.5 KB".
  while (size > 1024 && unit + 1 < std::size(kUnits)) {
    size *= 0.0009765625;
    ++unit;
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", size, kUnits[unit]);
  return text.data();
}

RateFunction measureTransferRate(const SteadyNow& now) {
  const auto start = now();
  return [now, start](std::int64_t bytes) {
    const std::chrono::duration<double> elapsed = now() - start;
    // Whole seconds only: 10 MB after 2.9 s are divided by 2 and give "5.0 MB/s".
    const auto seconds = static_cast<std::int64_t>(elapsed.count());
    return formatFileSize(seconds > 0 ? bytes / seconds : bytes) + "/s";
  };
}

void reportProgress(std::int64_t sent, std::int64_t total, const RateFunction& rate) {
  // An empty file is whole with its one (empty) chunk.
  const auto percent =
      total > 0
          ? static_cast<std::int64_t>(static_cast<double>(sent) * 100 / static_cast<double>(total))
          : std::int64_t{100};
  // The percentage is cut, not rounded: 999 of 1000 bytes show 99%.
  log::Info(Format(" - Uploading  %s / %s  Progress %s  Speed %s", formatFileSize(sent),
                   formatFileSize(total), Format("%d%%", percent), rate(sent)));
}

}  // namespace kp::gdrive::detail
