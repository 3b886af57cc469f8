#include "make/make.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_runner.h"
#include "support/test_support.h"

namespace kp::make {
namespace {

using test::LogCapture;
using test::RecordingRunner;
using Lines = std::vector<std::string>;

config::Configuration MakeConfig() {
  config::Configuration config;
  config.Make.ExecutableP = "/usr/bin/make";
  return config;
}

TEST(MakeTest, RunsTheTargetInsideTheDirectory) {
  LogCapture log;
  RecordingRunner runner;
  EXPECT_OK(InvokeTarget(runner, "/work/clone/Handbook", "pack", MakeConfig()));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].operation, "Run");
  EXPECT_EQ(runner.runs[0].command, "/usr/bin/make");
  EXPECT_EQ(runner.runs[0].args, (Lines{"-C", "/work/clone/Handbook", "--", "pack"}));
  EXPECT_EQ(log.Lines(), (Lines{"INFO Invoking make...", "INFO  - Directory: /work/clone/Handbook",
                                "INFO  - Target: pack"}));
}

TEST(MakeTest, FailureNamesTargetThenDirectory) {
  LogCapture log;
  RecordingRunner runner;
  runner.FailWith("/usr/bin/make");
  const Status status = InvokeTarget(runner, "/work/clone/Handbook", "pack", MakeConfig());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "Failed to invoke the make target 'pack' inside '/work/clone/Handbook'!");
  EXPECT_EQ(log.Lines().back(), "ERROR Failed to run '/usr/bin/make'!");
}

class MakeRealTest : public test::TempDirTest {};

TEST_F(MakeRealTest, RunsRealMakeInThatDirectory) {
  // The target writes into its working directory, which must be `sub`.
  test::WriteFile(Path("sub/Makefile"), "touch-it:\n\ttouch made-here\nfail:\n\texit 4\n");
  config::Configuration config;
  config.Make.ExecutableP = "make";
  process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  LogCapture log;
  Status made;
  Status failed;
  {
    test::FdCapture out(STDOUT_FILENO);
    test::FdCapture err(STDERR_FILENO);
    made = InvokeTarget(runner, Path("sub"), "touch-it", config);
    failed = InvokeTarget(runner, Path("sub"), "fail", config);
  }
  EXPECT_TRUE(made.ok());
  EXPECT_TRUE(std::filesystem::exists(Path("sub/made-here")));
  EXPECT_FALSE(std::filesystem::exists(Path("made-here")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "Failed to invoke the make target 'fail' inside '" + Path("sub") + "'!");
  const Lines lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR exit status 2");
  EXPECT_EQ(lines.back(), "ERROR Failed to run 'make'!");
}

}  // namespace
}  // namespace kp::make
