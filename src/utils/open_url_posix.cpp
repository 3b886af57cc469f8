#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "utils/open_url.h"

extern char** environ;  // NOLINT

namespace kp::utils::detail {

namespace {

constexpr const char* kOpener = "xdg-open";

// Starts `program` with standard input from the null device and default
// signal handling, without waiting for it; returns its process id.
Result<pid_t> spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failure =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    return Error("exec: " + program + ": " + platform::ErrorText(failure));
  }
  return pid;
}

}  // namespace

Status startOpener(const std::string& opener, const std::string& address) {
  Result<pid_t> pid = spawnDetached(opener, {address});
  if (!pid) {
    return pid.error();
  }
  // Nobody waits for the browser, but its exit status must still be
  // collected so that it does not linger as a zombie.
  // Without a thread to spare the child is reaped when we end instead.
  try {
    std::thread([child = *pid] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

Status startBrowser(const std::string& address) {
  // Found as every program is: in PATH's absolute entries only.
  const std::string opener = platform::SearchPosixPath(kOpener);
  if (opener.empty()) {
    log::Info(
        Format("%s was not found on PATH: open the following address in a browser that can reach "
               "this machine's local authentication port.",
               kOpener));
    log::Info(" - URL:", address);
    return {};
  }
  return startOpener(opener, address);
}

}  // namespace kp::utils::detail
