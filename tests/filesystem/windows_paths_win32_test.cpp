// Work directories the way Windows users have them: deeper than 260
// characters, with letters beyond ASCII, and compared regardless of letter
// case. Run under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "filesystem/work_directory.h"
#include "platform/file.h"
#include "platform/items.h"
#include "platform/system.h"
#include "platform/windows_api.h"
#include "support/test_support.h"

namespace kp::filesystem {
namespace {

constexpr const char* kNotes =
    "Notizen f\xC3\xBC"
    "r \xCE\x94.txt";

class WindowsWorkPathsTest : public test::TempDirTest {
 protected:
  // Writes `relative` below `root` through the platform, which takes any
  // length; returns its full path.
  static std::string Make(const std::string& root, const std::string& relative,
                          bool readOnly = false) {
    const std::string path = JoinPath({root, relative});
    EXPECT_OK(platform::CreateDirectories(ParentPath(path)));
    Result<platform::File> file = platform::File::Create(path, readOnly ? 0444 : 0666);
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    if (file) {
      EXPECT_OK(file->WriteAll("content of " + relative));
    }
    return path;
  }

  // A tree whose deepest file lies more than 300 characters down, with a
  // read-only file (git's packs are) and a name beyond ASCII at the bottom.
  std::string DeepRelative() const {
    std::string relative = "Content";
    while (Path("stage").size() + relative.size() < 300) {
      relative +=
          "\\Sehr lange Ordnernamen \xC3\xA4\xC3\xB6\xC3\xBC " + std::to_string(relative.size());
    }
    return relative;
  }

  static bool Exists(const std::string& path) {
    Result<bool> exists = platform::Exists(path);
    return exists && *exists;
  }
};

TEST_F(WindowsWorkPathsTest, TreesDeeperThan260CharactersAreEmptiedAndRemoved) {
  test::LogCapture log;
  const std::string deep = DeepRelative();
  const struct {
    const char* name;
    std::function<Status(const std::string&)> remove;
    bool keepsTheDirectory;
  } ways[] = {
      {"RemoveTree", [](const std::string& path) { return RemoveTree(path); }, false},
      {"CleanUpWorkDirectory", [](const std::string& path) { return CleanUpWorkDirectory(path); },
       true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string stage = Path("stage");
    const std::string notes = Make(stage, deep + "\\" + kNotes);
    Make(stage, deep + "\\pack-1.pack", /*readOnly=*/true);
    ASSERT_GT(notes.size(), 300u);
    ASSERT_TRUE(Exists(notes));

    ASSERT_OK(way.remove(stage));
    EXPECT_FALSE(Exists(notes));
    EXPECT_FALSE(Exists(JoinPath({stage, "Content"})));
    EXPECT_EQ(Exists(stage), way.keepsTheDirectory);
  }
}

TEST_F(WindowsWorkPathsTest, DeepWorkDirectoriesAreClaimedEmptiedAndKeepTheirMarker) {
  test::LogCapture log;
  const std::string work = JoinPath({Path("work"), DeepRelative()});
  ASSERT_GT(work.size(), 300u);
  Result<ClaimedWorkDirectories> claimed =
      ClaimWorkDirectories({{"Rsync.DestinationDirectory", work}});
  ASSERT_TRUE(claimed) << claimed.error().message();
  const std::string notes = Make(work, std::string("ue5.3\\Content\\") + kNotes);

  ASSERT_OK(CleanUpWorkDirectory(work));
  EXPECT_FALSE(Exists(notes));
  EXPECT_FALSE(Exists(JoinPath({work, "ue5.3"})));
  EXPECT_TRUE(Exists(JoinPath({work, kWorkDirectoryMarker})));
}

// NTFS holds one name in any letter case: two settings that differ only in
// case name one directory, and inside another spelled in another case is
// inside it all the same.
TEST_F(WindowsWorkPathsTest, DirectoriesThatDifferOnlyInLetterCaseOverlap) {
  const struct {
    std::string first;
    std::string second;
  } cases[] = {
      {Path("Frisch \xC3\x84\\Out"), Path("frisch \xC3\xA4\\OUT")},
      {Path("Stage \xCE\x94"), Path("stage \xCE\xB4\\Repo")},
      {Path("Out"), "\\\\?\\" + Path("out")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    test::LogCapture log;
    Result<ClaimedWorkDirectories> claimed = ClaimWorkDirectories(
        {{"Archive.Directory", c.first}, {"Rsync.DestinationDirectory", c.second}});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().message(),
              "The work directories '" + c.first + "' (Archive.Directory) and '" + c.second +
                  "' (Rsync.DestinationDirectory) overlap; give each one of its own!");
  }
  // Apart, they are both claimed.
  test::LogCapture log;
  EXPECT_TRUE(ClaimWorkDirectories({{"Archive.Directory", Path("Out\\archive")},
                                    {"Rsync.DestinationDirectory", Path("out\\stage")}}));
}

// A path written in the extended form keeps it through cleaning and
// joining, and the platform's calls take it as it stands.
TEST_F(WindowsWorkPathsTest, ExtendedPathsKeepTheirFormAndReachTheSystem) {
  test::LogCapture log;
  const std::string extended = "\\\\?\\" + Path("stage");
  EXPECT_EQ(CleanPath(extended + "\\.\\Content/Meshes\\"), extended + "\\Content\\Meshes");
  const std::string notes = JoinPath({extended, "Content", kNotes});
  EXPECT_EQ(notes, extended + "\\Content\\" + kNotes);
  Make(extended, std::string("Content\\") + kNotes);
  EXPECT_TRUE(Exists(Path("stage\\Content") + "\\" + kNotes));
  EXPECT_EQ(test::ReadFile(Path("stage\\Content") + "\\" + kNotes),
            std::string("content of Content\\") + kNotes);
  ASSERT_OK(RemoveTree(extended));
  EXPECT_FALSE(Exists(Path("stage")));
}

// Every path reaches the system whole and in the extended-length form,
// whatever its spelling; the forms the system gives special meaning stay.
TEST(WindowsSystemPathTest, PathsReachTheSystemFullAndInTheExtendedForm) {
  const Result<std::string> working = platform::CurrentDirectory();
  ASSERT_TRUE(working);
  const std::string drive = working->substr(0, 2);
  const struct {
    std::string path;
    std::string system;
  } cases[] = {
      {"stage\\ue5.3", "\\\\?\\" + JoinPath({*working, "stage\\ue5.3"})},
      {std::string("./") + kNotes, "\\\\?\\" + JoinPath({*working, kNotes})},
      {drive + "/Release Work/./stage/../archive", "\\\\?\\" + drive + "\\Release Work\\archive"},
      {"\\\\server\\share\\releases", "\\\\?\\UNC\\server\\share\\releases"},
      {"\\\\?\\C:\\Plugins\\Quarrystone", "\\\\?\\C:\\Plugins\\Quarrystone"},
      {"\\\\.\\NUL", "\\\\.\\NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::windows_api::Narrow(platform::windows_api::SystemPath(c.path)), c.system);
  }
}

}  // namespace
}  // namespace kp::filesystem
