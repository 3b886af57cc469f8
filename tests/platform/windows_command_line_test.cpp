/*
 * Pins down, character by character, the texts that carry arguments and environment entries to a
 * Windows process. A program that splits its own command line gets backslash escapes, a batch file
 * run through cmd.exe gets doubled quotes and padded percent signs, and the environment becomes
 * one NUL-separated block. The tests work on strings alone and start no process. Input with no
 * faithful spelling, such as a NUL, must come back as an error, not as altered text.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp::platform::windows_rules {
namespace {

TEST(WindowsCommandLineTest, ArgumentsSurviveTheRuntimeSplit) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"https://a.test/x?b=1&c=2", "https://a.test/x?b=1&c=2"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
  }
  Result<std::string> line = CommandLine(R"(C:\Program Files\Git\cmd\git.exe)",
                                         {"clone", "--depth", "1", "https://git.test/a b", ""});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            R"("C:\Program Files\Git\cmd\git.exe" clone --depth 1 "https://git.test/a b" "")");
  // CreateProcessW would stop reading at a NUL and drop every later argument.
  using namespace std::string_literals;
  EXPECT_EQ(CommandLine("C:\\git.exe", {"a\0b"s, "c"}).error().message(),
            "an argument cannot hold a NUL character");
}

TEST(WindowsCommandLineTest, BatchFilesAreRecognisedByExtension) {
  EXPECT_TRUE(IsBatchFile(R"(C:\UE\Engine\Build\BatchFiles\RunUAT.bat)"));
  EXPECT_TRUE(IsBatchFile("RUN.CMD"));
  EXPECT_FALSE(IsBatchFile(R"(C:\Git\git.exe)"));
  // The extension needs its dot, and only the last path component counts, not a directory named
  // like a script.
  EXPECT_FALSE(IsBatchFile("bat"));
  EXPECT_FALSE(IsBatchFile(R"(C:\tools.bat\run.exe)"));
  // Windows drops trailing dots and blanks: these still start cmd.exe.
  EXPECT_TRUE(IsBatchFile("run.bat."));
  EXPECT_TRUE(IsBatchFile("run.cmd . "));
}

// cmd.exe must neither run a command hidden in an argument nor expand a
// variable inside one, and every argument must reach the script whole.
TEST(WindowsCommandLineTest, BatchArgumentsCannotEscapeIntoCmd) {
  struct Case {
    std::string argument;
    std::string onTheLine;
  };
  // Each percent sign is followed by %cd:~,%, an empty substring of the current directory, so the
  // sign itself stays and no variable is expanded: 100% travels as 100%%cd:~,%. Quotes are doubled
  // because cmd.exe does not take a backslash as an escape.
  const std::vector<Case> cases = {
      {"BuildPlugin", "BuildPlugin"},
      {R"(-Plugin=C:\p\X.uplugin)", R"("-Plugin=C:\p\X.uplugin")"},
      {R"(-Package=C:\My Dir\pkg)", R"("-Package=C:\My Dir\pkg")"},
      {"a&calc", R"("a&calc")"},
      {"x|y", R"("x|y")"},
      {"100%", R"("100%%cd:~,%")"},
      {"%PATH%", R"("%%cd:~,%PATH%%cd:~,%")"},
      {"say \"hi\"", R"("say ""hi""")"},
      {R"(a\"b)", R"("a\\""b")"},
      {"", R"("")"},
      {R"(C:\out\)", R"("C:\out\\")"},
      {"wow!", R"("wow!")"},
      {"\xC3\xBCn\xC3\xAF", "\xC3\xBCn\xC3\xAF"},
  };
  const std::string script = R"(C:\UE\Engine\Build\BatchFiles\RunUAT.bat)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Result<std::string> line = BatchCommandLine(script, {c.argument});
    ASSERT_TRUE(line.ok()) << line.error().message();
    // /e:ON is needed for the substring syntax, /v:OFF keeps the ! in wow! literal and /d skips
    // AutoRun commands. After /c, cmd.exe strips the outermost pair of quotes, which leaves the
    // script's own pair in place.
    EXPECT_EQ(*line, "cmd.exe /e:ON /v:OFF /d /c \"\"" + script + "\" " + c.onTheLine + "\"");
  }
  Result<std::string> none = BatchCommandLine(script, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "cmd.exe /e:ON /v:OFF /d /c \"\"" + script + "\"\"");
  // The script's own path is no place for a variable either.
  Result<std::string> odd = BatchCommandLine(R"(C:\%TEMP%\run.bat)", {});
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(*odd, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\%%cd:~,%TEMP%%cd:~,%\run.bat"")");
}

TEST(WindowsCommandLineTest, WhatCmdCannotCarryFails) {
  const std::string script = R"(C:\UE\RunUAT.bat)";
  EXPECT_EQ(BatchCommandLine(script, {"ok", "line\nbreak"}).error().message(),
            "an argument of a batch file cannot hold a line break");
  EXPECT_FALSE(BatchCommandLine(script, {"carriage\rreturn"}).ok());
  // A quote in the name would end the quoted part early, so the script is refused instead of
  // escaped.
  EXPECT_EQ(BatchCommandLine(R"(C:\a"b.bat)", {}).error().message(),
            R"(the batch file name 'C:\a"b.bat' cannot be passed to cmd.exe)");
  EXPECT_FALSE(BatchCommandLine(R"(C:\dir\)", {}).ok());
  EXPECT_FALSE(BatchCommandLine("", {}).ok());
  using namespace std::string_literals;
  EXPECT_EQ(BatchCommandLine(script, {"a\0b"s}).error().message(),
            "an argument cannot hold a NUL character");
}

TEST(WindowsCommandLineTest, EnvironmentBlockEndsWithTwoNuls) {
  using namespace std::string_literals;
  EXPECT_EQ(EnvironmentBlock({"A=1", "Path=C:\\x;C:\\y"}).value(), "A=1\0Path=C:\\x;C:\\y\0\0"s);
  // An empty entry would end the block early: it is left out.
  EXPECT_EQ(EnvironmentBlock({"A=1", "", "B=2"}).value(), "A=1\0B=2\0\0"s);
  EXPECT_EQ(EnvironmentBlock({}).value(), "\0\0"s);
  EXPECT_EQ(EnvironmentBlock({""}).value(), "\0\0"s);
  // A NUL would split the entry into a second variable.
  EXPECT_FALSE(EnvironmentBlock({"A=1\0B=2"s}).ok());
}

}  // namespace
}  // namespace kp::platform::windows_rules
