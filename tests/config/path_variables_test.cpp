// A path setting whose value still holds a variable that is not defined
// (written the running system's way) is warned of at verification, naming
// the setting and the variable. Runs under Wine too.

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/loader.h"
#include "support/test_support.h"

namespace kp::config {
namespace {

using kp::test::LogCapture;
using kp::test::ScopedEnv;

// A reference to `name` as the running system writes one.
std::string Ref(const std::string& name) {
  return test::kWindows ? "%" + name + "%" : "${" + name + "}";
}

class PathVariablesTest : public kp::test::TempDirTest {
 protected:
  // A program file, found by the executable lookup.
  std::string Program(const std::string& relative) const {
    const std::string path = Path(relative + (test::kWindows ? ".exe" : ""));
    test::WriteFile(path, "");
    std::error_code error;
    std::filesystem::permissions(platform::ToFsPath(path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    return path;
  }

  // A record that passes every rule.
  Configuration Valid() const {
    Configuration c;
    c.Archive.CompressionLevel = 9;
    c.Archive.DirectoryP = Path("w/archive");
    c.Archive.NameTemplate = "plugin-{BRANCH}-{VERSION}.zip";
    c.Deploy = {"https://example.com/repo.git",
                "USER_VAR",
                "builder",
                "PASS_VAR",
                "secret",
                {"main"},
                {".git"}};
    c.Git.ExecutableP = Program("bin/git");
    c.Git.CloneDirectoryP = Path("w/repo");
    c.GoogleDrive.LocalAuthServerPort = 11111;
    c.GoogleDrive.CredentialsFileP = Path("h/credentials.json");
    c.GoogleDrive.TokenFileP = Path("h/token.json");
    c.GoogleDrive.FolderNameTemplate = "Releases/{VERSION}";
    c.GoogleDrive.ApiBaseUrl = kDefaultApiBaseUrl;
    c.Handbook = {true,
                  {"pack", "Handbook", "Documentation", "pack", "h.epub", "h.zip", "h.pdf"},
                  {"Docs", true, true, true}};
    c.Logging.FilenameP = Path("w/run.log");
    c.Make.ExecutableP = Program("bin/make");
    c.Rocket.RunUAT = true;
    c.Rocket.UPluginFile = "Plugin.uplugin";
    c.Rocket.PackageDirectoryP = Path("w/rocket");
    c.Rocket.EnginePaths = {{"main", {}, Path("ue")}};
    c.Rocket.NDKPaths = {{"main", {}, Path("ndk")}};
    c.Rsync.ExecutableP = Program("bin/rsync");
    c.Rsync.DestinationDirectoryP = Path("w/stage");
    return c;
  }

  static std::vector<std::string> Warnings(const LogCapture& log) {
    std::vector<std::string> warnings;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("WARN ")) {
        warnings.push_back(line.substr(5));
      }
    }
    return warnings;
  }
};

TEST_F(PathVariablesTest, EveryPathSettingNamesItsUndefinedVariables) {
  const std::vector<std::string> settings = {"Archive.Directory",
                                             "Git.Executable",
                                             "Git.CloneDirectory",
                                             "GoogleDrive.CredentialsFile",
                                             "GoogleDrive.TokenFile",
                                             "Logging.Filename",
                                             "Make.Executable",
                                             "Rocket.PackageDirectory",
                                             "Rocket.EnginePaths of the branch 'main'",
                                             "Rocket.NDKPaths of the branch 'main'",
                                             "Rsync.Executable",
                                             "Rsync.DestinationDirectory"};
  std::list<ScopedEnv> unset;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    unset.emplace_back("KP_TEST_UNSET_" + std::to_string(i), nullptr);
  }
  const std::string definedValue = "defined";
  const ScopedEnv defined("KP_TEST_SET", definedValue);
  // The expansion leaves an undefined reference as written, so the
  // programs lie in folders of that very name.
  const auto under = [&](std::size_t i, const std::string& rest) {
    return "v/" + Ref("KP_TEST_UNSET_" + std::to_string(i)) + "/" + rest;
  };
  Configuration c = Valid();
  c.Archive.DirectoryP = Path(under(0, Ref("KP_TEST_SET") + "/archive"));
  c.Git.ExecutableP = Program(under(1, "git"));
  c.Git.CloneDirectoryP = Path(under(2, "repo"));
  c.GoogleDrive.CredentialsFileP = Path(under(3, "credentials.json"));
  c.GoogleDrive.TokenFileP = Path(under(4, "token.json"));
  c.Logging.FilenameP = Path(under(5, "run.log"));
  c.Make.ExecutableP = Program(under(6, "make"));
  c.Rocket.PackageDirectoryP = Path(under(7, "rocket"));
  c.Rocket.EnginePaths[0].PathP = Path(under(8, "ue"));
  c.Rocket.NDKPaths[0].PathP = Path(under(9, "ndk"));
  c.Rsync.ExecutableP = Program(under(10, "rsync"));
  c.Rsync.DestinationDirectoryP = Path(under(11, "stage"));

  LogCapture log;
  ASSERT_OK(detail::verify(c)) << log.Text();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    expected.push_back("The variable " + Ref("KP_TEST_UNSET_" + std::to_string(i)) + " in Config." +
                       settings[i] + " is not defined: the path keeps it as written!");
  }
  EXPECT_EQ(Warnings(log), expected);
}

TEST_F(PathVariablesTest, DefinedVariablesAndPlainPathsGiveNoWarning) {
  const std::string value = "defined";
  const ScopedEnv defined("KP_TEST_SET", value);
  Configuration c = Valid();
  c.Archive.DirectoryP = Path("w/" + Ref("KP_TEST_SET") + "/archive");
  LogCapture log;
  ASSERT_OK(detail::verify(c)) << log.Text();
  EXPECT_EQ(Warnings(log), std::vector<std::string>{});
}

// A switched-off build check reads none of its paths: they are neither
// warned of nor checked, whatever they hold.
TEST_F(PathVariablesTest, TheSettingsOfASwitchedOffBuildCheckGiveNoWarning) {
  const ScopedEnv unset("KP_TEST_UNSET_ROCKET", nullptr);
  Configuration c = Valid();
  c.Rocket.RunUAT = false;
  c.Rocket.PackageDirectoryP = Path("v/" + Ref("KP_TEST_UNSET_ROCKET") + "/rocket");
  c.Rocket.EnginePaths[0].PathP = Path("v/" + Ref("KP_TEST_UNSET_ROCKET") + "/ue");
  c.Rocket.NDKPaths.clear();
  LogCapture log;
  ASSERT_OK(detail::verify(c)) << log.Text();
  EXPECT_EQ(Warnings(log), std::vector<std::string>{});
  EXPECT_FALSE(log.Contains("Config.Rocket.PackageDirectory")) << log.Text();
}

// Reported, but not refused: a failing rule later still fails as before,
// after the warnings of the settings before it.
TEST_F(PathVariablesTest, TheWarningComesBeforeTheSettingsOwnRule) {
  const ScopedEnv unset("KP_TEST_UNSET_GIT", nullptr);
  Configuration c = Valid();
  c.Git.ExecutableP = Path("v/" + Ref("KP_TEST_UNSET_GIT") + "/git");
  LogCapture log;
  const Status status = detail::verify(c);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Could not find the Git executable!");
  EXPECT_EQ(log.Lines().back(), "WARN The variable " + Ref("KP_TEST_UNSET_GIT") +
                                    " in Config.Git.Executable is not defined: the path keeps it "
                                    "as written!");
}

}  // namespace
}  // namespace kp::config
