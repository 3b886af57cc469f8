// Writes one archive with archive::Create, as the release pipeline does, so
// that its time and memory can be measured:
//   archive_bench SOURCE_DIR ARCHIVE_PATH LEVEL
// Prints nothing but the log lines; exits 1 when Create fails, 2 on bad use.
// KP_ARCHIVE_THREADS sets the number of compressing threads.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "log/logger.h"

int main(int argc, char** argv) {
  int level = 0;
  const std::string_view levelText = argc == 4 ? argv[3] : "";
  const auto [end, error] =
      std::from_chars(levelText.data(), levelText.data() + levelText.size(), level);
  if (argc != 4 || error != std::errc() || end != levelText.data() + levelText.size()) {
    std::fprintf(stderr, "usage: archive_bench SOURCE_DIR ARCHIVE_PATH LEVEL\n");
    return 2;
  }
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);
  if (kp::Status status = kp::archive::Create(argv[2], argv[1], level); !status.ok()) {
    kp::log::Fatal(status.error());
    return 1;
  }
  return 0;
}
