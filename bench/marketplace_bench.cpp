// Times the marketplace check of one plug-in folder, in process, as the
// release runs it before each build check:
//   marketplace_bench DIR RUNS [ENGINE_ROOT [RELEASE]]
// Prints the wall time of every run, their median, and the number of
// findings; exits 1 when the folder cannot be checked, 2 on bad use.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "marketplace/marketplace.h"

int main(int argc, char** argv) {
  int runs = 0;
  const std::string_view runsText = argc >= 3 ? argv[2] : "";
  const auto [end, error] =
      std::from_chars(runsText.data(), runsText.data() + runsText.size(), runs);
  if (argc < 3 || argc > 5 || error != std::errc() || end != runsText.data() + runsText.size() ||
      runs < 1) {
    std::fprintf(stderr, "usage: marketplace_bench DIR RUNS [ENGINE_ROOT [RELEASE]]\n");
    return 2;
  }
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);
  const kp::marketplace::Plugin plugin{argv[1], "", argc >= 4 ? argv[3] : "",
                                       argc >= 5 ? argv[4] : ""};
  std::vector<double> milliseconds;
  std::size_t findings = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    kp::Result<kp::marketplace::Outcome> result = kp::marketplace::Check(plugin);
    const auto stop = std::chrono::steady_clock::now();
    if (!result) {
      kp::log::Fatal(result.error());
      return 1;
    }
    findings = result->findings.size();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::printf("runs (ms):");
  for (const double ms : milliseconds) {
    std::printf(" %.2f", ms);
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const std::size_t middle = milliseconds.size() / 2;
  const double median = milliseconds.size() % 2 == 1
                            ? milliseconds[middle]
                            : (milliseconds[middle - 1] + milliseconds[middle]) / 2;
  std::printf("\nmedian %.2f ms; %zu findings\n", median, findings);
  return 0;
}
