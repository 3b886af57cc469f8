// The POSIX side of the test support: temporary directories, descriptors,
// the environment and child processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/program_lookup.h"
#include "support/test_support.h"

extern char** environ;  // NOLINT

namespace kp::test {

namespace fs = std::filesystem;

namespace {
// A child that exits before reading its input must not kill the test run.
const bool kIgnoreSigpipe = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace

const bool kWindows = false;
const char* const kExeSuffix = "";
const char kPathListSeparator = ':';

fs::path MakeUniqueDir(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return fs::path(pattern);
}

// ---- FdCapture ------------------------------------------------------------

FdCapture::FdCapture(int fd) : fd_(fd) {
  std::string pattern = (fs::temp_directory_path() / "kp-fd-XXXXXX").string();
  const int file = ::mkstemp(pattern.data());
  path_ = pattern;
  saved_ = ::dup(fd_);
  ::dup2(file, fd_);
  ::close(file);
}

FdCapture::~FdCapture() {
  ::dup2(saved_, fd_);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string FdCapture::Text() const { return ReadFile(path_); }

void WriteScript(const PathArg& path, std::string_view body) {
  WriteFile(path, body);
  fs::permissions(path.fs(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    hadValue_ = true;
    oldValue_ = old;
  }
  if (value != nullptr) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    ::setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// ---- running programs -----------------------------------------------------

namespace {

std::string DrainFd(int fd) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

struct RunningProgram::Streams {
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  std::thread writer;
  std::thread outReader;
  std::thread errReader;
};

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment,
                               const std::string& workingDirectory, const std::string& stdinText)
    : streams_(std::make_unique<Streams>()) {
  Streams& s = *streams_;
  if (::pipe2(s.in.data(), O_CLOEXEC) != 0 || ::pipe2(s.out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(s.err.data(), O_CLOEXEC) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(s.in[0], 0);
    ::dup2(s.out[1], 1);
    ::dup2(s.err[1], 2);
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment.empty()) {
      for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
      }
    } else {
      for (const std::string& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
      }
    }
    env.push_back(nullptr);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(s.in[0]);
  ::close(s.out[1]);
  ::close(s.err[1]);
  s.writer = std::thread([fd = s.in[1], text = stdinText] {
    std::string_view data = text;
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n <= 0) {
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  s.outReader = std::thread([this] { result_.stdoutText = DrainFd(streams_->out[0]); });
  s.errReader = std::thread([this] { result_.stderrText = DrainFd(streams_->err[0]); });
}

RunningProgram::~RunningProgram() { Wait(); }

const ProgramResult& RunningProgram::Wait() {
  if (waited_ || pid_ < 0) {
    return result_;
  }
  waited_ = true;
  Streams& s = *streams_;
  s.outReader.join();
  s.errReader.join();
  s.writer.join();
  ::close(s.out[0]);
  ::close(s.err[0]);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result_.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

std::unique_ptr<RunningProgram> StartProgram(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment,
                                             const std::string& workingDirectory,
                                             const std::string& stdinText) {
  return std::make_unique<RunningProgram>(argv, environment, workingDirectory, stdinText);
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory, const std::string& stdinText) {
  return RunningProgram(argv, environment, workingDirectory, stdinText).Wait();
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

}  // namespace kp::test
