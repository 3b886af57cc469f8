#include "log/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "support/test_support.h"

namespace kp::log {
namespace {

using test::RecordingWriter;

TEST(LoggerTest, LineLayoutIsLevelDateTimeMessage) {
  const std::string line = FormatLine(Level::kInfo, "hello world");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(INFO \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello world\n)")))
      << line;
}

// Whatever a message holds, it stays one line: a name from outside cannot
// forge a line of its own, nor reach the terminal as a sequence.
TEST(LoggerTest, AMessageIsAlwaysOneLineWithItsControlsVisible) {
  auto console = std::make_shared<RecordingWriter>();
  auto file = std::make_shared<RecordingWriter>();
  SetConsoleOutput(console);
  SetFileOutput(file);
  SetConsoleThreshold(Level::kTrace);
  SetFileThreshold(Level::kTrace);
  const std::string forged = "Content/x\nINFO 2027/01/02 12:00:00 Have a good day :)\r\x1b[2J";
  Warn("Marketplace rule 7 in '" + forged + "':", std::vector<std::string>{"a\nb", "\xff"});
  SetFileOutput(nullptr);
  SetConsoleOutput(nullptr);
  ASSERT_EQ(console->Writes().size(), 1u);
  EXPECT_EQ(file->Writes(), console->Writes());
  const std::string line = console->Writes()[0];
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(WARN \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Marketplace rule 7 in )"
                       R"('Content/x\\nINFO 2027/01/02 12:00:00 Have a good day :\)\\r\\x1b\[2J': )"
                       R"(\[a\\nb \\xff\]\n)")))
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LoggerTest, RendersValuesInTheirDefaultForm) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::vector<std::string> branches = {"master", "develop"};
  const Case cases[] = {
      {JoinValues(" - Config.Deploy.Branches:", branches),
       " - Config.Deploy.Branches: [master develop]"},
      {JoinValues(" - Config.Git.CloneArguments:", std::vector<std::string>{}),
       " - Config.Git.CloneArguments: []"},
      {JoinValues(" - Config.Archive.CompressionLevel:", std::int64_t{-2}),
       " - Config.Archive.CompressionLevel: -2"},
      {JoinValues(" - Config.Handbook.Distribute:", true), " - Config.Handbook.Distribute: true"},
      {JoinValues(" - Config.Logging.Compress:", false), " - Config.Logging.Compress: false"},
      {JoinValues(kp::Error("Failed!")), "Failed!"},
      {JoinValues("    ", "main", " => ", "/opt/ue"), "     main  =>  /opt/ue"},
      {JoinValues("\t", "--exclude=/.git"), "\t --exclude=/.git"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(LoggerTest, ThresholdsSelectDestinationsAndConsoleComesFirst) {
  auto console = std::make_shared<RecordingWriter>();
  auto file = std::make_shared<RecordingWriter>();
  SetConsoleOutput(console);
  SetConsoleThreshold(Level::kTrace);
  SetFileThreshold(Level::kWarn);
  SetFileOutput(file);

  Info("info line");
  Warn("warn line");
  Trace("trace line");

  SetFileOutput(nullptr);
  SetConsoleOutput(nullptr);
  SetFileThreshold(Level::kTrace);
  const std::vector<std::string> consoleLines = console->Writes();
  const std::vector<std::string> fileLines = file->Writes();
  ASSERT_EQ(consoleLines.size(), 3u);
  ASSERT_EQ(fileLines.size(), 1u);
  EXPECT_EQ(fileLines[0], consoleLines[1]);
  EXPECT_NE(fileLines[0].find("WARN "), std::string::npos);
}

TEST(LoggerTest, LinesFromManyThreadsStayWhole) {
  auto console = std::make_shared<RecordingWriter>();
  SetConsoleOutput(console);
  SetConsoleThreshold(Level::kTrace);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        Info("thread", t, "line", i, std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  SetConsoleOutput(nullptr);
  const std::vector<std::string> lines = console->Writes();
  ASSERT_EQ(lines.size(), 1600u);
  const std::regex whole(R"(INFO \S+ \S+ thread (\d) line \d+ ([a-h])\2{99}\n)");
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
}

}  // namespace
}  // namespace kp::log
