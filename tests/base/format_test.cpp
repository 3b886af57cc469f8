#include "base/format.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace kp {
namespace {

TEST(FormatTest, FillsVerbsInOrder) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {Format("Failed to clone '%s'!", "https://x/y.git"), "Failed to clone 'https://x/y.git'!"},
      {Format("Invalid archive compression level %d!", -3),
       "Invalid archive compression level -3!"},
      {Format("%s / %s", std::string("a"), std::string_view("b")), "a / b"},
      {Format("%d%%", 40), "40%"},
      {Format("no verbs, 100%% literal"), "no verbs, 100% literal"},
      {Format("'%s' keeps %q and a lone % sign", "x"), "'x' keeps %q and a lone % sign"},
      {Format("port '%d'", std::int64_t{11111}), "port '11111'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FormatTest, ReplaceAllAndSplit) {
  EXPECT_EQ(ReplaceAll("{V}-{V}", "{V}", "v1.2"), "v1.2-v1.2");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(ToLowerAscii("Deploy.Branches-Ü"), "deploy.branches-Ü");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x9C", "\xC3\xBC"));  // Ü and ü: ASCII only
}

// Git reads the user information of a URL this way, and forms are decoded
// with it.
TEST(FormatTest, PercentDecodingTakesTwoHexDigitsOrLeavesThePercentSign) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p%40ss", "p@ss"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"a%20b", "a b"},
      {"plain", "plain"},
      {"%%41", "%A"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [encoded, decoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(PercentDecode(encoded), decoded);
  }
  for (const char c : std::string("gG/:@` ")) {
    EXPECT_EQ(HexDigitValue(c), -1) << c;
  }
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = Error("broken");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "broken");
}

}  // namespace
}  // namespace kp
