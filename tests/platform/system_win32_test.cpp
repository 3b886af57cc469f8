// What the Windows program takes from the system itself: %NAME% expansion,
// the home directory, variable names regardless of letter case, and the
// program lookup along PATH and PATHEXT. Run under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

using test::ScopedEnv;

TEST(WindowsSystemTest, ExpandsPercentReferencesThroughTheSystem) {
  ScopedEnv temp("TEMP", std::string("C:\\Users\\me\\AppData\\Local\\Temp"));
  ScopedEnv local("LocalAppData", std::string("C:\\Users\\me\\AppData\\Local"));
  ScopedEnv empty("KP_EMPTY", std::string(""));
  ScopedEnv unset("KP_UNDEFINED", nullptr);
  const struct {
    std::string text;
    std::string expanded;
  } cases[] = {
      {"%TEMP%\\kelto-packager\\archive",
       "C:\\Users\\me\\AppData\\Local\\Temp\\kelto-packager\\archive"},
      {"%LOCALAPPDATA%\\kelto-packager\\token.json",
       "C:\\Users\\me\\AppData\\Local\\kelto-packager\\token.json"},
      {"%temp%", "C:\\Users\\me\\AppData\\Local\\Temp"},
      {"%KP_UNDEFINED%\\x", "%KP_UNDEFINED%\\x"},
      {"100%", "100%"},
      {"C:\\plain\\path", "C:\\plain\\path"},
      {"caf\xC3\xA9\\%TEMP%", "caf\xC3\xA9\\C:\\Users\\me\\AppData\\Local\\Temp"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::string> expanded = ExpandPath(c.text);
    ASSERT_TRUE(expanded.ok()) << expanded.error().message();
    EXPECT_EQ(*expanded, c.expanded);
  }
  EXPECT_FALSE(ExpandPath(std::string("a\0b", 3)).ok());
}

TEST(WindowsSystemTest, VariableNamesMatchRegardlessOfLetterCase) {
  ScopedEnv mixed("Kp_Mixed_Case", std::string("value"));
  EXPECT_EQ(GetEnv("KP_MIXED_CASE"), std::optional<std::string>("value"));
  EXPECT_EQ(GetEnv("kp_mixed_case"), std::optional<std::string>("value"));
  EXPECT_TRUE(SameEnvName("Path", "PATH"));
  EXPECT_FALSE(SameEnvName("PATH", "PATHEXT"));
}

TEST(WindowsSystemTest, HomeIsHomeDriveAndPathElseUserProfile) {
  const struct {
    const char* drive;  // nullptr: unset
    const char* path;
    const char* profile;
    std::string home;
  } cases[] = {
      {"D:", "\\Users\\me", "C:\\Users\\profile", "D:\\Users\\me"},
      {nullptr, "\\Users\\me", "C:\\Users\\profile", "C:\\Users\\profile"},
      {"D:", nullptr, "C:\\Users\\profile", "C:\\Users\\profile"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    const std::string drive = c.drive ? c.drive : "";
    const std::string path = c.path ? c.path : "";
    const std::string profile = c.profile ? c.profile : "";
    ScopedEnv homeDrive("HOMEDRIVE", c.drive ? &drive : nullptr);
    ScopedEnv homePath("HOMEPATH", c.path ? &path : nullptr);
    ScopedEnv userProfile("USERPROFILE", c.profile ? &profile : nullptr);
    EXPECT_EQ(HomeDirectory(), c.home);
  }
}

class WindowsProgramLookupTest : public test::TempDirTest {};

TEST_F(WindowsProgramLookupTest, BareNamesTakeThePathextExtensionsInOrder) {
  for (const char* file : {"first/tool.bat", "first/tool.exe", "second/tool.com", "cwd/here.exe"}) {
    test::WriteFile(Path(file), "x");
  }
  ScopedEnv path("PATH", Path("empty") + ";" + Path("first") + ";" + Path("second"));
  const struct {
    std::string pathext;
    std::string name;
    std::string found;  // empty: not found
  } cases[] = {
      {".COM;.EXE;.BAT", "tool", "first\\tool.exe"},
      {".bat;.exe", "tool", "first\\tool.bat"},
      {".COM", "tool", "second\\tool.com"},
      {".COM;.EXE", "TOOL", "first\\TOOL.exe"},
      {".EXE", "missing", ""},
      {".EXE", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pathext + " " + c.name);
    ScopedEnv pathext("PATHEXT", c.pathext);
    const Result<std::string> found = FindProgram(c.name);
    if (c.found.empty()) {
      EXPECT_FALSE(found.ok()) << *found;
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().message();
    const std::string suffix = c.found;
    ASSERT_GE(found->size(), suffix.size());
    EXPECT_EQ(ToLowerAscii(found->substr(found->size() - suffix.size())), ToLowerAscii(suffix))
        << *found;
  }
  // A program reachable only through the working directory is not found;
  // a path to it names it directly.
  std::filesystem::current_path(FsPath("cwd"));
  ScopedEnv pathext("PATHEXT", std::string(".EXE"));
  EXPECT_FALSE(FindProgram("here").ok());
  EXPECT_TRUE(FindProgram(Path("cwd\\here.exe")).ok());
}

}  // namespace
}  // namespace kp::platform
