#include "app/app.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "build/build_info.h"
#include "log/logger.h"
#include "platform/system.h"

namespace kp::app {

namespace {

std::atomic<bool> ending{false};

}  // namespace

bool FatalExitStarted() { return ending; }

void ExitFatal(const Error& error) {
  // One fatal exit per process: a second thread that gets here (a stage
  // failing while an interrupt ends the run) waits for the first to end it.
  if (ending.exchange(true)) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  // Nothing of the run is written after this line: a thread still at work
  // stops at its next line.
  log::WriteLast(log::Level::kFatal, error.message());
  // Someone at a terminal gets to read the error before a console window
  // closes; an unattended run (a pipe, a file, a CI job) ends at once. The
  // prompt goes where that person looks, also when the output goes to a
  // file.
  if (platform::StdinIsTerminal()) {
    platform::WriteToConsole("Press the Enter key to continue...");
    platform::SkipStdinLine();
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string GetExecutableDir() {
  Result<std::string> path = platform::ExecutablePath();
  if (!path) {
    log::Fatal(path.error());
    platform::WriteStderr("Failed to find the executable directory!\n");
    std::fflush(nullptr);
    std::_Exit(2);
  }
  // The system names the executable by a full, clean path: what comes
  // before its last separator is the directory, and a drive's root keeps
  // its separator ("C:\\kelto-packager.exe" lies in "C:\\").
  const std::string& full = *path;
  const std::size_t last = full.find_last_of(platform::IsWindows() ? "\\/" : "/");
  if (last == std::string::npos) {
    return ".";
  }
  const bool root = last == 0 || (platform::IsWindows() && last == 2 && full[1] == ':');
  return full.substr(0, root ? last + 1 : last);
}

void PrintAppInfo() {
  log::Info(Format("This is %s %s", build::ProductName, build::Version));
  log::Info(Format("Build Host: %s", build::Host));
  log::Info(Format("Build Time: %s", build::Date));
  log::Info(Format("Copyright (c) %s %s", build::CopyrightYears, build::CopyrightOwner));
}

}  // namespace kp::app
