#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/system.h"

extern char** environ;  // NOLINT

namespace kp::platform {

bool IsWindows() { return false; }

bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

Result<std::string> ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return Error("readlink /proc/self/exe: " + ErrorText(errno));
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool SamePathName(std::string_view a, std::string_view b) { return a == b; }

Result<std::string> CurrentDirectory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return Error("getcwd: " + ErrorText(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::string HomeDirectory() { return GetEnv("HOME").value_or(""); }

std::string ErrorText(int errorNumber) {
  std::array<char, 256> buffer{};
  // The GNU variant returns a pointer that may or may not be the buffer.
  return ::strerror_r(errorNumber, buffer.data(), buffer.size());
}

namespace {

#ifdef __GLIBC__
// The allocator's pools shared by all threads, and the size from which a
// block comes straight from the system.
constexpr int kAllocatorPools = 2;
constexpr int kLargeBlock = 64 * 1024;
#endif

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void WriteStdout(std::string_view data) { writeAll(STDOUT_FILENO, data); }

void WriteStderr(std::string_view data) { writeAll(STDERR_FILENO, data); }

void WriteToConsole(std::string_view data) {
  if (::isatty(STDOUT_FILENO) == 1) {
    writeAll(STDOUT_FILENO, data);
    return;
  }
  const int terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    writeAll(STDOUT_FILENO, data);
    return;
  }
  writeAll(terminal, data);
  ::close(terminal);
}

void SkipStdinLine() {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    if (std::string_view(buffer.data(), static_cast<std::size_t>(n)).find('\n') !=
        std::string_view::npos) {
      return;
    }
  }
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::tm LocalTime(std::time_t time) {
  std::tm parts{};
  ::localtime_r(&time, &parts);
  return parts;
}

std::tm UtcTime(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  return parts;
}

std::int32_t LocalUtcOffset(std::int64_t unixSeconds) {
  ::tzset();  // follow a TZ that changed since the last call
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) {
    return 0;
  }
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void LimitAllocatorPools() {
#ifdef __GLIBC__
  // glibc gives each thread a pool of its own (up to eight per processor)
  // that keeps what was freed in it, and, once a large block has been
  // freed, serves blocks up to that size from those pools too.
  (void)::mallopt(M_ARENA_MAX, kAllocatorPools);
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void PrepareSignalHandling() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
  // Children run in process groups of their own, away from the terminal's
  // foreground: one that reads or writes the terminal gets an error instead
  // of being stopped for good (children inherit these two as ignored).
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
}

}  // namespace kp::platform
