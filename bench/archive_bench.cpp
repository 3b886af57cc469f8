// Writes one archive as the release pipeline does, so that its time and
// memory can be measured:
//   archive_bench SOURCE_DIR ARCHIVE_PATH LEVEL [THREADS]
// Prints nothing but the log lines; exits 1 when the archive fails, 2 on bad
// use. Without THREADS it calls archive::Create, whose thread count comes
// from the usable processors (KP_ARCHIVE_THREADS lowers it); THREADS runs
// the same two steps with that many compressing threads, more than the
// processors too, which the program itself never starts.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_detail.h"
#include "log/logger.h"

namespace {

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<int> level = argc == 4 || argc == 5 ? number(argv[3]) : std::nullopt;
  const std::optional<int> threads = argc == 5 ? number(argv[4]) : std::optional<int>(0);
  if (!level || !threads || *threads < 0) {
    std::fprintf(stderr, "usage: archive_bench SOURCE_DIR ARCHIVE_PATH LEVEL [THREADS]\n");
    return 2;
  }
  kp::log::SetConsoleThreshold(kp::log::Level::kTrace);
  kp::Status status;
  if (*threads == 0) {
    status = kp::archive::Create(argv[2], argv[1], *level);
  } else if (kp::Result<kp::archive::detail::FileList> files =
                 kp::archive::detail::readFilesMetadata(argv[1])) {
    status = kp::archive::detail::createArchive(argv[2], *files, *level,
                                                static_cast<unsigned>(*threads));
  } else {
    status = files.error();
  }
  if (!status.ok()) {
    kp::log::Fatal(status.error());
    return 1;
  }
  return 0;
}
