#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "log/logger.h"
#include "platform/fs_path.h"

// Defined when the suite runs under AddressSanitizer or ThreadSanitizer,
// whose own memory does not fit under an address-space cap (GCC and clang
// say so in their own ways).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KP_TEST_SANITIZED 1
#endif
#endif

namespace kp::test {

// What differs between the platforms the suite runs on.
extern const bool kWindows;
extern const char* const kExeSuffix;   // ".exe" on Windows, "" elsewhere
extern const char kPathListSeparator;  // between PATH entries
// Standard output and standard error, for FdCapture.
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// A path handed to a test helper: UTF-8 text, as the program's own paths
// are, or a std::filesystem::path. Text reaches the file system through the
// platform's conversion: a std::string made into a path directly is read in
// the code page on Windows, which garbles every letter beyond ASCII.
class PathArg {
 public:
  PathArg(const char* text) : path_(platform::ToFsPath(text)) {}         // NOLINT
  PathArg(const std::string& text) : path_(platform::ToFsPath(text)) {}  // NOLINT
  PathArg(std::string_view text) : path_(platform::ToFsPath(text)) {}    // NOLINT
  PathArg(const std::filesystem::path& path) : path_(path) {}            // NOLINT
  PathArg(std::filesystem::path&& path) : path_(std::move(path)) {}      // NOLINT

  const std::filesystem::path& fs() const { return path_; }
  std::string text() const { return platform::FromFsPath(path_); }

 private:
  std::filesystem::path path_;
};

// Creates a new directory "<prefix>-XXXXXX" in `parent`; empty on failure.
std::filesystem::path MakeUniqueDir(const std::filesystem::path& parent, const std::string& prefix);

// A successful status passes; a failed one fails the assertion with its message.
inline ::testing::AssertionResult Succeeded(const Status& status) {
  if (status.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << status.error().message();
}

#define ASSERT_OK(expression) ASSERT_TRUE(::kp::test::Succeeded(expression))
#define EXPECT_OK(expression) EXPECT_TRUE(::kp::test::Succeeded(expression))

// Creates and enters a fresh temporary directory for each test, and removes
// it afterwards unless the test failed (then its path is printed).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return dir_; }
  // Absolute path of `relative` inside the test's directory.
  std::string Path(std::string_view relative) const;
  // The same as a std::filesystem::path, for the library's own calls.
  std::filesystem::path FsPath(std::string_view relative) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// Collects every log line written while it lives, instead of the console.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines without their level and time stamp: "INFO message".
  std::vector<std::string> Lines() const;
  // The raw lines, exactly as the console would show them.
  std::vector<std::string> RawLines() const;
  // Everything written, one text.
  std::string Text() const;
  bool Contains(std::string_view needle) const;
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// A log destination that keeps every line written to it, for tests that
// attach it as the console or file output themselves.
class RecordingWriter final : public log::LineWriter {
 public:
  void Write(std::string_view line) override;
  // Each write, in order.
  std::vector<std::string> Writes() const;
  // Everything written, one text.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// "LEVEL YYYY/MM/DD HH:MM:SS message" becomes "LEVEL message"; any other
// line (a continuation of a multi-line message) is returned as it is.
std::string WithoutTimeStamp(const std::string& line);

// The lines of a program's output, each without its time stamp.
std::vector<std::string> LinesWithoutTimeStamps(const std::string& text);

// Redirects a file descriptor (standard output or standard error) into a
// temporary file while it lives; Text() returns what was written so far.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string Text() const;

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

// Writes a file, creating its parent directories.
void WriteFile(const PathArg& path, std::string_view content);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const PathArg& path);
// Writes an executable shell script (POSIX only).
void WriteScript(const PathArg& path, std::string_view body);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), &value) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

// Result of running a program to its end.
struct ProgramResult {
  int exitStatus = -1;
  std::string stdoutText;
  std::string stderrText;
};

// Runs a program with arguments, the given environment (NAME=value entries;
// empty means ours), working directory and standard input text.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         const std::string& workingDirectory = "",
                         const std::string& stdinText = "");

// A program started by StartProgram, running while the test goes on; its
// output is read all the while. Waits for it on destruction.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& workingDirectory, const std::string& stdinText);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Waits for the program's end; a second call returns the same result.
  const ProgramResult& Wait();

 private:
  struct Streams;
  int pid_ = -1;
  std::unique_ptr<Streams> streams_;
  bool waited_ = false;
  ProgramResult result_;
};

// RunProgram without waiting: the program runs until Wait().
std::unique_ptr<RunningProgram> StartProgram(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment = {},
                                             const std::string& workingDirectory = "",
                                             const std::string& stdinText = "");

// The path of the built program and of the source tree.
std::string BinaryPath();
std::string SourceDir();

}  // namespace kp::test
