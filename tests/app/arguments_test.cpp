#include "app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "platform/system.h"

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
  const struct {
    bool windows;
    std::vector<std::string> needed;
    std::vector<std::string> absent;
  } programs[] = {
      {false,
       {"\n  -h, --help ", "$HOME/.config/Zendrel/kelto-packager", "or /etc,"},
       {"/?", "%HOME%"}},
      // The Windows program's own spelling of its search folders.
      {true,
       {"\n  -h, /?, --help ", "--help | /? | --version", "kelto-packager.exe",
        "%HOME%\\.config\\Zendrel\\kelto-packager", "%HOME%\\.config\\Zendrel,", "%HOME%\\.config,",
        "\\usr\\local\\etc or \\etc,", "root of the current drive"},
       {"$HOME", "/etc", "/usr/local/etc"}},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.windows ? "Windows" : "POSIX");
    const std::string usage = detail::usage(program.windows);
    std::vector<std::string> needed = {"\n  --check ",
                                       "\n  --no-upload ",
                                       "\n  --upload-only ",
                                       "\n  --version ",
                                       "\n  --config FILE ",
                                       "KELTO_PACKAGER_REPOSITORY_USERNAME",
                                       "KELTO_PACKAGER_REPOSITORY_PASSWORD",
                                       "\n  0 ",
                                       "\n  1 ",
                                       "\n  2 ",
                                       "\n  64 "};
    needed.insert(needed.end(), program.needed.begin(), program.needed.end());
    for (const std::string& text : needed) {
      EXPECT_NE(usage.find(text), std::string::npos) << text << " in\n" << usage;
    }
    for (const std::string& text : program.absent) {
      EXPECT_EQ(usage.find(text), std::string::npos) << text << " in\n" << usage;
    }
    // Every line fits a narrow terminal, and the text ends with a line end.
    for (const std::string& line : Split(usage, '\n')) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(usage.back(), '\n');
  }
  EXPECT_EQ(Usage(), detail::usage(platform::IsWindows()));
}

// "/?" is how Windows programs are asked for help; elsewhere it is no
// option (and could be a path).
TEST(ArgumentsTest, SlashQuestionMarkAsksForTheUsageOnWindowsOnly) {
  const std::vector<std::string> line = {"/?"};
  const Result<Arguments> windows = detail::parseArguments(line, true);
  ASSERT_TRUE(windows) << windows.error().message();
  EXPECT_EQ(windows->mode, Mode::kHelp);
  const Result<Arguments> posix = detail::parseArguments(line, false);
  ASSERT_FALSE(posix);
  EXPECT_EQ(posix.error().message(), "unknown argument '/?'");
  const std::vector<std::string> twice = {"/?", "--help"};
  const Result<Arguments> both = detail::parseArguments(twice, true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "'--help' is given twice");

  const Result<Arguments> here = ParseArguments(line);
  EXPECT_EQ(here.ok(), platform::IsWindows());
}

}  // namespace
}  // namespace kp::app
