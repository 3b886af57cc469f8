// References that path expansion leaves as written, their variable not
// being defined: the rules of both systems on every system, then the
// running system's own. Runs under Wine too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/windows_paths.h"
#include "support/env_lookup.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

using Names = std::vector<std::string>;

TEST(UndefinedVariablesTest, PercentReferencesAsTheWindowsExpansionReadsThem) {
  const windows_rules::EnvLookup lookup =
      test::LookupIn({"TEMP=C:\\Temp", "Empty=", "Ref=%Later%"});
  const struct {
    const char* text;
    Names undefined;
  } cases[] = {
      {"%KP_RELEASES%\\archive", {"%KP_RELEASES%"}},
      {"C:\\Temp\\kelto-packager", {}},
      {"%temp%\\x", {}},   // defined, whatever the letter case
      {"%EMPTY%\\x", {}},  // defined, if empty
      {"%A%\\%B%\\%A%", {"%A%", "%B%"}},
      // The "%" that closes an undefined name opens the next reference.
      {"%A%TEMP%", {"%A%"}},
      {"%A%B%", {"%A%", "%B%"}},
      {"%%", {}},
      {"100%", {}},
      {"C:\\50%\\off\\60%\\y", {}},  // percent signs in folder names
      {"%A/B%", {}},
      {"%Later%", {"%Later%"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(windows_rules::UndefinedReferences(c.text, lookup), c.undefined);
  }
}

TEST(UndefinedVariablesTest, DollarReferencesAsTheLinuxExpansionReadsThem) {
  const auto lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME" || name == "EMPTY") {
      return name == "HOME" ? "/home/me" : "";
    }
    return std::nullopt;
  };
  const struct {
    const char* text;
    Names undefined;
  } cases[] = {
      {"$KP_RELEASES/archive", {"$KP_RELEASES"}},
      {"${KP_RELEASES}/archive", {"${KP_RELEASES}"}},
      {"/srv/$HOME/${EMPTY}x", {}},
      {"$home/x", {"$home"}},  // letter case counts here
      {"$A/$B/${A}/$A", {"$A", "$B", "${A}"}},
      {"$A_1b-c", {"$A_1b"}},
      {"/srv/price$/5$", {}},
      {"${unclosed/x", {}},
      {"$1/x", {}},
      {"~/x", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UndefinedDollarReferences(c.text, lookup), c.undefined);
  }
}

// The running system's form, over the process's own environment.
TEST(UndefinedVariablesTest, TheRunningSystemsFormIsChecked) {
  const std::string defined = "C:\\Defined";
  test::ScopedEnv set("KP_TEST_DEFINED_ROOT", defined);
  test::ScopedEnv unset("KP_TEST_UNDEFINED_ROOT", nullptr);
  if (test::kWindows) {
    EXPECT_EQ(UndefinedVariables("%KP_TEST_UNDEFINED_ROOT%\\a\\%KP_TEST_DEFINED_ROOT%\\$HOME"),
              Names{"%KP_TEST_UNDEFINED_ROOT%"});
  } else {
    EXPECT_EQ(UndefinedVariables("$KP_TEST_UNDEFINED_ROOT/a/${KP_TEST_DEFINED_ROOT}/%TEMP%"),
              Names{"$KP_TEST_UNDEFINED_ROOT"});
  }
}

}  // namespace
}  // namespace kp::platform
