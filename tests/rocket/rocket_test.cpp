#include "rocket/rocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "filesystem/path.h"
#include "platform/system.h"
#include "support/recording_runner.h"
#include "support/standin.h"
#include "support/test_support.h"

namespace kp::rocket {
namespace {

using test::LogCapture;
using test::RecordingRunner;
using test::ScopedEnv;
using Lines = std::vector<std::string>;

const std::string kPasswordVar = "KELTO_PACKAGER_REPOSITORY_PASSWORD";
const std::string kUsernameVar = "KELTO_PACKAGER_REPOSITORY_USERNAME";

TEST(RocketPathTest, FirstEntryOfTheExactBranchWins) {
  const std::vector<config::BranchPath> entries = {
      {"master", {}, ""},        {"master", {}, "/second/master"},
      {"Release", {}, "/rel"},   {"release", {}, "/rel-lower"},
      {"ue5", {}, "/engines/5"}, {"ue5", {}, "/engines/other"},
  };
  struct Case {
    std::string branch;
    std::string path;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"master", ""},  // the first entry has no path; the second is not consulted
      {"Release", "/rel"},   {"release", "/rel-lower"}, {"RELEASE", ""},
      {"ue5", "/engines/5"}, {"develop", ""},           {"", ""},
  };
  config::Configuration config;
  config.Rocket.EnginePaths = entries;
  config.Rocket.NDKPaths = entries;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    const Result<std::string> engine = GetEnginePath(c.branch, config);
    const Result<std::string> ndk = GetNDKPath(c.branch, config);
    if (c.path.empty()) {
      ASSERT_FALSE(engine.ok());
      ASSERT_FALSE(ndk.ok());
      EXPECT_EQ(engine.error().message(),
                "Could not find any engine paths for the branch '" + c.branch + "'!");
      EXPECT_EQ(ndk.error().message(),
                "Could not find any NDK paths for the branch '" + c.branch + "'!");
    } else {
      ASSERT_TRUE(engine.ok()) << engine.error().message();
      ASSERT_TRUE(ndk.ok()) << ndk.error().message();
      EXPECT_EQ(*engine, c.path);
      EXPECT_EQ(*ndk, c.path);
    }
  }
}

TEST(RocketPathTest, EngineAndNdkListsAreSeparate) {
  config::Configuration config;
  config.Rocket.EnginePaths = {{"master", {}, "/engine"}};
  config.Rocket.NDKPaths = {{"dev", {}, "/ndk"}};
  EXPECT_EQ(*GetEnginePath("master", config), "/engine");
  EXPECT_FALSE(GetNDKPath("master", config).ok());
  EXPECT_FALSE(GetEnginePath("dev", config).ok());
  EXPECT_EQ(*GetNDKPath("dev", config), "/ndk");
}

TEST(RocketEnvTest, SetsTheNdkAndDropsThePassword) {
  struct Case {
    const char* what;
    Lines environment;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"both absent: appended, NDK_ROOT first",
       {"PATH=/bin", "HOME=/home/u"},
       {"PATH=/bin", "HOME=/home/u", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
      {"present: replaced in place",
       {"NDKROOT=/old2", "PATH=/bin", "NDK_ROOT=/old", "HOME=/home/u"},
       {"NDKROOT=/ndk", "PATH=/bin", "NDK_ROOT=/ndk", "HOME=/home/u"}},
      {"every entry of that name is replaced",
       {"NDK_ROOT=/a", "NDK_ROOT=/b"},
       {"NDK_ROOT=/ndk", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
      // Windows names its variables regardless of letter case.
      {"longer names are other variables; other letter case only on Linux",
       {"ndk_root=/lower", "NDK_ROOT_EXTRA=/x", "NDK_ROOT"},
       test::kWindows
           ? Lines{"NDK_ROOT=/ndk", "NDK_ROOT_EXTRA=/x", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}
           : Lines{"ndk_root=/lower", "NDK_ROOT_EXTRA=/x", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
      {"the password entry goes, look-alikes stay",
       {"A=1", kPasswordVar + "=s3cret", kPasswordVar + "_HINT=x", kUsernameVar + "=me",
        "kelto_packager_repository_password=y", kPasswordVar + "==z", "B=2"},
       test::kWindows
           ? Lines{"A=1", kPasswordVar + "_HINT=x", kUsernameVar + "=me", "B=2", "NDK_ROOT=/ndk",
                   "NDKROOT=/ndk"}
           : Lines{"A=1", kPasswordVar + "_HINT=x", kUsernameVar + "=me",
                   "kelto_packager_repository_password=y", "B=2", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
      {"an entry with an empty name is kept",
       {"=C:=C:\\Work", "PATH=/bin"},
       {"=C:=C:\\Work", "PATH=/bin", "NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
      {"empty environment", {}, {"NDK_ROOT=/ndk", "NDKROOT=/ndk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::getEnv("/ndk", c.environment, kPasswordVar), c.expected);
  }
}

TEST(RocketRunTest, RunsBuildPluginWithTheEnginesBatchFile) {
  // The engine's paths in the running system's spellings, and the batch file
  // and plug-in path they lead to.
  struct Paths {
    std::vector<std::string> engines;
    std::string ndk;
    std::string stage;
    std::string package;
    std::string batchFile;
    std::string plugin;
  };
  const Paths paths =
      test::kWindows
          ? Paths{{"C:\\engines\\UE_5.3", "C:\\engines\\UE_5.3\\", "C:/engines/./UE_5.3//"},
                  "C:\\ndk\\r25b",
                  "C:\\stage\\master\\",
                  "C:\\package\\master",
                  "C:\\engines\\UE_5.3\\Engine\\Build\\BatchFiles\\RunUAT.bat",
                  "C:\\stage\\master\\Plugin.uplugin"}
          : Paths{{"/engines/UE_5.3", "/engines/UE_5.3/", "/engines/./UE_5.3//"},
                  "/ndk/r25b",
                  "/stage/master/",
                  "/package/master",
                  "/engines/UE_5.3/Engine/Build/BatchFiles/RunUAT.sh",
                  "/stage/master/Plugin.uplugin"};
  for (const std::string& engine : paths.engines) {
    SCOPED_TRACE(engine);
    LogCapture log;
    RecordingRunner runner;
    EXPECT_OK(RunUAT(runner, engine, paths.ndk, "Plugin.uplugin", paths.stage, paths.package,
                     kPasswordVar));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].command, paths.batchFile);
    EXPECT_EQ(runner.runs[0].args, (Lines{"BuildPlugin", "-Plugin=" + paths.plugin,
                                          "-Package=" + paths.package, "-Rocket"}));
    EXPECT_FALSE(runner.runs[0].shownArgs.has_value());
    EXPECT_EQ(runner.runs[0].hiddenEnvironment, Lines{});
    ASSERT_TRUE(runner.runs[0].environment.has_value());
    const Lines& env = *runner.runs[0].environment;
    ASSERT_GE(env.size(), 2u);
    EXPECT_EQ(Lines(env.end() - 2, env.end()),
              (Lines{"NDK_ROOT=" + paths.ndk, "NDKROOT=" + paths.ndk}));
    EXPECT_EQ(log.Lines(), (Lines{
                               "INFO Running UAT...",
                               "INFO  - Engine Path: " + engine,
                               "INFO  - NDK Root: " + paths.ndk,
                               "INFO  - UPluginFile: Plugin.uplugin",
                               "INFO  - Stage Directory: " + paths.stage,
                               "INFO  - UPluginFilePath: " + paths.plugin,
                               "INFO  - Package Directory: " + paths.package,
                           }));
  }
}

// A stand-in for the automation tool: it records its arguments and the
// environment it was started with, then exits with the status it was given.
// On Windows the tool is a batch file, run through cmd.exe, that starts the
// stand-in with its arguments.
class RocketStandInTest : public test::TempDirTest {
 protected:
  std::string BatchFile() const {
    return filesystem::JoinPath({Path("engine"), "Engine", "Build", "BatchFiles",
                                 test::kWindows ? "RunUAT.bat" : "RunUAT.sh"});
  }

  void WriteStandIn(int exitStatus) {
    const std::string dir = Path("engine/Engine/Build/BatchFiles/");
    standin_ =
        std::make_unique<test::Standin>(dir + (test::kWindows ? "uat-standin" : "RunUAT.sh"));
    standin_->Answer("building the plug-in\n", exitStatus);
    if (test::kWindows) {
      // The tool beside the script, found as the engine's own script finds
      // its folder: cmd.exe reads a batch file in the console's code page,
      // which cannot spell every folder name.
      test::WriteFile(BatchFile(), "@\"%~dp0uat-standin.exe\" %*\r\n@exit /b %ERRORLEVEL%\r\n");
    }
  }

  Status RunStandIn() {
    test::FdCapture out(test::kStdout);
    test::FdCapture err(test::kStderr);
    return RunUAT(runner_, Path("engine/"), "/opt/ndk", "Plugin/Plugin.uplugin", Path("stage"),
                  Path("package"), kPasswordVar);
  }

  std::unique_ptr<test::Standin> standin_;
  process::SystemRunner runner_{kPasswordVar};
};

// The entries of `environment` that name `name` as the platform compares
// names: exactly on Linux, regardless of letter case on Windows.
Lines EntriesNamed(const Lines& environment, const std::string& name) {
  Lines found;
  for (const std::string& entry : environment) {
    const std::string entryName = entry.substr(0, entry.find('='));
    if (test::kWindows ? ToLowerAscii(entryName) == ToLowerAscii(name) : entryName == name) {
      found.push_back(entry);
    }
  }
  return found;
}

TEST_F(RocketStandInTest, ToolGetsItsArgumentsAndTheCleanedEnvironment) {
  WriteStandIn(0);
  ScopedEnv ndkRoot("NDK_ROOT", std::string("/old/ndk"));
  ScopedEnv ndkRootOther("NDKROOT", nullptr);
  // Another variable on Linux; on Windows the same one, renamed.
  ScopedEnv lower("ndk_root", std::string("/lower/ndk"));
  ScopedEnv password(kPasswordVar, std::string("s3cret-pass"));
  // On Windows the password variable in any letter case is the password.
  ScopedEnv username(kUsernameVar, std::string("builder"));

  // What the tool must see: ours, NDK_ROOT replaced where it stands, NDKROOT
  // appended, the password entry gone.
  Lines expected;
  for (const std::string& entry : platform::Environment()) {
    if (entry.rfind("NDK_ROOT=", 0) == 0 || (test::kWindows && entry.rfind("ndk_root=", 0) == 0)) {
      expected.push_back("NDK_ROOT=/opt/ndk");
    } else if (entry.rfind(kPasswordVar + "=", 0) != 0) {
      expected.push_back(entry);
    }
  }
  expected.push_back("NDKROOT=/opt/ndk");

  LogCapture log;
  ASSERT_OK(RunStandIn()) << log.Text();

  const std::vector<test::StandinCall> calls = standin_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Lines(calls[0].argv.begin() + 1, calls[0].argv.end()),
            (Lines{"BuildPlugin",
                   "-Plugin=" + filesystem::JoinPath({Path("stage"), "Plugin/Plugin.uplugin"}),
                   "-Package=" + Path("package"), "-Rocket"}));
  Lines environment = calls[0].env;
  if (test::kWindows) {
    // cmd.exe keeps each drive's directory in variables named "=C:".
    std::erase_if(environment, [](const std::string& e) { return e.rfind('=', 0) == 0; });
    std::erase_if(expected, [](const std::string& e) { return e.rfind('=', 0) == 0; });
  }
  // Wine's cmd.exe passes the environment on with changes of its own, so
  // there the entries that matter are checked one by one below.
  if (!test::kWindows) {
    EXPECT_EQ(environment, expected);
  }
  EXPECT_EQ(EntriesNamed(environment, "NDKROOT"), Lines{"NDKROOT=/opt/ndk"});
  EXPECT_EQ(EntriesNamed(environment, kUsernameVar), Lines{kUsernameVar + "=builder"});
  if (test::kWindows) {
    EXPECT_EQ(EntriesNamed(environment, "ndk_root"), Lines{"NDK_ROOT=/opt/ndk"});
  } else {
    EXPECT_EQ(EntriesNamed(environment, "ndk_root"), Lines{"ndk_root=/lower/ndk"});
    EXPECT_EQ(EntriesNamed(environment, "NDK_ROOT"), Lines{"NDK_ROOT=/opt/ndk"});
  }
  EXPECT_EQ(EntriesNamed(environment, kPasswordVar), Lines{});

  const Lines lines = log.Lines();
  const auto envLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("INFO  - Env: [", 0) == 0;
  });
  ASSERT_NE(envLine, lines.end());
  EXPECT_NE(envLine->find(" " + kUsernameVar + "=builder "), std::string::npos);
  EXPECT_NE(envLine->find(" NDK_ROOT=/opt/ndk "), std::string::npos);
  EXPECT_NE(envLine->find(" NDKROOT=/opt/ndk]"), std::string::npos);
  EXPECT_FALSE(log.Contains("s3cret-pass"));
  EXPECT_FALSE(log.Contains(kPasswordVar + "="));
  EXPECT_TRUE(log.Contains(" - Command: " + BatchFile() + "\n"));
}

TEST_F(RocketStandInTest, FailingBuildOrMissingTool) {
  const std::string pluginPath = filesystem::JoinPath({Path("stage"), "Plugin/Plugin.uplugin"});
  const std::string batchFile = BatchFile();
  for (const int status : {7, -1}) {  // -1: no tool in the engine at all
    SCOPED_TRACE(status);
    std::filesystem::remove_all(FsPath("engine"));
    if (status >= 0) {
      WriteStandIn(status);
    }
    LogCapture log;
    const Status result = RunStandIn();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Failed to RunUAT on '" + pluginPath + "'!");
    const Lines lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "ERROR Failed to run '" + batchFile + "'!");
    if (status >= 0) {
      EXPECT_EQ(lines[lines.size() - 2], "ERROR exit status 7");
    } else {
      EXPECT_EQ(lines[lines.size() - 2].rfind("ERROR ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace kp::rocket
