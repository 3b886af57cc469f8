#include "app/app.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "build/build_info.h"
#include "log/logger.h"
#include "platform/system.h"

namespace kp::app {

namespace {

// Reads standard input up to and including the next line feed, or until it
// ends or fails; what was read is of no interest.
void WaitForEnter() {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[static_cast<std::size_t>(i)] == '\n') {
        return;
      }
    }
  }
}

}  // namespace

void ExitFatal(const Error& error) {
  log::Fatal(error);
  log::WriteAll(STDOUT_FILENO, "Press the Enter key to continue...");
  WaitForEnter();
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string GetExecutableDir() {
  Result<std::string> path = platform::ExecutablePath();
  if (!path) {
    log::Fatal(path.error());
    log::WriteAll(STDERR_FILENO, "Failed to find the executable directory!\n");
    std::fflush(nullptr);
    std::_Exit(2);
  }
  return std::filesystem::path(*path).parent_path().lexically_normal().string();
}

void PrintAppInfo() {
  log::Info(Format("This is %s %s", build::ProductName, build::Version));
  log::Info(Format("Build Host: %s", build::Host));
  log::Info(Format("Build Time: %s", build::Date));
  log::Info(Format("Copyright (c) %s %s", build::CopyrightYears, build::CopyrightOwner));
}

}  // namespace kp::app
