// The rotating log file where POSIX decides: file modes, FIFOs, links and a
// full device.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include "log/rotating_file.h"
#include "rotating_file_fixture.h"
#include "support/test_support.h"

namespace kp::log {
namespace {

using namespace kp::log::testing;  // NOLINT: the fixture's helpers

unsigned Mode(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// A fixed file creation mask, so that permissions can be compared.
class RotatingFileModeTest : public RotatingFileTest {
 protected:
  void SetUp() override {
    RotatingFileTest::SetUp();
    previousMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(previousMask_);
    RotatingFileTest::TearDown();
  }

 private:
  mode_t previousMask_ = 0;
};

TEST_F(RotatingFileModeTest, NewFilesAndDirectoriesAndAppendedFilesKeepTheirModes) {
  const std::string path = Path("logs/deep/packager.log");
  MakeWriter({.Filename = path})->Write("one\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(Path("logs")), 0755u);
  EXPECT_EQ(Mode(Path("logs/deep")), 0755u);

  const std::string earlier = Path("packager.log");
  WriteFile(earlier, "earlier run\n");
  fs::permissions(earlier, fs::perms(0644));
  MakeWriter({.Filename = earlier, .MaxSize = 1})->Write("first run\n");
  EXPECT_EQ(ReadFile(earlier), "earlier run\nfirst run\n");
  EXPECT_EQ(Mode(earlier), 0644u);
}

TEST_F(RotatingFileModeTest, NewFilesAreOwnerOnlyAndRotationKeepsThePermissions) {
  const std::string path = Path("packager.log");
  WriteFile(path, "old\n");
  fs::permissions(path, fs::perms(0640));
  step_ = 1000;  // every rotation gets its own name
  auto writer = MakeWriter({.Filename = path, .MaxSize = 1, .Compress = true});
  writer->Write(Line(kMiB - 4));  // rotates at opening
  writer->Write("next\n");        // rotates during the run
  writer->WaitForCleanUp();

  EXPECT_EQ(Mode(path), 0640u);
  int compressed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir())) {
    if (entry.path() != path) {
      SCOPED_TRACE(entry.path().filename().string());
      EXPECT_TRUE(entry.path().string().ends_with(".log.gz"));
      EXPECT_EQ(Mode(entry.path()), 0640u);
      ++compressed;
    }
  }
  EXPECT_EQ(compressed, 2);

  // Without an earlier file the log file is for its owner only.
  const std::string fresh = Path("fresh/packager.log");
  MakeWriter({.Filename = fresh, .MaxSize = 1})->Write("x\n");
  EXPECT_EQ(Mode(fresh), 0600u);
}

// Whatever else stands at the log path (a FIFO, a link) is never appended
// to, moved aside or replaced.
TEST_F(RotatingFileTest, NoFifoOrLinkAtTheLogPathIsWrittenOrMovedAside) {
  const std::string path = Path("logs/packager.log");
  WriteFile(Path("elsewhere/notes.txt"), "the user's own file");
  ExpectNeverWrittenOrMovedAside(
      path, {
                {"a FIFO",
                 [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                 {{"packager.log", "<fifo>"}}},
                {"a link to a file",
                 [&] { fs::create_symlink(Path("elsewhere/notes.txt"), path); },
                 {{"packager.log", "-> " + Path("elsewhere/notes.txt")}}},
                {"a link to a directory",
                 [&] { fs::create_symlink(Path("elsewhere"), path); },
                 {{"packager.log", "-> " + Path("elsewhere")}}},
                {"a link that leads nowhere",
                 [&] { fs::create_symlink(Path("elsewhere/new.log"), path); },
                 {{"packager.log", "-> " + Path("elsewhere/new.log")}}},
            });
}

// The compressed file is made, then cannot be written whole (the file size
// limit of the process stands in for a full disk): the partial file goes,
// the backup stays, and the next backup is compressed all the same.
TEST_F(CleanUpTest, ACompressionThatCannotBeWrittenWholeKeepsTheBackupAndGoesOn) {
  const std::string newer = "packager-2031-04-04T00-00-00.000.log";
  const std::string older = "packager-2031-04-03T00-00-00.000.log";
  std::string noise(8192, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  WriteFile(Path(newer), noise);  // compresses to more than the limit
  WriteFile(Path(older), "older\n");
  // In a child, so that the limit binds nothing else.
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    const rlimit limit{512, 512};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(2);
    }
    auto writer = MakeWriter({.Filename = Path("packager.log"), .Compress = true});
    writer->Write("new\n");
    writer->WaitForCleanUp();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Listing(dir()), (std::map<std::string, std::string>{
                                {"packager.log", "new\n"},
                                {newer, noise},
                                {older + ".gz", "older\n"},
                            }));
}

// Another user's link in a shared log folder, at the name that a backup or
// its compressed twin would take, is left as it is, and what it leads to is
// never written: the rotation makes every file anew. The user hears of it.
TEST_F(RotatingFileTest, ALinkWhereTheRotationWouldMakeAFileIsLeftAlone) {
  const std::string backup = "packager-2031-04-05T09-07-03.250.log";
  const std::string earlier = "packager-2031-04-04T00-00-00.000.log";
  const std::string victim = Path("elsewhere/owned-by-root.conf");
  // The live file is nearly full: each line of 20 bytes needs a rotation.
  const std::string full = Line(kMiB - 10);
  const std::string line = Line(20, 'n');
  struct Case {
    const char* name;
    std::string link;  // below "logs"
    std::string error;
    std::map<std::string, std::string> listing;
  };
  const std::vector<Case> cases = {
      {"at the compressed name of an earlier backup",
       earlier + ".gz",
       "ERROR Could not compress the log backup '" + Path("logs/" + earlier) + "': '" +
           Path("logs/" + earlier + ".gz") + "' is in the way and is left alone",
       {{"packager.log", line},
        {backup + ".gz", full},
        {earlier, "earlier\n"},
        {earlier + ".gz", "-> " + victim}}},
      {"at the name of the backup about to be made",
       backup,
       "ERROR Could not rotate the log file '" + Path("logs/packager.log") + "': '" +
           Path("logs/" + backup) + "' is in the way and is left alone",
       {{"packager.log", full}, {earlier + ".gz", "earlier\n"}, {backup, "-> " + victim}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("logs"));
    WriteFile(victim, "the administrator's settings\n");
    WriteFile(Path("logs/" + earlier), "earlier\n");
    WriteFile(Path("logs/packager.log"), full);
    fs::create_symlink(victim, Path("logs/" + c.link));
    test::LogCapture log;
    auto writer =
        MakeWriter({.Filename = Path("logs/packager.log"), .MaxSize = 1, .Compress = true});
    writer->Write(line);
    writer->WaitForCleanUp();
    EXPECT_EQ(Listing(Path("logs")), c.listing);
    EXPECT_EQ(ReadFile(victim), "the administrator's settings\n");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.error});

    // Reported once, however often it stands in the way.
    log.Clear();
    writer->Write(line);
    writer->WaitForCleanUp();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(victim), "the administrator's settings\n");
  }
}

}  // namespace
}  // namespace kp::log
