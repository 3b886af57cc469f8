// Whether one path lies within another, by either system's rules, and how
// the running system compares names.

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "platform/resolve.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

bool sameBytes(std::string_view a, std::string_view b) { return a == b; }

// Letter case ignored, ASCII only: enough to show that every element,
// the root among them, goes through the comparison it is given.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return ToLowerAscii(a) == ToLowerAscii(b);
}

TEST(PathCompareTest, WithinGoesByWholeElementsWithTheGivenComparison) {
  const struct {
    bool windowsRules;
    std::string base;
    std::string path;
    bool within;
  } cases[] = {
      {false, "/w/stage", "/w/stage", true},
      {false, "/w/stage", "/w/stage/ue5.3/Content", true},
      {false, "/w/stage/", "/w/stage/ue5.3", true},
      {false, "/w/stage", "/w/stages", false},
      {false, "/w/stage", "/w", false},
      {false, "/w/Stage", "/w/stage/x", false},  // POSIX names differ in case
      {false, "/", "/anything", true},
      {false, "/w/a\\b", "/w/a/b", false},  // a backslash is part of a name
      {true, "C:\\Fresh\\Out", "c:\\fresh\\out", true},
      {true, "C:\\Release Work\\stage", "c:/release work/STAGE/repo", true},
      {true, "C:\\Work\\ab", "C:\\Work\\a", false},
      {true, "C:\\Work", "D:\\Work", false},
      {true, "\\\\server\\share\\releases", "\\\\SERVER\\Share\\releases\\x", true},
      {true, "\\\\server\\share", "\\\\server\\other", false},
      // The extended form names the same item as the plain one.
      {true, "\\\\?\\C:\\Work", "c:\\work\\stage", true},
      {true, "C:\\Work", "\\\\?\\C:\\Work\\stage", true},
      {true, "\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x\\y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " within " + c.base);
    EXPECT_EQ(detail::isWithin(c.base, c.path, c.windowsRules,
                               c.windowsRules ? sameIgnoringAsciiCase : sameBytes),
              c.within);
  }
  // Compared byte for byte, the same spellings in another case differ.
  EXPECT_FALSE(detail::isWithin("C:\\Fresh\\Out", "c:\\fresh\\out", true, sameBytes));
}

// The running system's comparison: NTFS ignores letter case in every
// script (with its own upper-casing, which leaves "ß" alone), POSIX file
// systems compare bytes.
TEST(PathCompareTest, NamesCompareAsTheFileSystemComparesThem) {
  const struct {
    std::string a;
    std::string b;
    bool onWindows;
  } cases[] = {
      {"Release Work", "Release Work", true},
      {"C:\\Fresh\\Out", "c:\\fresh\\out", true},
      {"Pr\xC3\xBC"
       "fung \xCE\x94",
       "PR\xC3\x9C"
       "FUNG \xCE\xB4",
       true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"stage", "stages", false},
      {"stage", "stage ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SamePathName(c.a, c.b), test::kWindows ? c.onWindows : c.a == c.b);
  }
  EXPECT_EQ(IsWithin("C:\\Pr\xC3\xBC"
                     "fung \xCE\x94",
                     "c:\\PR\xC3\x9C"
                     "FUNG \xCE\xB4\\Temp"),
            test::kWindows);
}

}  // namespace
}  // namespace kp::platform
