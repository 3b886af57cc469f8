#include <gtest/gtest.h>

#include <limits>

#include "gdrive/clock.h"
#include "gdrive/progress.h"
#include "support/test_support.h"

namespace kp::gdrive {
namespace {

TEST(FileSizeTest, SizesInTheLargestUnitAbove1024WithOneDecimal) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  };
  const std::int64_t kib = 1024;
  for (const Case& c : {
           Case{0, "0.0 B"},
           Case{1, "1.0 B"},
           Case{1024, "1024.0 B"},
           Case{1025, "1.0 KB"},
           Case{1536, "1.5 KB"},
           Case{1075, "1.0 KB"},
           Case{1076, "1.1 KB"},
           Case{kib * kib, "1024.0 KB"},
           Case{kib * kib + 1, "1.0 MB"},
           Case{16 * kib * kib, "16.0 MB"},
           Case{40 * kib * kib, "40.0 MB"},
           Case{kib * kib * kib * 3 / 2, "1.5 GB"},
           Case{kib * kib * kib * kib, "1024.0 GB"},
           Case{kib * kib * kib * kib * kib, "1024.0 TB"},
           Case{kib * kib * kib * kib * kib * 5, "5.0 PB"},
           Case{kib * kib * kib * kib * kib * kib, "1024.0 PB"},
           Case{std::numeric_limits<std::int64_t>::max(), "8192.0 PB"},
           Case{-5, "-5.0 B"},
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(detail::formatFileSize(c.bytes), c.text);
  }
}

TEST(TransferRateTest, BytesPerWholeSecondSinceTheStart) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds elapsed;
    std::string rate;
  };
  const std::int64_t bytes = 10 * 1024 * 1024;
  for (const Case& c :
       {Case{0ms, "10.0 MB/s"}, Case{999ms, "10.0 MB/s"}, Case{1000ms, "10.0 MB/s"},
        Case{2999ms, "5.0 MB/s"}, Case{3000ms, "3.3 MB/s"}, Case{10500ms, "1024.0 KB/s"}}) {
    SCOPED_TRACE(c.elapsed.count());
    std::chrono::steady_clock::time_point now{};
    const detail::RateFunction rate = detail::measureTransferRate([&now] { return now; });
    now += c.elapsed;
    EXPECT_EQ(rate(bytes), c.rate);
  }
  // The real clock: within the first second the rate is the size itself.
  EXPECT_EQ(detail::measureTransferRate(Clock::System().steadyTime)(1536), "1.5 KB/s");
}

TEST(ProgressLineTest, SizesTruncatedPercentageAndSpeed) {
  struct Case {
    std::int64_t sent;
    std::int64_t total;
    std::string line;
  };
  const std::int64_t mib = 1024 * 1024;
  for (const Case& c : {
           Case{16 * mib, 40 * mib,
                "INFO  - Uploading  16.0 MB / 40.0 MB  Progress 40%  Speed 7/s"},
           Case{2, 3, "INFO  - Uploading  2.0 B / 3.0 B  Progress 66%  Speed 2/s"},
           Case{0, 0, "INFO  - Uploading  0.0 B / 0.0 B  Progress 100%  Speed 0/s"},
       }) {
    SCOPED_TRACE(c.line);
    test::LogCapture log;
    detail::reportProgress(c.sent, c.total, [&](std::int64_t bytes) {
      return std::to_string(bytes == 16 * mib ? 7 : bytes) + "/s";
    });
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace kp::gdrive
