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
