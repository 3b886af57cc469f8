#include "log/file_logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/format.h"
#include "support/test_support.h"

namespace kp::log {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RecordingWriter;
using test::WithoutTimeStamp;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class FileLoggingTest : public test::TempDirTest {};

TEST_F(FileLoggingTest, AnEmptyFileNameAttachesNothing) {
  auto previous = std::make_shared<RecordingWriter>();
  test::LogCapture console;
  SetFileOutput(previous);
  SetupFileLogging({.Filename = "", .MaxSize = 1, .Compress = true});
  Info("still the old file output");
  SetFileOutput(nullptr);
  EXPECT_EQ(WithoutTimeStamp(SplitLines(previous->Text()).at(0)), "INFO still the old file output");
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(FileLoggingTest, TheFirstLineAfterSetUpOpensTheFile) {
  const std::string path = Path("logs/kelto-packager.log");
  test::LogCapture console;
  SetupFileLogging({.Filename = path, .MaxSize = 1});
  EXPECT_FALSE(fs::exists(Path("logs")));
  Info("first line");
  Warn("second", "line");
  SetFileOutput(nullptr);
  EXPECT_EQ(ReadFile(path), console.Text()) << "console and file receive the same bytes";
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"INFO first line", "WARN second line"}));
}

// Where `name` is found along PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream entries(path != nullptr ? path : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    const fs::path candidate = fs::path(entry) / name;
    if (!entry.empty() && fs::is_regular_file(candidate)) {
      return candidate.string();
    }
  }
  return "";
}

class FileLoggingProgramTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    logFile_ = Path("logs/kelto-packager.log");
    // Everything the run may touch lies in the test's directory; the
    // repository does not exist, so a run ends early after its banner.
    std::string yaml = R"(Archive:
  Directory: {Linux: <tmp>/work/archive}
Deploy:
  Repository: <tmp>/no-such-repository
Git:
  Executable: {Linux: <git>}
  CloneDirectory: {Linux: <tmp>/work/repo}
GoogleDrive:
  CredentialsFile: {Linux: <tmp>/home/credentials.json}
  TokenFile: {Linux: <tmp>/home/token.json}
Handbook:
  Distribute: false
Logging:
  Filename: {Linux: <tmp>/logs/kelto-packager.log}
Make:
  Executable: {Linux: <make>}
Rocket:
  RunUAT: false
  PackageDirectory: {Linux: <tmp>/work/rocket}
Rsync:
  Executable: {Linux: <rsync>}
  DestinationDirectory: {Linux: <tmp>/work/stage}
)";
    yaml = ReplaceAll(yaml, "<tmp>", dir().string());
    yaml = ReplaceAll(yaml, "<git>", FindProgram("git"));
    yaml = ReplaceAll(yaml, "<make>", FindProgram("make"));
    yaml = ReplaceAll(yaml, "<rsync>", FindProgram("rsync"));
    test::WriteFile(Path("kelto-packager.yaml"), yaml);
    fs::create_directories(Path("home"));
  }

  test::ProgramResult Run() const {
    const char* path = std::getenv("PATH");
    return test::RunProgram(
        {test::BinaryPath()},
        {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + Path("home"),
         "KELTO_PACKAGER_REPOSITORY_USERNAME=user", "KELTO_PACKAGER_REPOSITORY_PASSWORD=secret"},
        dir().string());
  }

  std::string logFile_;
};

TEST_F(FileLoggingProgramTest, TheBannerOpensTheLogFileAndTheNextRunAppends) {
  const test::ProgramResult first = Run();
  SCOPED_TRACE("standard output:\n" + first.stdoutText + "standard error:\n" + first.stderrText);
  ASSERT_NE(first.stdoutText.find(" - Config.Logging.Filename: " + logFile_), std::string::npos);
  const std::string firstLog = ReadFile(logFile_);
  const std::vector<std::string> lines = SplitLines(firstLog);
  ASSERT_GE(lines.size(), 4u);
  const std::vector<std::string> banner = {
      "INFO This is ", "INFO Build Host: ", "INFO Build Time: ", "INFO Copyright "};
  for (std::size_t i = 0; i < banner.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(WithoutTimeStamp(lines[i]).rfind(banner[i], 0), 0u);
    // The console shows the very same line.
    EXPECT_NE(first.stdoutText.find(lines[i] + "\n"), std::string::npos);
  }
  // Loading and checking the configuration happened before the file was
  // attached: those lines are on the console only.
  EXPECT_EQ(firstLog.find("Config."), std::string::npos);
  EXPECT_EQ(firstLog.find("configuration"), std::string::npos);

  const test::ProgramResult second = Run();
  const std::string bothLogs = ReadFile(logFile_);
  ASSERT_EQ(bothLogs.rfind(firstLog, 0), 0u) << "the second run must append";
  const std::vector<std::string> appended = SplitLines(bothLogs.substr(firstLog.size()));
  ASSERT_FALSE(appended.empty());
  EXPECT_EQ(WithoutTimeStamp(appended[0]).rfind(banner[0], 0), 0u) << appended[0];
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("logs")), {}), 1) << "no rotation";
}

}  // namespace
}  // namespace kp::log
