#include "make/make.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_runner.h"
#include "support/standin.h"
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
  test::ExpectPlain(runner.runs[0]);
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

// make itself stood in for by a program that records how it was started:
// the same on Linux and Windows.
class MakeStandinTest : public test::TempDirTest {};

TEST_F(MakeStandinTest, StartsTheProgramWithTheTargetAndReportsItsFailure) {
  const test::Standin make(Path("bin/make"));
  config::Configuration config;
  config.Make.ExecutableP = make.path();
  make.Plan({{"cases",
              {{{"when", "fail"}, {"stderr", "make: *** [fail] Error 4\n"}, {"exit", 2}},
               {{"stdout", "packed in {CWD}\n"}, {"files", {{"{ARG2}/made-here", "x"}}}}}}});
  process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  LogCapture log;
  Status made;
  Status failed;
  std::string console;
  {
    test::FdCapture out(test::kStdout);
    test::FdCapture err(test::kStderr);
    made = InvokeTarget(runner, Path("sub"), "pack", config);
    failed = InvokeTarget(runner, Path("sub"), "fail", config);
    console = out.Text() + err.Text();
  }
  EXPECT_OK(made);
  EXPECT_TRUE(std::filesystem::exists(FsPath("sub/made-here")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "Failed to invoke the make target 'fail' inside '" + Path("sub") + "'!");
  const Lines lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR exit status 2");
  EXPECT_EQ(lines.back(), "ERROR Failed to run '" + make.path() + "'!");
  // The program's own output reaches the console as it is.
  EXPECT_NE(console.find("make: *** [fail] Error 4"), std::string::npos) << console;

  const std::vector<test::StandinCall> calls = make.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Lines(calls[0].argv.begin() + 1, calls[0].argv.end()),
            (Lines{"-C", Path("sub"), "--", "pack"}));
  EXPECT_EQ(Lines(calls[1].argv.begin() + 1, calls[1].argv.end()),
            (Lines{"-C", Path("sub"), "--", "fail"}));
}

}  // namespace
}  // namespace kp::make
