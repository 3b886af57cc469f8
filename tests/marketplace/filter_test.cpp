// The file filter of the engine's plug-in build: FilterPlugin.ini read and
// its patterns matched as the engine reads and matches them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {
namespace {

TEST(FilterPatternTest, PatternsMatchAsTheEnginesFilterMatchesThem) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      // A leading "/" starts at the plug-in folder; a pattern without any
      // "/" matches at any depth; one with a "/" inside starts at the top.
      {"/README.txt", "README.txt", true},
      {"/README.txt", "Docs/README.txt", false},
      {"README.txt", "Docs/README.txt", true},
      {"Extras/a.txt", "Extras/a.txt", true},
      {"Extras/a.txt", "Docs/Extras/a.txt", false},
      // Letter case does not count.
      {"/readme.TXT", "README.txt", true},
      // "..." takes any number of folders, none included; a pattern that
      // ends with "/" takes everything below.
      {"/Extras/...", "Extras/a", true},
      {"/Extras/...", "Extras/b/c/d", true},
      {"/Extras/...", "ExtrasX/a", false},
      {"/Extras/", "Extras/b/c", true},
      {"/Binaries/.../*.dll", "Binaries/a.dll", true},
      {"/Binaries/.../*.dll", "Binaries/ThirdParty/Win64/a.dll", true},
      {"/Intermediate/Build/.../Inc/...", "Intermediate/Build/Win64/UnrealEditor/Inc/Q/x.gen.h",
       true},
      {"/Intermediate/Build/.../Inc/...", "Intermediate/Build/Win64/x.obj", false},
      // "*" and "?" stay within one name; "?" is one character, not one byte.
      {"/Binaries/ThirdParty/*.dll", "Binaries/ThirdParty/a.dll", true},
      {"/Binaries/ThirdParty/*.dll", "Binaries/ThirdParty/Win64/a.dll", false},
      {"*.pdb", "x/y/a.pdb", true},
      {"/Docs/?.md", "Docs/a.md", true},
      {"/Docs/?.md", "Docs/ab.md", false},
      {"/Docs/?.md", "Docs/\xC3\xA9.md", true},
      {"/Docs/*a*a*a*b", "Docs/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // A name pattern that ends with "." takes names without a dot.
      {"/Config/*.", "Config/Makefile", true},
      {"/Config/*.", "Config/Default.ini", false},
      // Backslashes are folder separators.
      {"\\Extras\\...", "Extras/a", true},
      // A "..." against a name: the engine's rewriting makes it match
      // nothing before a name, and a name pattern after one.
      {"/Docs...", "Docs/a", false},
      {"/Docs...", "Docsx/a", false},
      {"/Docs/...pdf", "Docs/a/b.pdf", true},
      {"/Docs/...pdf", "Docs/b.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.path);
    EXPECT_EQ(filterMatches(makeFilterRule(c.pattern, true), c.path), c.matches);
  }
}

// Whether a pattern can match anything below a folder the check does not
// look into.
TEST(FilterPatternTest, APatternMayMatchBelowAFolderOnlyWhenSomethingIsLeftForTheFiles) {
  const struct {
    const char* pattern;
    const char* folder;
    bool may;
  } cases[] = {
      {"/Binaries/ThirdParty/*.dll", "Binaries", true},
      {"/Binaries/ThirdParty/*.dll", "Binaries/ThirdParty", true},
      {"/Binaries/ThirdParty/*.dll", "Binaries/Win64", false},
      {"/Binaries/ThirdParty/*.dll", "Content", false},
      {"/Binaries/...", "Binaries", true},
      {"/Binaries", "Binaries", false},
      {"*.pdb", "Content/.git", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " below " + c.folder);
    EXPECT_EQ(filterMayMatchBelow(makeFilterRule(c.pattern, true), c.folder), c.may);
  }
}

std::vector<std::pair<std::string, bool>> entries(std::string_view text) {
  std::vector<std::pair<std::string, bool>> out;
  for (const FilterRule& rule : readFilterPlugin(text)) {
    out.emplace_back(rule.pattern, rule.include);
  }
  return out;
}

TEST(FilterPluginTest, OnlyTheLinesOfTheFilterPluginSectionAreEntries) {
  const std::vector<std::pair<std::string, bool>> expected = {
      {"/README.md", true}, {"/Extras/...", true}, {"/Extras/Drafts/...", false}, {"*.pdf", true}};
  const std::string text =
      "/Outside.txt\n"
      "[FilterPlugin]\n"
      "; This section lists additional files.\n"
      "  /README.md  \n"
      "\n"
      "/Extras/...\n"
      "-  /Extras/Drafts/...\n"
      "{Win64} /Extras/Win64.dll\n"
      "[filterplugin]\n"
      "/NotThisSection\n"
      "[FilterPlugin]\r\n"
      "*.pdf\r\n";
  std::string utf16 = "\xFF\xFE";
  for (const char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, utf16}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(entries(bytes), expected);
  }
  EXPECT_EQ(entries(""), (std::vector<std::pair<std::string, bool>>{}));
}

}  // namespace
}  // namespace kp::marketplace::detail
