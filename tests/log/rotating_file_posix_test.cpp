// The rotating log file where POSIX decides: file modes, FIFOs, links and a
// full device.

#include <sys/stat.h>

#include <gtest/gtest.h>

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

TEST_F(CleanUpTest, ACompressionOntoAFullDeviceKeepsTheBackupAndGoesOn) {
  ASSERT_EQ(fs::status("/dev/full").type(), fs::file_type::character);
  // Created, then the device is full: the partial file goes.
  ExpectAFailedCompressionKeepsTheBackup(
      {{"the .gz file cannot be written",
        [](const fs::path& target) { fs::create_symlink("/dev/full", target); },
        {}}});
  EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character) << "left alone";
}

}  // namespace
}  // namespace kp::log
