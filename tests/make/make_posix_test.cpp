// make itself: these tests need the real program and run on Linux only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "make/make.h"
#include "support/test_support.h"

namespace kp::make {
namespace {

using test::LogCapture;
using Lines = std::vector<std::string>;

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
    test::FdCapture out(test::kStdout);
    test::FdCapture err(test::kStderr);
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
