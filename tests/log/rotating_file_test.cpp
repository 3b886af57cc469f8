// The rotating log file on every system: when it opens, rotates and drops a
// line, how backups are named, kept, aged out and compressed.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <thread>

#include "log/logger.h"
#include "log/rotating_file.h"
#include "rotating_file_fixture.h"
#include "support/test_support.h"

namespace kp::log {
namespace {

using namespace kp::log::testing;  // NOLINT: the fixture's helpers

TEST_F(RotatingFileTest, FirstLineCreatesTheFileAndItsDirectories) {
  const std::string path = Path("logs/deep/packager.log");
  auto writer = MakeWriter({.Filename = path});
  EXPECT_FALSE(fs::exists(FsPath("logs"))) << "nothing may be created before the first line";

  writer->Write("one\n");
  writer->Write("two\n");
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
}

TEST(RotatingFileSizeTest, TheLargestSizeOfTheLiveFile) {
  const struct {
    std::int64_t maxSize;
    std::int64_t bytes;
  } cases[] = {
      {0, 100 * kMiB},  // the default
      {1, kMiB},
      {250, 250 * kMiB},
      {-1, -1},  // nothing fits
      {-500, -1},
      {std::numeric_limits<std::int64_t>::max() / kMiB,
       std::numeric_limits<std::int64_t>::max() / kMiB * kMiB},
      {std::numeric_limits<std::int64_t>::max() / kMiB + 1,
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxSize);
    EXPECT_EQ(detail::maxBytesFor(c.maxSize), c.bytes);
  }
}

TEST_F(RotatingFileTest, LaterRunsAppendBelowTheLimit) {
  const std::string path = Path("packager.log");
  WriteFile(path, "earlier run\n");
  MakeWriter({.Filename = path, .MaxSize = 1})->Write("first run\n");
  MakeWriter({.Filename = path, .MaxSize = 1})->Write("second run\n");

  EXPECT_EQ(Listing(dir()), (std::map<std::string, std::string>{
                                {"packager.log", "earlier run\nfirst run\nsecond run\n"}}));
}

TEST_F(RotatingFileTest, RotatesOnlyWhenALineWouldOverflow) {
  const std::int64_t m = kMiB;
  struct Case {
    const char* name;
    std::int64_t maxSize;
    std::int64_t existing;  // size of a file there before the run; -1: none
    std::vector<std::int64_t> lines;
    std::int64_t liveSize;
    std::optional<std::int64_t> backupSize;
  };
  const Case cases[] = {
      {"existing file plus first line reach the limit", 1, m - 10, {10}, 10, m - 10},
      {"existing file plus first line stay below it", 1, m - 11, {10}, m - 1, std::nullopt},
      {"existing file already over the limit", 1, m + 5, {1}, 1, m + 5},
      {"the run may fill the file exactly", 1, -1, {m - 10, 10}, m, std::nullopt},
      {"the line after a full file rotates", 1, -1, {m - 10, 10, 1}, 1, m},
      {"a line that would overflow rotates", 1, m - 20, {10, 11}, 11, m - 10},
      {"a line of exactly the maximum fits", 1, -1, {m}, m, std::nullopt},
      {"MaxSize 0 rotates at 100 MiB", 0, 100 * m - 1, {1}, 1, 100 * m - 1},
      {"MaxSize 0 appends below 100 MiB", 0, 100 * m - 2, {1}, 100 * m - 1, std::nullopt},
      {"MaxSize 2 means 2 MiB", 2, 2 * m - 2, {1}, 2 * m - 1, std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = FsPath("case" + std::to_string(index++));
    fs::create_directories(folder);
    const fs::path path = folder / "packager.log";
    if (c.existing >= 0) {
      WriteFile(path, "");
      fs::resize_file(path, static_cast<std::uintmax_t>(c.existing));  // zeros, sparse
    }
    auto writer = MakeWriter({.Filename = kp::platform::FromFsPath(path), .MaxSize = c.maxSize});
    char fill = 'a';
    for (const std::int64_t size : c.lines) {
      writer->Write(Line(size, fill++));
    }
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(c.liveSize));
    const std::string lastLine = Line(c.lines.back(), static_cast<char>(fill - 1));
    EXPECT_EQ(Tail(path, lastLine.size()), lastLine);

    const fs::path backup = folder / "packager-2031-04-05T09-07-03.250.log";
    const std::size_t entries =
        static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
    EXPECT_EQ(entries, c.backupSize ? 2u : 1u);
    if (c.backupSize) {
      ASSERT_TRUE(fs::exists(backup));
      EXPECT_EQ(fs::file_size(backup), static_cast<std::uintmax_t>(*c.backupSize));
    }
  }
}

TEST_F(RotatingFileTest, RefusedLinesStillReachTheConsole) {
  struct Case {
    const char* name;
    std::int64_t maxSize;
    std::vector<std::string> messages;
    std::vector<std::string> inFile;
  };
  const std::string longMessage(kMiB, 'L');  // with its prefix, longer than 1 MiB
  const Case cases[] = {
      {"a line longer than the maximum", 1, {"before", longMessage, "after"}, {"before", "after"}},
      {"a negative MaxSize refuses everything", -1, {"first", "second"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = FsPath(std::string("maxsize") + std::to_string(c.maxSize));
    const fs::path path = folder / "logs" / "packager.log";
    {
      test::LogCapture console;
      SetFileOutput(MakeWriter({.Filename = kp::platform::FromFsPath(path), .MaxSize = c.maxSize}));
      for (const std::string& message : c.messages) {
        Info(message);
      }
      SetFileOutput(nullptr);

      std::vector<std::string> expected;
      for (const std::string& message : c.messages) {
        expected.push_back("INFO " + message);
      }
      EXPECT_EQ(console.Lines(), expected);
    }
    if (c.inFile.empty()) {
      EXPECT_FALSE(fs::exists(folder)) << "the log file and its directory must never be created";
      continue;
    }
    const std::string content = ReadFile(path);
    EXPECT_EQ(content.find('L'), std::string::npos);
    for (const std::string& message : c.inFile) {
      EXPECT_NE(content.find(" " + message + "\n"), std::string::npos) << message;
    }
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.inFile.size()));
  }
}

TEST_F(RotatingFileTest, AFailedOpenDropsTheLineAndTheNextLineTriesAgain) {
  // A file where the log directory should be: nothing can be created.
  WriteFile(Path("blocker"), "not a directory");
  const std::string path = Path("blocker/packager.log");
  auto writer = MakeWriter({.Filename = path});
  writer->Write("lost\n");
  fs::remove(FsPath("blocker"));
  writer->Write("kept\n");
  EXPECT_EQ(ReadFile(path), "kept\n");
}

TEST_F(RotatingFileTest, OnlyARegularFileAtTheLogPathIsWrittenOrMovedAside) {
  const std::string path = Path("logs/packager.log");
  WriteFile(Path("elsewhere/notes.txt"), "the user's own file");
  // Such as "~/logs"; FIFOs and links are tried where the system has them.
  ExpectNeverWrittenOrMovedAside(path, {{"a directory",
                                         [&] { WriteFile(path + "/settings.ini", "kept"); },
                                         {{"packager.log", "<dir>"}}}});
}

TEST_F(RotatingFileTest, BackupNamesCarryTheRotationTime) {
  struct Case {
    const char* file;
    bool localTime;
    const char* zone;
    const char* backup;
  };
  // KPT-5:30 is a zone five and a half hours ahead of UTC.
  const Case cases[] = {
      {"packager.log", false, "UTC0", "packager-2031-04-05T09-07-03.250.log"},
      {"packager.log", false, "KPT-5:30", "packager-2031-04-05T09-07-03.250.log"},
      {"packager.log", true, "KPT-5:30", "packager-2031-04-05T14-37-03.250.log"},
      {"packager.log", true, "UTC0", "packager-2031-04-05T09-07-03.250.log"},
      {"packager", false, "UTC0", "packager-2031-04-05T09-07-03.250"},
      {"kelto.packager.txt", false, "UTC0", "kelto.packager-2031-04-05T09-07-03.250.txt"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.localTime ? " local " : " UTC ") + c.zone);
    ScopedTimeZone zone(c.zone);
    const fs::path folder = FsPath("case" + std::to_string(index++));
    const fs::path path = folder / c.file;
    WriteFile(path, "old\n");
    auto writer = MakeWriter(
        {.Filename = kp::platform::FromFsPath(path), .MaxSize = 1, .LocalTime = c.localTime});
    writer->Write(Line(kMiB - 4));  // with the old content, exactly the maximum
    writer.reset();
    const std::map<std::string, std::string> listing = Listing(folder);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing.count(c.backup), 1u) << listing.begin()->first;
    EXPECT_EQ(listing.count(c.file), 1u);
    if (listing.count(c.backup) == 1) {
      EXPECT_EQ(listing.at(c.backup), "old\n");
    }
  }
}

TEST_F(CleanUpTest, KeepsWhatCountAgeAndCompressionAllow) {
  const std::string day = "packager-2031-04-04T09-07-03.250.log";
  const std::string four = "packager-2031-04-01T00-00-00.000.log";
  const std::string sixteen = "packager-2031-03-20T00-00-00.000.log";
  struct Case {
    const char* name;
    FileLogSettings settings;
    std::vector<std::string> removed;
    std::map<std::string, std::string> changed;  // added or replaced
  };
  const Case cases[] = {
      {"nothing to do", {}, {}, {}},
      {"negative limits do nothing", {.MaxAge = -1, .MaxBackups = -1}, {}, {}},
      {"MaxAge 3 removes what is older than three days",
       {.MaxAge = 3},
       {four + ".gz", sixteen},
       {}},
      {"MaxBackups 1 keeps the newest and its compressed twin",
       {.MaxBackups = 1},
       {four + ".gz", sixteen},
       {}},
      {"MaxBackups 1 with compression",
       {.MaxBackups = 1, .Compress = true},
       {day, four + ".gz", sixteen},
       {{day + ".gz", "one day\n"}}},
      {"MaxBackups 2 counts a twin once",
       {.MaxBackups = 2, .Compress = true},
       {day, sixteen},
       {{day + ".gz", "one day\n"}}},
      {"compression only",
       {.Compress = true},
       {day, sixteen},
       {{day + ".gz", "one day\n"}, {sixteen + ".gz", "sixteen days\n"}}},
      {"age applies to what the count keeps",
       {.MaxAge = 3, .MaxBackups = 2},
       {four + ".gz", sixteen},
       {}},
      {"MaxBackups 4 equals the number of backups", {.MaxBackups = 4}, {}, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = FsPath("case" + std::to_string(index++));
    Populate(folder);
    FileLogSettings settings = c.settings;
    settings.Filename = kp::platform::FromFsPath(folder / "packager.log");
    auto writer = MakeWriter(settings);
    writer->Write("new\n");  // the first line wakes the clean-up
    writer->WaitForCleanUp();

    std::map<std::string, std::string> expected = Untouched();
    for (const std::string& name : c.removed) {
      expected.erase(name);
    }
    for (const auto& [name, content] : c.changed) {
      expected[name] = content;
    }
    EXPECT_EQ(Listing(folder), expected);
  }
}

TEST_F(CleanUpTest, MaxAgeCountsWholeDaysToTheMillisecond) {
  // The clock reads 2031-04-05T09:07:03.250; the names are read as UTC.
  WriteFile(Path("packager-2031-04-02T09-07-03.250.log"), "exactly three days\n");
  WriteFile(Path("packager-2031-04-02T09-07-03.249.log"), "a moment more\n");
  auto writer = MakeWriter({.Filename = Path("packager.log"), .MaxAge = 3});
  writer->Write("new\n");
  writer->WaitForCleanUp();
  EXPECT_EQ(Listing(dir()), (std::map<std::string, std::string>{
                                {"packager.log", "new\n"},
                                {"packager-2031-04-02T09-07-03.250.log", "exactly three days\n"},
                            }));
}

TEST_F(CleanUpTest, FindsTheBackupsOfANameWithoutExtension) {
  WriteFile(Path("packager"), "live\n");
  WriteFile(Path("packager-2031-04-04T00-00-00.000"), "newest\n");
  WriteGzip(FsPath("packager-2031-04-03T00-00-00.000.gz"), "older\n");
  WriteFile(Path("packager-2031-04-02T00-00-00.000.log"), "not a backup of this file\n");
  auto writer = MakeWriter({.Filename = Path("packager"), .MaxBackups = 1, .Compress = true});
  writer->Write("new\n");
  writer->WaitForCleanUp();
  EXPECT_EQ(Listing(dir()),
            (std::map<std::string, std::string>{
                {"packager", "live\nnew\n"},
                {"packager-2031-04-04T00-00-00.000.gz", "newest\n"},
                {"packager-2031-04-02T00-00-00.000.log", "not a backup of this file\n"},
            }));
}

TEST_F(CleanUpTest, RunsAgainAfterEachRotation) {
  step_ = 1000;
  const std::string path = Path("packager.log");
  auto writer = MakeWriter({.Filename = path, .MaxSize = 1, .MaxBackups = 2});
  for (char fill = 'a'; fill <= 'e'; ++fill) {
    writer->Write(Line(kMiB, fill));  // each line fills the file: one rotation per line
  }
  writer->WaitForCleanUp();
  std::map<std::string, std::string> listing = Listing(dir());
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing["packager.log"], Line(kMiB, 'e'));
  listing.erase("packager.log");
  // The two newest backups hold the two lines before the last.
  EXPECT_EQ(listing.begin()->second, Line(kMiB, 'c'));
  EXPECT_EQ(listing.rbegin()->second, Line(kMiB, 'd'));
}

TEST_F(CleanUpTest, AFailedCompressionKeepsTheBackupAndGoesOn) {
  // Cannot be created: whatever is there is not ours to remove. A full
  // device is tried where the system has one.
  ExpectAFailedCompressionKeepsTheBackup(
      {{"the .gz name is taken by a directory",
        [](const fs::path& target) { WriteFile(target / "inside", "x"); },
        {{"packager-2031-04-04T00-00-00.000.log.gz", "<dir>"}}}});
}

TEST_F(RotatingFileTest, LinesFromManyThreadsStayWholeAcrossRotations) {
  step_ = 1000;  // every rotation gets its own name
  constexpr int kThreads = 8;
  constexpr int kLines = 800;
  // Through the logger, as the program writes, and straight into the writer,
  // which must keep lines whole under its own lock.
  for (const bool throughLogger : {true, false}) {
    SCOPED_TRACE(throughLogger ? "through the logger" : "straight into the writer");
    const fs::path folder = FsPath(throughLogger ? "logger" : "writer");
    const fs::path path = folder / "packager.log";
    test::LogCapture console;
    std::shared_ptr<RotatingFile> writer =
        MakeWriter({.Filename = kp::platform::FromFsPath(path), .MaxSize = 1});
    if (throughLogger) {
      SetFileOutput(writer);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, throughLogger, &writer] {
        for (int i = 0; i < kLines; ++i) {
          const std::string filler(300, static_cast<char>('a' + t));
          if (throughLogger) {
            Info("thread", t, "line", i, filler);
          } else {
            writer->Write(FormatLine(Level::kInfo, JoinValues("thread", t, "line", i, filler)));
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    SetFileOutput(nullptr);

    // Backups in the order of their names (their times), then the live file.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.path() != path) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    files.push_back(path);
    EXPECT_GE(files.size(), 3u) << "about 2.5 MiB of lines should rotate twice";

    const std::regex whole(R"(INFO \S+ \S+ thread (\d) line (\d+) ([a-h])\3{299}\n)");
    std::vector<int> next(kThreads, 0);
    std::string all;
    for (const fs::path& file : files) {
      SCOPED_TRACE(kp::platform::FromFsPath(file.filename()));
      const std::string content = ReadFile(file);
      EXPECT_LE(content.size(), static_cast<std::size_t>(kMiB));
      ASSERT_TRUE(content.ends_with('\n'));
      all += content;
      std::size_t start = 0;
      for (std::size_t end = content.find('\n'); end != std::string::npos;
           start = end + 1, end = content.find('\n', start)) {
        const std::string line = content.substr(start, end - start + 1);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int thread = std::stoi(match[1]);
        EXPECT_EQ(match[3].str()[0], 'a' + thread);
        EXPECT_EQ(std::stoi(match[2]), next[static_cast<std::size_t>(thread)]++);
      }
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
    if (throughLogger) {
      EXPECT_EQ(all, console.Text()) << "the file holds exactly the console's lines, in order";
    }
  }
}

}  // namespace
}  // namespace kp::log
