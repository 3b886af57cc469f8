#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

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

// ---- TempDirTest ----------------------------------------------------------

void TempDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  std::string pattern = (fs::temp_directory_path() / ("kp-" + name + "-XXXXXX")).string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "mkdtemp failed";
  dir_ = fs::path(pattern);
  previous_ = fs::current_path();
  fs::current_path(dir_);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  if (HasFailure()) {
    std::cerr << "Keeping the test directory " << dir_ << "\n";
    return;
  }
  // Read-only test trees must not stop their own removal.
  for (auto it = fs::recursive_directory_iterator(dir_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  fs::remove_all(dir_, ec);
}

std::string TempDirTest::Path(std::string_view relative) const {
  return (dir_ / relative).string();
}

// ---- LogCapture -----------------------------------------------------------

class LogCapture::Sink final : public log::LineWriter {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    text_.append(line);
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::SetConsoleThreshold(log::Level::kTrace);
  log::SetConsoleOutput(sink_);
}

LogCapture::~LogCapture() { log::SetConsoleOutput(nullptr); }

std::vector<std::string> LogCapture::RawLines() const {
  std::vector<std::string> lines;
  std::istringstream in(sink_->Text());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  for (const std::string& raw : RawLines()) {
    lines.push_back(WithoutTimeStamp(raw));
  }
  return lines;
}

std::string LogCapture::Text() const { return sink_->Text(); }

bool LogCapture::Contains(std::string_view needle) const {
  return sink_->Text().find(needle) != std::string::npos;
}

void LogCapture::Clear() { sink_->Clear(); }

// ---- RecordingWriter ------------------------------------------------------

void RecordingWriter::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  writes_.emplace_back(line);
}

std::vector<std::string> RecordingWriter::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::string RecordingWriter::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& line : writes_) {
    text += line;
  }
  return text;
}

std::string WithoutTimeStamp(const std::string& line) {
  // What follows the level: 'd' stands for a digit.
  constexpr std::string_view kStamp = " dddd/dd/dd dd:dd:dd ";
  const std::size_t space = line.find(' ');
  if (space == 0 || space == std::string::npos || line.size() < space + kStamp.size()) {
    return line;
  }
  for (std::size_t i = 0; i < space; ++i) {
    if (line[i] < 'A' || line[i] > 'Z') {
      return line;
    }
  }
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    const char c = line[space + i];
    if (kStamp[i] == 'd' ? (c < '0' || c > '9') : c != kStamp[i]) {
      return line;
    }
  }
  return line.substr(0, space) + " " + line.substr(space + kStamp.size());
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

// ---- files and environment ------------------------------------------------

void WriteFile(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteScript(const fs::path& path, std::string_view body) {
  WriteFile(path, body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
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

std::string BinaryPath() { return std::string(KP_BINARY_DIR) + "/kelto-packager"; }
std::string SourceDir() { return KP_SOURCE_DIR; }

}  // namespace kp::test
