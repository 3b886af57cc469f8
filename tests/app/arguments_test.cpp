#include "app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"

namespace kp::app {
namespace {

TEST(ArgumentsTest, EveryModeAloneOrWithAConfigurationFile) {
  const struct {
    std::vector<std::string> line;
    Arguments expected;
  } cases[] = {
      {{}, {Mode::kRelease, "", {}}},
      {{"--check"}, {Mode::kCheck, "", {}}},
      {{"--no-upload"}, {Mode::kNoUpload, "", {}}},
      {{"--upload-only"}, {Mode::kUploadOnly, "", {}}},
      {{"--help"}, {Mode::kHelp, "", {}}},
      {{"-h"}, {Mode::kHelp, "", {}}},
      {{"--version"}, {Mode::kVersion, "", {}}},
      {{"--config", "a.yaml"}, {Mode::kRelease, "a.yaml", {}}},
      {{"--config=a.yaml"}, {Mode::kRelease, "a.yaml", {}}},
      {{"--config", "a.yaml", "--check"}, {Mode::kCheck, "a.yaml", {}}},
      {{"--check", "--config", "a.yaml"}, {Mode::kCheck, "a.yaml", {}}},
      {{"--no-upload", "--config=/etc/k p.toml"}, {Mode::kNoUpload, "/etc/k p.toml", {}}},
      {{"--config", "a.json", "--upload-only"}, {Mode::kUploadOnly, "a.json", {}}},
      // A value may hold "=" and start with one; "-" alone is a name.
      {{"--config=a=b.env"}, {Mode::kRelease, "a=b.env", {}}},
      {{"--config", "-"}, {Mode::kRelease, "-", {}}},
      {{"--config", "x.yml", "--help"}, {Mode::kHelp, "x.yml", {}}},
      // Whatever follows --lint is the marketplace check's own to read.
      {{"--lint"}, {Mode::kLint, "", {}}},
      {{"--lint", "Plug In", "--engine", "E", "--check", "--config=x"},
       {Mode::kLint, "", {"Plug In", "--engine", "E", "--check", "--config=x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Result<Arguments> parsed = ParseArguments(c.line);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(ArgumentsTest, ALineItDoesNotTakeIsNamedInOneLine) {
  const struct {
    std::vector<std::string> line;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"release"}, "unknown argument 'release'"},
      {{"--check", "extra"}, "unknown argument 'extra'"},
      {{"-c"}, "unknown argument '-c'"},
      {{"--Check"}, "unknown argument '--Check'"},
      {{""}, "unknown argument ''"},
      {{"--bogus=1"}, "unknown argument '--bogus=1'"},
      {{"-h=1"}, "unknown argument '-h=1'"},
      {{"--check", "--no-upload"},
       "'--check' and '--no-upload' cannot be combined: give one mode at most"},
      {{"--upload-only", "--config", "a.yaml", "--no-upload"},
       "'--upload-only' and '--no-upload' cannot be combined: give one mode at most"},
      {{"--help", "--version"},
       "'--help' and '--version' cannot be combined: give one mode at most"},
      {{"--check", "-h"}, "'--check' and '--help' cannot be combined: give one mode at most"},
      {{"--check", "--lint", "."},
       "'--check' and '--lint' cannot be combined: give one mode at most"},
      {{"--config", "a.yaml", "--lint", "."},
       "'--lint' reads no configuration: '--config' cannot go with it"},
      {{"--check", "--check"}, "'--check' is given twice"},
      {{"-h", "--help"}, "'--help' is given twice"},
      {{"--config", "a.yaml", "--config=b.yaml"}, "'--config' is given twice"},
      {{"--config"}, "'--config' needs a FILE"},
      {{"--config="}, "'--config' needs a FILE"},
      {{"--config", ""}, "'--config' needs a FILE"},
      {{"--config", "--check"}, "'--config' needs a FILE"},
      {{"--check=yes"}, "'--check' takes no value"},
      {{"--no-upload="}, "'--no-upload' takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Result<Arguments> parsed = ParseArguments(c.line);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(ArgumentsTest, TheUsageNamesEveryModeOptionVariableAndStatus) {
  const std::string usage = Usage();
  for (const char* needed :
       {"\n  --check ", "\n  --no-upload ", "\n  --upload-only ", "\n  -h, --help ",
        "\n  --version ", "\n  --config FILE ", "KELTO_PACKAGER_REPOSITORY_USERNAME",
        "KELTO_PACKAGER_REPOSITORY_PASSWORD", "$HOME/.config/Zendrel/kelto-packager", "or /etc,",
        "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 "}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed << " in\n" << usage;
  }
  // Every line fits a narrow terminal, and the text ends with a line end.
  for (const std::string& line : Split(usage, '\n')) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace kp::app
