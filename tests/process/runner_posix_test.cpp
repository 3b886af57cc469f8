#include "process/runner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kp::process {
namespace {

using test::FdCapture;
using test::LogCapture;

class RunnerTest : public test::TempDirTest {
 protected:
  RunResult Run(const std::string& command, const std::vector<std::string>& args) {
    return runner_.Run({command, args});
  }

  SystemRunner runner_{"KP_PASSWORD"};
};

TEST_F(RunnerTest, CapturesAndShowsBothStreams) {
  LogCapture log;
  RunResult result;
  std::string shownOut;
  std::string shownErr;
  {
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    result = Run("sh", {"-c", "printf 'to out\\n'; printf 'to err\\n' >&2; printf more"});
    shownOut = out.Text();
    shownErr = err.Text();
  }
  EXPECT_TRUE(result.outcome.ok());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutText, "to out\nmore");
  EXPECT_EQ(result.stderrText, "to err\n");
  EXPECT_EQ(shownOut, "to out\nmore");
  EXPECT_EQ(shownErr, "to err\n");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "INFO Running...",
                "INFO  - Command: sh",
                "INFO  - Arguments: [-c printf 'to out\\n'; printf 'to err\\n' >&2; printf more]",
            }));
}

TEST_F(RunnerTest, NonZeroExitKeepsOutputAndReportsStatus) {
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  FdCapture err(STDERR_FILENO);
  const RunResult result = Run("sh", {"-c", "echo partial; echo oops >&2; exit 2"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.stdoutText, "partial\n");
  EXPECT_EQ(result.stderrText, "oops\n");
  ASSERT_FALSE(result.outcome.ok());
  EXPECT_EQ(result.outcome.error().message(), "Failed to run 'sh'!");
  EXPECT_EQ(log.Lines().back(), "ERROR exit status 2");
}

TEST_F(RunnerTest, MissingProgramGivesExitCodeZeroAndEmptyTexts) {
  for (const std::string command : {"no-such-program-kp", "/no/such/dir/program"}) {
    SCOPED_TRACE(command);
    LogCapture log;
    const RunResult result = Run(command, {"x"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(result.stderrText, "");
    ASSERT_FALSE(result.outcome.ok());
    EXPECT_EQ(result.outcome.error().message(), "Failed to run '" + command + "'!");
    EXPECT_EQ(log.Lines().back().rfind("ERROR ", 0), 0u);
  }
}

// The working directory must never choose the program: a relative PATH
// entry is passed over, as verification passes it over.
TEST_F(RunnerTest, BareNamesAreFoundInAbsolutePathEntriesOnly) {
  test::WriteScript(Path("rel/kp-probe-tool"), "#!/bin/sh\necho from-working-directory\n");
  test::WriteScript(Path("abs/kp-probe-tool"), "#!/bin/sh\necho from-path\n");
  const std::string relative =
      std::filesystem::relative(Path("rel"), std::filesystem::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  FdCapture out(STDOUT_FILENO);
  LogCapture log;
  {
    test::ScopedEnv path("PATH", relative + ":" + Path("abs"));
    EXPECT_EQ(Run("kp-probe-tool", {}).stdoutText, "from-path\n");
  }
  {
    test::ScopedEnv path("PATH", relative);
    const RunResult result = Run("kp-probe-tool", {});
    EXPECT_EQ(result.stdoutText, "");
    ASSERT_FALSE(result.outcome.ok());
    EXPECT_EQ(log.Lines().back(),
              "ERROR exec: \"kp-probe-tool\": executable file not found in $PATH");
  }
}

TEST_F(RunnerTest, KilledChildReportsMinusOne) {
  LogCapture log;
  const RunResult result = Run("sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(result.exitCode, -1);
  ASSERT_FALSE(result.outcome.ok());
  EXPECT_EQ(log.Lines().back().rfind("ERROR signal: ", 0), 0u);
}

// A process that cannot start one more thread (its address space capped
// just above what it uses) still copies both streams to their end, here a
// standard error far larger than a pipe holds before the standard output,
// and still waits for the child.
TEST_F(RunnerTest, WithoutASpareThreadBothStreamsAreStillCopied) {
#ifdef KP_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory does not fit under the cap";
#endif
  const test::ProgramResult run =
      test::RunProgram({std::string(KP_BINARY_DIR) + "/tools/run_capped", Path("result"), "sh",
                        "-c", "head -c 300000 /dev/zero >&2; echo out; exit 3"});
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText.substr(0, 500);
  const std::string result = test::ReadFile(Path("result"));
  if (result.starts_with("thread\n")) {
    GTEST_SKIP() << "the cap did not keep a thread from starting here";
  }
  EXPECT_EQ(result, "no thread\n3\nFailed to run 'sh'!\n4\n300000\n");
}

TEST_F(RunnerTest, ArgumentsArriveWholeAndStdinIsAtItsEnd) {
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  const RunResult result = Run("sh", {"-c", "printf '<%s>' \"$@\"; cat; echo \"[read done]\"", "sh",
                                      "a b", "", "*", "$HOME", "'q'"});
  EXPECT_TRUE(result.outcome.ok());
  EXPECT_EQ(result.stdoutText, "<a b><><*><$HOME><'q'>[read done]\n");
}

TEST_F(RunnerTest, CommandWithDirectoryPartIsUsedUnchanged) {
  test::WriteScript(Path("bin/tool"), "#!/bin/sh\necho from-tool \"$PWD\"\n");
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  const RunResult result = Run("bin/tool", {});
  EXPECT_TRUE(result.outcome.ok());
  EXPECT_EQ(result.stdoutText, "from-tool " + dir().string() + "\n");
}

TEST_F(RunnerTest, ObscuredArgumentsAreLoggedInsteadOfTheRealOnes) {
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  FdCapture err(STDERR_FILENO);
  RunRequest request("sh", {"-c", "exit 3", "secret=hunter2"});
  request.shownArgs = "-c exit 3 secret=********";
  request.hiddenEnvironment = {"KP_HIDDEN=hunter2"};
  const RunResult result = runner_.Run(request);
  ASSERT_FALSE(result.outcome.ok());
  EXPECT_FALSE(log.Contains("hunter2"));
  EXPECT_TRUE(log.Contains(" - Arguments: -c exit 3 secret=********\n"));
}

TEST_F(RunnerTest, HiddenEnvironmentReachesTheChildOnly) {
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  test::ScopedEnv env("KP_OVERRIDDEN", std::string("old"));
  RunRequest request("sh", {"-c", "echo \"$KP_HIDDEN/$KP_OVERRIDDEN/$HOME\""});
  request.shownArgs = "-c ...";
  request.hiddenEnvironment = {"KP_HIDDEN=hunter2", "KP_OVERRIDDEN=new"};
  const RunResult result = runner_.Run(request);
  EXPECT_TRUE(result.outcome.ok());
  EXPECT_EQ(result.stdoutText, "hunter2/new/" + std::string(std::getenv("HOME")) + "\n");
  EXPECT_FALSE(log.Contains("hunter2"));
}

TEST_F(RunnerTest, RunEnvLogsASanitisedEnvironmentAndPassesItWhole) {
  LogCapture log;
  FdCapture out(STDOUT_FILENO);
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "KP_PASSWORD=hunter2",
      "KP_PASSWORD_HINT=shown",
      "CARRIAGE=a\rb",
  };
  RunRequest request("sh", {"-c", "env | grep -E '^(KP_|CARRIAGE|PATH)' | sort"});
  request.environment = env;
  const RunResult result = runner_.Run(request);
  EXPECT_TRUE(result.outcome.ok());
  EXPECT_EQ(result.stdoutText,
            "CARRIAGE=a\rb\nKP_PASSWORD=hunter2\nKP_PASSWORD_HINT=shown\nPATH=/usr/bin:/bin\n");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "INFO Running...",
                "INFO  - Env: [PATH=/usr/bin:/bin KP_PASSWORD_HINT=shown CARRIAGE=a\\rb]",
                "INFO  - Command: sh",
                "INFO  - Arguments: [-c env | grep -E '^(KP_|CARRIAGE|PATH)' | sort]",
            }));
}

TEST(SanitizeEnvTest, DropsOnlyTheExactPasswordEntry) {
  const std::vector<std::string> shown =
      detail::sanitizeEnv({"A=1", "PW=x", "PW_OTHER=y", "pw=z", "PW", "=odd"}, "PW");
  EXPECT_EQ(shown, (std::vector<std::string>{"A=1", "PW_OTHER=y", "pw=z", "PW", "=odd"}));
}

}  // namespace
}  // namespace kp::process
