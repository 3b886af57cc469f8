#include "app/app.h"

#include <fcntl.h>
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

// Runs `body` in a child whose standard output is captured and whose
// standard input is `stdinText` followed by its end.
Forked RunForked(const std::function<void()>& body, const std::string& stdinText) {
  std::array<int, 2> out{};
  std::array<int, 2> in{};
  EXPECT_EQ(::pipe(out.data()), 0);
  EXPECT_EQ(::pipe(in.data()), 0);
  // The child must not write out what the parent has buffered but not yet
  // written: that would land in the captured output.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::close(out[0]);
    ::close(in[1]);
    log::SetConsoleOutput(nullptr);
    body();
    ::_exit(99);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (!stdinText.empty()) {
    EXPECT_EQ(::write(in[1], stdinText.data(), stdinText.size()),
              static_cast<ssize_t>(stdinText.size()));
  }
  ::close(in[1]);
  Forked result;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    result.stdoutText.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ExitFatalTest, WritesFatalLineThenPromptWithoutLineEndAndExitsWithOne) {
  const struct {
    const char* name;
    std::string stdinText;
  } cases[] = {
      {"input at its end", ""},
      {"one line typed", "\n"},
      {"a line longer than one read, then more", std::string(10000, 'x') + "\nrest\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Forked forked =
        RunForked([] { ExitFatal(Error("Failed to clone 'repo'!")); }, c.stdinText);
    EXPECT_EQ(forked.exitStatus, 1);
    EXPECT_TRUE(std::regex_match(
        forked.stdoutText,
        std::regex(R"(FATAL \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to clone 'repo'!\n)"
                   R"(Press the Enter key to continue\.\.\.)")))
        << forked.stdoutText;
  }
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
}

TEST(ExecutableDirTest, IsTheDirectoryOfTheRunningProgram) {
  const std::string dir = GetExecutableDir();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "kp_tests")) << dir;
  EXPECT_NE(dir.back(), '/');
}

}  // namespace
}  // namespace kp::app
