#include "platform/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kp::platform {
namespace {

using kp::test::ScopedEnv;
using kp::test::WriteFile;
using kp::test::WriteScript;

TEST(ExpandPathTest, ExpandsHomeAndDefinedVariablesOnly) {
  ScopedEnv home("HOME", std::string("/home/tester"));
  ScopedEnv root("KP_ROOT", std::string("/srv/kp"));
  ScopedEnv empty("KP_EMPTY", std::string(""));
  ScopedEnv reference("KP_REF", std::string("$KP_ROOT"));
  ScopedEnv unset("KP_UNSET", nullptr);
  const struct {
    std::string path;
    std::string expanded;
  } cases[] = {
      {"", ""},
      {"~", "/home/tester"},
      {"~/.config/kelto-packager/token.json", "/home/tester/.config/kelto-packager/token.json"},
      {"~user/x", "~user/x"},
      {"/a/~/b", "/a/~/b"},
      {"$KP_ROOT/archive", "/srv/kp/archive"},
      {"${KP_ROOT}archive", "/srv/kparchive"},
      {"$KP_ROOT$KP_ROOT", "/srv/kp/srv/kp"},
      {"x$KP_EMPTY/y", "x/y"},
      {"$KP_UNSET/x", "$KP_UNSET/x"},
      {"${KP_UNSET}/x", "${KP_UNSET}/x"},
      {"${KP_ROOT", "${KP_ROOT"},
      {"${}", "${}"},
      {"$", "$"},
      {"$1/x", "$1/x"},
      {"a$-b", "a$-b"},
      {"$KP_REF", "$KP_ROOT"},
      {"%TEMP%\\kelto-packager", "%TEMP%\\kelto-packager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> expanded = ExpandPath(c.path);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, c.expanded);
  }
  Result<std::string> withNul = ExpandPath(std::string("/a\0b", 4));
  ASSERT_FALSE(withNul);
  EXPECT_EQ(withNul.error().message(), "cannot expand a path that holds a NUL character");
}

TEST(ExpandPathTest, AnUnsetOrEmptyHomeLeavesTheTilde) {
  const std::string empty;
  for (const std::string* value : std::initializer_list<const std::string*>{nullptr, &empty}) {
    ScopedEnv home("HOME", value);
    Result<std::string> expanded = ExpandPath("~/x");
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, "~/x");
  }
}

TEST(JoinPathTest, JoinsWithTheGivenSeparatorWithoutDoublingIt) {
  const struct {
    const char* directory;
    const char* name;
    char separator;
    const char* joined;
  } cases[] = {
      {"/usr/bin", "git", '/', "/usr/bin/git"},
      {"/usr/bin/", "git", '/', "/usr/bin/git"},
      {"/", "git", '/', "/git"},
      {"dir\\", "git", '/', "dir\\/git"},  // a backslash separates nothing here
      {"C:\\Git\\bin", "git.exe", '\\', "C:\\Git\\bin\\git.exe"},
      {"C:\\Git\\bin\\", "git.exe", '\\', "C:\\Git\\bin\\git.exe"},
      {"C:/Git/bin/", "git.exe", '\\', "C:/Git/bin/git.exe"},
      {"", "git.exe", '\\', "git.exe"},
      {"", "git", '/', "git"},
      {"a/./b", "../c", '/', "a/./b/../c"},  // nothing is cleaned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.directory, c.name, c.separator), c.joined);
  }
}

class ProgramSearchTest : public kp::test::TempDirTest {};

TEST_F(ProgramSearchTest, TheLinuxDefaultIsTheFirstExecutableAlongAbsolutePathEntries) {
  WriteFile(Path("a/git"), "not executable");
  std::filesystem::create_directories(Path("b/git"));
  WriteScript(Path("c/git"), "#!/bin/sh\n");
  WriteScript(Path("d/git"), "#!/bin/sh\n");
  WriteScript(Path("git"), "#!/bin/sh\n");
  WriteScript(Path("rel/git"), "#!/bin/sh\n");
  const struct {
    const char* name;
    std::string path;
    std::string found;
  } cases[] = {
      {"skips files that are not executable and directories",
       Path("a") + ":" + Path("b") + ":" + Path("c") + ":" + Path("d"), Path("c/git")},
      {"a trailing slash is not doubled", Path("d") + "/", Path("d/git")},
      {"relative entries are not searched", ":.:rel:" + Path("a"), ""},
      {"an empty PATH", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(SearchPosixPath("git"), c.found);
  }
  ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(SearchPosixPath("git"), "");
}

TEST_F(ProgramSearchTest, TheWindowsDefaultSplitsPathAtSemicolonsAndTakesAnyFile) {
  WriteFile(Path("a/git.exe/x"), "");  // a directory named git.exe
  WriteFile(Path("b/git.exe"), "not executable, still found");
  WriteFile(Path("c/git.exe"), "");
  ScopedEnv path("PATH", Path("a") + ";" + ";" + Path("b") + ";" + Path("c"));
  EXPECT_EQ(SearchWindowsPath("git.exe"), Path("b/git.exe"));
  EXPECT_EQ(SearchWindowsPath("make.exe"), "");
}

TEST_F(ProgramSearchTest, TheExecutableLookupTakesPathsDirectlyAndNamesAlongPath) {
  WriteScript(Path("bin/tool"), "#!/bin/sh\n");
  WriteFile(Path("bin/data"), "");
  ::chmod(Path("bin/data").c_str(), 0644);
  const struct {
    const char* name;
    std::string program;
    std::string path;
    std::string found;
  } cases[] = {
      {"an absolute path", Path("bin/tool"), "", Path("bin/tool")},
      {"a relative path names the file", "bin/tool", "", "bin/tool"},
      {"a bare name along PATH", "tool", "/nowhere:" + Path("bin"), Path("bin/tool")},
      {"a bare name through the working directory only", "tool", ".:bin:", ""},
      {"a path to a file without execute permission", Path("bin/data"), "", ""},
      {"a path to a directory", Path("bin"), "", ""},
      {"an empty text", "", Path("bin"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    Result<std::string> found = FindProgram(c.program);
    if (c.found.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, c.found);
    }
  }
}

}  // namespace
}  // namespace kp::platform
