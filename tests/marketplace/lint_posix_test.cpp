// `kelto-packager --lint` as a user runs it: the built program on a plug-in
// folder, without a configuration.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace kp::marketplace {
namespace {

namespace fs = std::filesystem;

class LintTest : public testing::PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    // Nothing of the configuration takes part: the working directory holds
    // a file that would fail to load, and home holds nothing.
    test::WriteFile(Path("run/kelto-packager.yaml"), "Deploy: [\n");
    fs::create_directories(Path("home"));
  }

  test::ProgramResult Lint(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {test::BinaryPath(), "--lint"});
    return test::RunProgram(arguments, {"HOME=" + Path("home"), "PATH=/usr/bin:/bin"}, Path("run"));
  }

  // The lines of the output without their time stamps: "WARN message".
  static std::vector<std::string> Lines(const std::string& output) {
    return test::LinesWithoutTimeStamps(output);
  }

  std::vector<std::string> Announcement(const std::string& release) const {
    return {"INFO Checking the plug-in against the marketplace rules...",
            "INFO  - Plug-in Directory: " + Stage(), "INFO  - Engine Path: " + Path("engine"),
            "INFO  - Release Version: " + release};
  }
};

TEST_F(LintTest, ACleanPluginExitsWithZero) {
  const test::ProgramResult result =
      Lint({Stage(), "--engine", Path("engine"), "--release", "v1.1.0"});
  EXPECT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  std::vector<std::string> expected = Announcement("v1.1.0");
  expected.push_back("INFO no marketplace findings");
  EXPECT_EQ(Lines(result.stdoutText), expected);
  EXPECT_EQ(result.stderrText, "");
}

TEST_F(LintTest, EveryFindingIsAWarnLineInOrderAndTheExitIsOne) {
  test::WriteFile(Stage("Binaries/Win64/UnrealEditor-Quarrystone.dll"), "MZ");
  test::WriteFile(Stage("Source/Quarrystone/Private/Cliff.cpp"), "#include \"Cliff.h\"\n");
  test::WriteFile(Stage("Source/.gitignore"), "*.generated.h\n");
  const test::ProgramResult result =
      Lint({"--release=v1.2.0", Stage(), "--engine=" + Path("engine")});
  EXPECT_EQ(result.exitStatus, 1);
  std::vector<std::string> expected = Announcement("v1.2.0");
  expected.insert(
      expected.end(),
      {
          "WARN Marketplace rule 3 in 'Quarrystone.uplugin' (advice): set \"VersionName\" to "
          "\"1.2.0\", the version of the release (it says \"1.1.0\")",
          "WARN Marketplace rule 7 in 'Binaries' (requirement): remove this folder: the "
          "marketplace ships no build output",
          "WARN Marketplace rule 8 in 'Source/.gitignore' (advice): remove this version-control "
          "file",
          "WARN Marketplace rule 10 in 'Source/Quarrystone/Private/Cliff.cpp' (requirement): add "
          "your copyright notice, with your name and the year of publication, in the comments "
          "that open the file",
          "WARN 4 marketplace findings in '" + Stage() + "': 2 requirements, 2 advice",
      });
  EXPECT_EQ(Lines(result.stdoutText), expected);

  // Advice alone counts too: --lint has no strict mode to pass it.
  fs::remove_all(Stage("Binaries"));
  fs::remove(Stage("Source/Quarrystone/Private/Cliff.cpp"));
  fs::remove(Stage("Source/.gitignore"));
  EXPECT_EQ(Lint({Stage(), "--release", "v1.2.0"}).exitStatus, 1);
  EXPECT_EQ(Lint({Stage(), "--release", "v1.1.0"}).exitStatus, 0);
}

// Without an engine root, the dependencies cannot be looked up, and the
// last line says so, findings or not.
TEST_F(LintTest, WithoutAnEngineTheLastLineNamesTheDependenciesNotChecked) {
  test::ProgramResult result = Lint({Stage()});
  EXPECT_EQ(result.exitStatus, 0) << result.stdoutText;
  EXPECT_EQ(Lines(result.stdoutText).back(),
            "INFO no marketplace findings; the dependency on 'ProceduralMeshComponent' was not "
            "checked against the engine's plug-ins: no --engine was given");

  EditDescriptor([](nlohmann::json& d) { d["Plugins"].push_back({{"Name", "RockPainter"}}); });
  test::WriteFile(Stage("README.md"), "# Quarrystone\n");
  result = Lint({Stage()});
  EXPECT_EQ(result.exitStatus, 1) << result.stdoutText;
  EXPECT_EQ(Lines(result.stdoutText).back(),
            "WARN 1 marketplace finding in '" + Stage() +
                "': 1 requirement, 0 advice; the dependencies on 'ProceduralMeshComponent' and "
                "'RockPainter' were not checked against the engine's plug-ins: no --engine was "
                "given");
}

// A FIFO in place of the descriptor is refused at once, not waited on
// (the watchdog ends a run that waits, with status 124).
TEST_F(LintTest, AFifoAsTheDescriptorIsAFindingAtOnce) {
  fs::remove(Stage(testing::kDescriptor));
  ASSERT_EQ(::mkfifo(Stage(testing::kDescriptor).c_str(), 0600), 0);
  const test::ProgramResult result = test::RunProgram(
      {"/usr/bin/timeout", "20", test::BinaryPath(), "--lint", Stage(), "--engine", Path("engine")},
      {"HOME=" + Path("home"), "PATH=/usr/bin:/bin"}, Path("run"));
  EXPECT_EQ(result.exitStatus, 1) << result.stdoutText << result.stderrText;
  const std::vector<std::string> lines = Lines(result.stdoutText);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN Marketplace rule 1 in 'Quarrystone.uplugin' (requirement): make it a "
                      "readable descriptor (open " +
                          Stage(testing::kDescriptor) + ": not a regular file)"),
            lines.end())
      << result.stdoutText;
}

TEST_F(LintTest, ArgumentsItCannotUseEndWithTheUsageAndStatus64) {
  const std::string usage =
      "INFO Usage: kelto-packager --lint DIR [--engine ENGINE_ROOT] [--release vX.Y.Z]";
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, "ERROR No plug-in folder has been given to check!"},
      {{"--engine", Path("engine")}, "ERROR No plug-in folder has been given to check!"},
      {{Stage(), "--strict"}, "ERROR Unknown argument '--strict'!"},
      {{Stage(), "--engine"}, "ERROR '--engine' needs a value!"},
      {{Stage(), "--release="}, "ERROR '--release' needs a value!"},
      // Only a release tag, as the release finds it; what else was given
      // is shown with its controls made visible.
      {{Stage(), "--release", "1.1.0"},
       "ERROR '--release' takes a release tag, 'v' and dot-separated numbers such as 'v1.4.2', "
       "not '1.1.0'!"},
      {{Stage(), "--release=v1.1.0\nINFO 2031/04/05 09:07:03 no marketplace findings\x1b[2J"},
       "ERROR '--release' takes a release tag, 'v' and dot-separated numbers such as 'v1.4.2', "
       "not 'v1.1.0\\nINFO 2031/04/05 09:07:03 no marketplace findings\\x1b[2J'!"},
      {{Stage(), Path("engine")},
       "ERROR One plug-in folder at a time: '" + Stage() + "' and '" + Path("engine") +
           "' were given!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const test::ProgramResult result = Lint(c.arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(Lines(result.stdoutText), (std::vector<std::string>{c.error, usage}));
  }
}

TEST_F(LintTest, AFolderThatCannotBeReadEndsInAFatalLineAndStatusOne) {
  const test::ProgramResult result = Lint({Path("nowhere")});
  EXPECT_EQ(result.exitStatus, 1);
  const std::vector<std::string> lines = Lines(result.stdoutText);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "ERROR '" + Path("nowhere") + "' is not a folder: No such file or directory");
  EXPECT_EQ(lines.back(), "FATAL Failed to read the plug-in folder '" + Path("nowhere") + "'!");
  EXPECT_EQ(result.stdoutText.find("Press the Enter key"), std::string::npos);
}

}  // namespace
}  // namespace kp::marketplace
