#include "app/app.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "build/build_info.h"
#include "support/test_support.h"

namespace kp::app {
namespace {

struct Forked {
  int exitStatus = -1;
  std::string stdoutText;
};

constexpr const char* kFatalLine =
    R"(FATAL \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to clone 'repo'!\n)";
constexpr const char* kPrompt = "Press the Enter key to continue...";

// A child that runs `body` with its standard output captured; `setUpStdin`
// gives it its standard input (in the child, before the body runs).
class Child {
 public:
  Child(const std::function<void()>& body, const std::function<void()>& setUpStdin) {
    EXPECT_EQ(::pipe(out_.data()), 0);
    // The child must not write out what the parent has buffered but not yet
    // written: that would land in the captured output.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_[1], STDOUT_FILENO);
      ::close(out_[0]);
      setUpStdin();
      log::SetConsoleOutput(nullptr);
      body();
      ::_exit(99);
    }
    ::close(out_[1]);
  }

  // Reads the child's output until it holds `text` (true) or ends (false).
  bool ReadUntil(std::string_view text) {
    std::array<char, 4096> buffer{};
    while (output_.find(text) == std::string::npos) {
      const ssize_t n = ::read(out_[0], buffer.data(), buffer.size());
      if (n <= 0) {
        return false;
      }
      output_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
  }

  bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Reads the rest of the output and collects the child.
  Forked Finish() {
    ReadUntil("\x01never");
    ::close(out_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output_};
  }

 private:
  std::array<int, 2> out_{};
  pid_t pid_ = -1;
  std::string output_;
};

// Standard input is a pipe holding `stdinText`; it ends after the text, or
// stays open (as under a CI job or ssh) when `keepOpen`.
Forked RunWithPipe(const std::function<void()>& body, const std::string& stdinText, bool keepOpen) {
  std::array<int, 2> in{};
  EXPECT_EQ(::pipe(in.data()), 0);
  Child child(body, [&] {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[1]);
  });
  ::close(in[0]);
  if (!stdinText.empty()) {
    EXPECT_EQ(::write(in[1], stdinText.data(), stdinText.size()),
              static_cast<ssize_t>(stdinText.size()));
  }
  if (!keepOpen) {
    ::close(in[1]);
  }
  Forked result = child.Finish();
  if (keepOpen) {
    ::close(in[1]);
  }
  return result;
}

TEST(ExitFatalTest, UnattendedItWritesTheFatalLineAndEndsAtOnceWithOne) {
  const struct {
    const char* name;
    std::string stdinText;
    bool keepOpen;
  } cases[] = {
      {"input at its end", "", false},
      {"a line waiting", "\n", false},
      {"a pipe that stays open with nothing in it", "", true},
      {"a pipe that stays open after some text", "partial", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Forked forked =
        RunWithPipe([] { ExitFatal(Error("Failed to clone 'repo'!")); }, c.stdinText, c.keepOpen);
    EXPECT_EQ(forked.exitStatus, 1);
    EXPECT_TRUE(std::regex_match(forked.stdoutText, std::regex(kFatalLine))) << forked.stdoutText;
  }
}

// At a terminal the prompt follows the FATAL line without a line end and
// the run waits for the Enter key before it ends. Here the terminal is not
// the process's own (it has none), so the prompt stays on standard output.
TEST(ExitFatalTest, AtATerminalItPromptsAndWaitsForALine) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  Child child([] { ExitFatal(Error("Failed to clone 'repo'!")); },
              [&] {
                ::setsid();  // no terminal of its own, whatever ran the tests
                const int fd = ::open(side.c_str(), O_RDWR | O_NOCTTY);
                ::dup2(fd, STDIN_FILENO);
                ::close(terminal);
              });
  ASSERT_TRUE(child.ReadUntil(kPrompt));
  // Nothing typed yet: it is still waiting, however long that takes.
  EXPECT_TRUE(child.Running());
  ASSERT_EQ(::write(terminal, "\n", 1), 1);
  const Forked forked = child.Finish();
  ::close(terminal);
  EXPECT_EQ(forked.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      forked.stdoutText,
      std::regex(std::string(kFatalLine) + R"(Press the Enter key to continue\.\.\.)")))
      << forked.stdoutText;
}

// "kelto-packager > release.log" run from a terminal: the log lines go to
// the file, the prompt to the terminal, where someone must press Enter.
TEST(ExitFatalTest, WithTheOutputRedirectedThePromptGoesToTheTerminal) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  // Held open here too, so that what the terminal shows outlives the child.
  const int held = ::open(side.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(terminal, "\n", 1), 1);  // Enter, typed ahead
  Child child([] { ExitFatal(Error("Failed to clone 'repo'!")); },
              [&] {
                ::setsid();
                // Opened by a session leader, it becomes the child's terminal.
                const int fd = ::open(side.c_str(), O_RDWR);
                ::dup2(fd, STDIN_FILENO);
                ::close(terminal);
                ::close(held);
              });
  const Forked forked = child.Finish();
  std::string shown;
  std::array<char, 4096> buffer{};
  pollfd ready{terminal, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t n = ::read(terminal, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    shown.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(held);
  ::close(terminal);
  EXPECT_EQ(forked.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(forked.stdoutText, std::regex(kFatalLine))) << forked.stdoutText;
  EXPECT_NE(shown.find(kPrompt), std::string::npos) << shown;
}

TEST(AppInfoTest, BannerHasFourLinesWithTheBuildIdentity) {
  test::LogCapture capture;
  PrintAppInfo();
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string("INFO This is ") + build::ProductName + " " + build::Version);
  EXPECT_EQ(lines[1], std::string("INFO Build Host: ") + build::Host);
  EXPECT_EQ(lines[2], std::string("INFO Build Time: ") + build::Date);
  EXPECT_EQ(lines[3], std::string("INFO Copyright (c) ") + build::CopyrightYears + " " +
                          build::CopyrightOwner);
}

TEST(AppInfoTest, BuildIdentityHasItsDocumentedShape) {
  EXPECT_TRUE(std::regex_match(build::Version, std::regex(R"(v\d+(\.\d+)+-[0-9a-f]{7})")))
      << build::Version;
  EXPECT_TRUE(std::regex_match(build::CopyrightYears, std::regex(R"(\d{4} - \d{4})")));
  EXPECT_TRUE(std::regex_match(
      build::Date,
      std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d{1,2}, \d{4} \d{2}:\d{2} \S+ [+-]\d{4})")))
      << build::Date;
  EXPECT_STRNE(build::Host, "");
  // The copyright runs from the first year to the year of the build.
  std::cmatch year;
  ASSERT_TRUE(std::regex_search(build::Date, year, std::regex(R"(, (\d{4}) )")));
  EXPECT_EQ(std::string(build::CopyrightYears), "2025 - " + year[1].str());
}

TEST(ExecutableDirTest, IsTheDirectoryOfTheRunningProgram) {
  const std::string dir = GetExecutableDir();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "kp_tests")) << dir;
  EXPECT_NE(dir.back(), '/');
}

}  // namespace
}  // namespace kp::app
