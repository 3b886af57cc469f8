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
