#include "platform/windows_paths.h"

#include <gtest/gtest.h>

#include <set>

#include "support/env_lookup.h"

namespace kp::platform::windows_rules {
namespace {

// A file system of the listed files only; the probe records what was asked.
struct FakeFiles {
  std::set<std::string> files;
  std::vector<std::string> asked;
  FileProbe Probe() {
    return [this](const std::string& path) {
      asked.push_back(path);
      return files.count(path) > 0;
    };
  }
};

TEST(WindowsExpandTest, ExpandsDefinedVariablesAndKeepsTheRest) {
  const EnvLookup lookup = test::LookupIn({"TEMP=C:\\Users\\me\\AppData\\Local\\Temp",
                                           "LocalAppData=C:\\Users\\me\\AppData\\Local",
                                           "EMPTY=", "REF=%TEMP%", "=C:=C:\\work"});
  const struct {
    std::string text;
    std::string expanded;
  } cases[] = {
      {"%TEMP%\\kelto-packager\\archive",
       "C:\\Users\\me\\AppData\\Local\\Temp\\kelto-packager\\archive"},
      {"%LOCALAPPDATA%\\kelto-packager\\token.json",
       "C:\\Users\\me\\AppData\\Local\\kelto-packager\\token.json"},
      {"%temp%", "C:\\Users\\me\\AppData\\Local\\Temp"},
      {"%UNDEFINED%\\x", "%UNDEFINED%\\x"},
      {"a%EMPTY%b", "ab"},
      // The "%" that closes an undefined name may open the next reference.
      {"%UNDEFINED%TEMP%", "%UNDEFINEDC:\\Users\\me\\AppData\\Local\\Temp"},
      {"%%", "%%"},
      {"100%", "100%"},
      {"%TEMP", "%TEMP"},
      // A value is not expanded again.
      {"%REF%", "%TEMP%"},
      {"%=C:%", "C:\\work"},
      {"~\\$HOME\\${TEMP}", "~\\$HOME\\${TEMP}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> expanded = ExpandEnvironment(c.text, lookup);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, c.expanded);
  }
  Result<std::string> withNul = ExpandEnvironment(std::string("C:\\a\0b", 6), lookup);
  ASSERT_FALSE(withNul);
  EXPECT_EQ(withNul.error().message(), "cannot expand a path that holds a NUL character");
}

TEST(WindowsPathTest, SplitsAndTellsAbsolutePaths) {
  EXPECT_EQ(SplitPathList("C:\\a;\"C:\\b;c\";;D:\\d"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "", "D:\\d"}));
  EXPECT_TRUE(SplitPathList("").empty());

  for (const char* absolute : {"C:\\x", "c:/x", "\\\\server\\share", "//server/share"}) {
    EXPECT_TRUE(IsAbsolute(absolute)) << absolute;
  }
  for (const char* relative : {"C:x", "\\x", "x\\y", ".", "", "C:"}) {
    EXPECT_FALSE(IsAbsolute(relative)) << relative;
  }
}

// The root is what cleaning keeps and ".." never climbs out of; for the
// extended and device forms it is more than their first element.
TEST(WindowsPathTest, RootsOfEveryForm) {
  const struct {
    std::string path;
    std::string root;
  } cases[] = {
      {"C:\\Work\\stage", "C:"},
      {"c:", "c:"},
      {"C:relative", "C:"},
      {"\\\\server\\share\\releases", "\\\\server\\share"},
      {"//server/share", "//server/share"},
      {"\\\\server", ""},  // no share: no root
      {"\\\\server\\", ""},
      {"\\\\server\\..\\x", ""},
      {"\\\\?\\C:\\Plugins\\Quarrystone", "\\\\?\\C:"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share"},
      {"\\\\?\\unc\\server\\share", "\\\\?\\unc\\server\\share"},
      {"\\\\?\\UNC\\server", "\\\\?\\UNC"},
      {"\\\\?\\Volume{0b1c}\\x", "\\\\?\\Volume{0b1c}"},
      {"\\\\.\\C:\\x", "\\\\.\\C:"},
      {"\\\\.\\PIPE\\name", "\\\\.\\PIPE"},
      {"\\\\.\\", ""},
      {"\\\\.hidden\\share", ""},
      {"\\\\..\\x", ""},
      {"\\\\Work", ""},
      {"\\\\Work\\repo", "\\\\Work\\repo"},
      {"\\Work\\repo", ""},  // rooted on the working directory's drive
      {"1:\\x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.path.substr(0, RootLength(c.path)), c.root);
  }
}

TEST(WindowsPathTest, FullPathsTakeTheExtendedLengthForm) {
  const struct {
    std::wstring full;
    std::wstring extended;
  } cases[] = {
      {L"C:\\Users\\Pr\u00fcfung \u0394\\Temp", L"\\\\?\\C:\\Users\\Pr\u00fcfung \u0394\\Temp"},
      {L"c:\\", L"\\\\?\\c:\\"},
      {L"\\\\server\\share\\releases", L"\\\\?\\UNC\\server\\share\\releases"},
      // Already extended, a device, or not full: as it stands.
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {L"C:relative", L"C:relative"},
      {L"relative", L"relative"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.full));
    EXPECT_EQ(ExtendedLengthPath(c.full), c.extended);
  }
}

TEST(WindowsPathTest, TheDefaultSearchTakesTheFirstEntryHoldingTheFile) {
  FakeFiles fs;
  fs.files = {"C:\\b\\git.exe", "D:\\d\\git.exe", "C:\\c\\git"};
  EXPECT_EQ(SearchPathList("C:\\a;C:\\b;C:\\c;D:\\d", "git.exe", fs.Probe()), "C:\\b\\git.exe");
  EXPECT_EQ(fs.asked, (std::vector<std::string>{"C:\\a\\git.exe", "C:\\b\\git.exe"}));
  // No extension is added, an empty entry never names the working
  // directory, and nothing found gives an empty default.
  EXPECT_EQ(SearchPathList("C:\\c", "git.exe", fs.Probe()), "");
  fs.files.insert("git.exe");
  EXPECT_EQ(SearchPathList(";C:\\a", "git.exe", fs.Probe()), "");
  EXPECT_EQ(SearchPathList("", "git.exe", fs.Probe()), "");
}

TEST(WindowsPathTest, TheExecutableLookupTriesPathextAlongAbsolutePathEntries) {
  FakeFiles fs;
  fs.files = {"C:\\Git\\cmd\\git.EXE", "C:\\Git\\cmd\\git.exe", "C:\\tools\\make.bat",
              "C:\\tools\\rsync.exe",  "C:\\cwd\\tool.exe",     "D:\\x\\tool.exe",
              "C:\\tools\\weird.txt",  "E:\\q;r\\quoted.exe"};
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> environment;
    std::string found;  // empty: not found
  } cases[] = {
      {"a bare name with PATHEXT",
       "git",
       {"Path=C:\\none;C:\\Git\\cmd", "PATHEXT=.EXE;.BAT"},
       "C:\\Git\\cmd\\git.exe"},
      {"extensions tried in PATHEXT's order",
       "make",
       {"PATH=C:\\tools", "PATHEXT=.EXE;.BAT"},
       "C:\\tools\\make.bat"},
      {"PATHEXT entries without a dot",
       "rsync",
       {"PATH=C:\\tools", "PATHEXT=com;exe"},
       "C:\\tools\\rsync.exe"},
      {"the usual extensions without PATHEXT", "rsync", {"PATH=C:\\tools"}, "C:\\tools\\rsync.exe"},
      {"a name carrying a listed extension is tried as it is",
       "rsync.EXE",
       {"PATH=C:\\tools", "PATHEXT=.EXE"},
       ""},
      {"a listed extension in any case", "rsync.Exe", {"PATH=C:\\none;C:\\tools"}, ""},
      {"a name with another extension gets one added", "weird.txt", {"PATH=C:\\tools"}, ""},
      {"a path names the file directly",
       "C:\\tools\\make",
       {"PATH=", "PATHEXT=.bat"},
       "C:\\tools\\make.bat"},
      {"a path with its extension", "C:\\tools\\rsync.exe", {}, "C:\\tools\\rsync.exe"},
      {"a drive-relative name is direct too", "D:tool", {"PATH=D:\\x"}, ""},
      {"relative entries are skipped", "tool", {"PATH=.;x;;D:\\x"}, "D:\\x\\tool.exe"},
      {"not in the working directory", "tool", {"PATH=C:\\none"}, ""},
      {"quoted entries", "quoted", {"PATH=\"E:\\q;r\""}, "E:\\q;r\\quoted.exe"},
      {"an empty name", "", {"PATH=C:\\tools"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> found = LookPath(c.program, test::LookupIn(c.environment), fs.Probe());
    if (c.found.empty()) {
      EXPECT_FALSE(found) << *found;
    } else {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, c.found);
    }
  }
  fs.files.insert("C:\\tools\\rsync.EXE");
  Result<std::string> exact =
      LookPath("rsync.EXE", test::LookupIn({"PATH=C:\\tools", "PATHEXT=.EXE"}), fs.Probe());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, "C:\\tools\\rsync.EXE");
  Result<std::string> missing = LookPath("git", test::LookupIn({"PATH=C:\\none"}), fs.Probe());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"git\": executable file not found in PATH");
}

}  // namespace
}  // namespace kp::platform::windows_rules
