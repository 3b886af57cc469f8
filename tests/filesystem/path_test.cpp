#include "filesystem/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kp::filesystem {
namespace {

struct CleanCase {
  std::string input;
  std::string expected;
};

TEST(PathTest, CleanPosixPath) {
  const std::vector<CleanCase> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/tmp/clone", "/tmp/clone"},
      {"/tmp/clone/", "/tmp/clone"},
      {"/tmp//clone///", "/tmp/clone"},
      {"/tmp/./clone/.", "/tmp/clone"},
      {"/tmp/work/../clone", "/tmp/clone"},
      {"/../tmp", "/tmp"},
      {"/..", "/"},
      {"a/b/../..", "."},
      {"a/../../b", "../b"},
      {"../../a", "../../a"},
      {"./a/", "a"},
      {"a\\b/", "a\\b"},  // a backslash is an ordinary character here
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(CleanPosixPath(c.input), c.expected);
  }
}

TEST(PathTest, CleanWindowsPath) {
  const std::vector<CleanCase> cases = {
      {"", "."},
      {"C:\\Work\\repo\\master", "C:\\Work\\repo\\master"},
      {"C:\\Work\\repo\\master\\", "C:\\Work\\repo\\master"},
      {"C:/Work/repo/master/", "C:\\Work\\repo\\master"},
      {"C:\\Work\\\\.\\repo\\..\\repo\\master", "C:\\Work\\repo\\master"},
      {"c:\\", "c:\\"},
      {"C:/", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:", "C:."},
      {"C:foo\\", "C:foo"},
      {"C:..\\foo", "C:..\\foo"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"//host/share/dir/", "\\\\host\\share\\dir"},
      {"\\\\host", "\\host"},  // no share: not a volume
      {"\\Work\\repo\\", "\\Work\\repo"},
      {"Work\\..\\..\\repo", "..\\repo"},
      {"1:\\x", "1:\\x"},  // no drive letter: the colon is part of an element
      // The share, and the extended and device forms, stay as written at
      // the front; ".." never climbs out of them.
      {"\\\\server\\share\\..\\..\\releases", "\\\\server\\share\\releases"},
      {"\\\\?\\C:\\Plugins/Quarrystone\\", "\\\\?\\C:\\Plugins\\Quarrystone"},
      {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\..\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\.\\C:\\x\\.\\y", "\\\\.\\C:\\x\\y"},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(CleanWindowsPath(c.input), c.expected);
  }
}

TEST(PathTest, JoinSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPosixPath({"/tmp/clone/", "Handbook"}), "/tmp/clone/Handbook");
  EXPECT_EQ(JoinPosixPath({"/tmp/clone", "", "./Documentation/", "pack/"}),
            "/tmp/clone/Documentation/pack");
  EXPECT_EQ(JoinPosixPath({"/tmp/clone", "../stage"}), "/tmp/stage");
  EXPECT_EQ(JoinPosixPath({"", "a"}), "a");
  EXPECT_EQ(JoinPosixPath({"", ""}), "");
  EXPECT_EQ(JoinPosixPath({}), "");

  EXPECT_EQ(JoinWindowsPath({"C:\\UE_5.3\\", "Engine", "Build", "BatchFiles", "RunUAT.bat"}),
            "C:\\UE_5.3\\Engine\\Build\\BatchFiles\\RunUAT.bat");
  EXPECT_EQ(JoinWindowsPath({"C:", "f"}), "C:f");
  EXPECT_EQ(JoinWindowsPath({"C:", "\\f"}), "C:\\f");
  EXPECT_EQ(JoinWindowsPath({"C:\\stage\\", "\\\\Documentation"}), "C:\\stage\\Documentation");
  EXPECT_EQ(JoinWindowsPath({"\\", "\\host\\share"}), "\\host\\share");  // never a UNC path
  EXPECT_EQ(JoinWindowsPath({"", ""}), "");
  // Other roots keep their form, and names are joined with "\\", the only
  // separator an extended-length path takes.
  EXPECT_EQ(JoinWindowsPath({"\\\\server\\share", "releases"}), "\\\\server\\share\\releases");
  EXPECT_EQ(JoinWindowsPath({"\\\\?\\C:\\Plugins", "Quarrystone/Source"}),
            "\\\\?\\C:\\Plugins\\Quarrystone\\Source");
  EXPECT_EQ(JoinWindowsPath({"\\\\?\\UNC\\server\\share\\", "x"}), "\\\\?\\UNC\\server\\share\\x");
}

// Parent, last name and whether a path is absolute, by either system's
// rules: a root is its own parent and has no name.
TEST(PathTest, ParentsAndNamesKeepEveryRoot) {
  const struct {
    PathStyle style;
    std::string path;
    std::string parent;
    std::string name;
    bool absolute;
  } cases[] = {
      {PathStyle::kPosix, "/tmp/stage/ue5.3/", "/tmp/stage", "ue5.3", true},
      {PathStyle::kPosix, "/tmp", "/", "tmp", true},
      {PathStyle::kPosix, "/", "/", "", true},
      {PathStyle::kPosix, "stage", ".", "stage", false},
      {PathStyle::kPosix, "a\\b", ".", "a\\b", false},
      {PathStyle::kWindows, "C:\\Work\\stage", "C:\\Work", "stage", true},
      {PathStyle::kWindows, "C:/Work", "C:\\", "Work", true},
      {PathStyle::kWindows, "C:\\", "C:\\", "", true},
      {PathStyle::kWindows, "C:stage", "C:.", "stage", false},
      {PathStyle::kWindows, "\\Work", "\\", "Work", false},
      {PathStyle::kWindows, "stage\\ue5.3", "stage", "ue5.3", false},
      {PathStyle::kWindows, "\\\\server\\share\\releases", "\\\\server\\share\\", "releases", true},
      {PathStyle::kWindows, "\\\\server\\share", "\\\\server\\share", "", true},
      {PathStyle::kWindows, "\\\\?\\C:\\Plugins\\Quarrystone", "\\\\?\\C:\\Plugins", "Quarrystone",
       true},
      {PathStyle::kWindows, "\\\\?\\C:\\Plugins", "\\\\?\\C:\\", "Plugins", true},
      {PathStyle::kWindows, "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\", "x",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ParentPath(c.path, c.style), c.parent);
    EXPECT_EQ(BaseName(c.path, c.style), c.name);
    EXPECT_EQ(IsAbsolutePath(c.path, c.style), c.absolute);
  }
}

TEST(PathTest, AbsolutePathsAreResolvedAgainstTheWorkingDirectoryAsTheSystemDoes) {
  const struct {
    PathStyle style;
    std::string path;
    std::string working;
    std::string absolute;
  } cases[] = {
      {PathStyle::kPosix, "stage/../repo/", "/home/me", "/home/me/repo"},
      {PathStyle::kPosix, "/tmp//archive", "/home/me", "/tmp/archive"},
      {PathStyle::kPosix, "", "/home/me", "/home/me"},
      {PathStyle::kWindows, "Release Work\\stage", "C:\\Users\\me",
       "C:\\Users\\me\\Release Work\\stage"},
      {PathStyle::kWindows, "D:\\Out/", "C:\\Users\\me", "D:\\Out"},
      // The working directory's drive, or its share.
      {PathStyle::kWindows, "\\.config\\Zendrel", "C:\\Users\\me", "C:\\.config\\Zendrel"},
      {PathStyle::kWindows, "\\x", "\\\\server\\share\\work", "\\\\server\\share\\x"},
      // A drive-relative path: the working directory on that drive only.
      {PathStyle::kWindows, "c:stage", "C:\\Users\\me", "C:\\Users\\me\\stage"},
      {PathStyle::kWindows, "D:stage", "C:\\Users\\me", "D:\\stage"},
      // UNC and extended paths are absolute as they stand.
      {PathStyle::kWindows, "\\\\server\\share\\releases", "C:\\Users\\me",
       "\\\\server\\share\\releases"},
      {PathStyle::kWindows, "//server/share/releases/", "C:\\Users\\me",
       "\\\\server\\share\\releases"},
      {PathStyle::kWindows, "\\\\?\\C:\\Plugins\\Q", "D:\\", "\\\\?\\C:\\Plugins\\Q"},
      {PathStyle::kWindows, "\\\\?\\UNC\\server\\share\\x", "D:\\", "\\\\?\\UNC\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AbsolutePath(c.path, c.working, c.style), c.absolute);
  }
}

TEST(PathTest, RelativePathsGoByWholeNames) {
  const struct {
    PathStyle style;
    std::string path;
    std::string base;
    std::string relative;
  } cases[] = {
      {PathStyle::kPosix, "/stage/Content/Meshes", "/stage/Links", "../Content/Meshes"},
      {PathStyle::kPosix, "/stage/Links", "/stage/Links", ""},
      {PathStyle::kPosix, "/stage/ab", "/stage/a", "../ab"},
      {PathStyle::kPosix, "/stage/a/b", "/stage", "a/b"},
      {PathStyle::kWindows, "C:\\stage\\Content", "c:\\stage\\Links\\Deep", "..\\..\\Content"},
      {PathStyle::kWindows, "\\\\server\\share\\x", "\\\\server\\share\\y", "..\\x"},
      {PathStyle::kWindows, "D:\\stage", "C:\\stage", ""},  // no way from one drive to another
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + c.base);
    EXPECT_EQ(RelativePath(c.path, c.base, c.style), c.relative);
  }
}

TEST(PathTest, NativeRulesAreThePlatforms) {
  if (test::kWindows) {
    EXPECT_EQ(PathSeparator(), '\\');
    EXPECT_EQ(CleanPath("C:/tmp//x/./y/"), "C:\\tmp\\x\\y");
    EXPECT_EQ(JoinPath({"C:\\engine\\", "Engine", "Build"}), "C:\\engine\\Engine\\Build");
  } else {
    EXPECT_EQ(PathSeparator(), '/');
    EXPECT_EQ(CleanPath("/tmp//x/./y/"), "/tmp/x/y");
    EXPECT_EQ(JoinPath({"/engine/", "Engine", "Build"}), "/engine/Engine/Build");
  }
}

// Names taken from the configuration: a single file name, or a relative
// path that stays below the directory it is joined to. Both separators
// count on every system.
TEST(PathTest, NamesFromTheConfigurationStayInsideTheirDirectory) {
  const struct {
    std::string text;
    bool plainName;
    bool relativeInside;
  } cases[] = {
      {"handbook.pdf", true, true},
      {"Quarrystone-ue5.4-v1.2.3.zip", true, true},
      {"..hidden", true, true},
      {"a..b", true, true},
      {"Documentation/Handbook", false, true},
      {"./Docs/", false, true},
      {".", false, true},
      {"Docs\\Handbook", false, true},
      {"", false, false},
      {"..", false, false},
      {"../victim/keep.txt", false, false},
      {"Docs/../..", false, false},
      {"Docs/..", false, false},
      {"Docs\\..\\..", false, false},
      {"/etc", false, false},
      {"\\\\host\\share", false, false},
      {"C:\\Docs", false, false},
      {"C:Docs", false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPlainName(c.text), c.plainName);
    EXPECT_EQ(IsRelativeInside(c.text), c.relativeInside);
  }
}

}  // namespace
}  // namespace kp::filesystem
