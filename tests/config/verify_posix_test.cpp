#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/command_texts.h"
#include "config/config.h"
#include "config/loader.h"
#include "support/test_support.h"

namespace kp::config {
namespace {

using kp::test::LogCapture;
using kp::test::ScopedEnv;

constexpr const char* kPassword = "pa55-w0rd";

class VerifyTest : public kp::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* program : {"git", "make", "rsync"}) {
      kp::test::WriteScript(Path("bin/" + std::string(program)), "#!/bin/sh\n");
    }
  }

  // A record that passes every rule, with every block in its long form.
  Configuration Valid() const {
    Configuration c;
    c.Archive.CompressionLevel = 9;
    c.Archive.DirectoryP = "/w/archive";
    c.Archive.NameTemplate = "plugin-{BRANCH}-{VERSION}.zip";
    c.Deploy = {"https://{USERNAME}:{PASSWORD}@example.com/repo.git",
                "USER_VAR",
                "builder",
                "PASS_VAR",
                kPassword,
                {"master", "develop"},
                {".git", "Docs/draft"}};
    c.Git.ExecutableP = Path("bin/git");
    c.Git.CloneArguments = {"--depth 1", "--jobs 16"};
    c.Git.CloneDirectoryP = "/w/repo";
    c.GoogleDrive.LocalAuthServerPort = 11111;
    c.GoogleDrive.CredentialsFileP = "/h/credentials.json";
    c.GoogleDrive.TokenFileP = "/h/token.json";
    c.GoogleDrive.FolderNameTemplate = "Releases/{VERSION}";
    c.GoogleDrive.ApiBaseUrl = kDefaultApiBaseUrl;
    c.GoogleDrive.UnattendedAuthTimeout = kDefaultUnattendedAuthTimeout;
    c.Handbook = {true,
                  {"pack", "Handbook", "Documentation", "pack", "h.epub", "h.zip", "h.pdf"},
                  {"Docs", true, false, true}};
    c.Logging.FilenameP = "/w/run.log";
    c.Logging.MaxSize = 100;
    c.Logging.MaxAge = 7;
    c.Logging.MaxBackups = 3;
    c.Logging.LocalTime = true;
    c.Make.ExecutableP = Path("bin/make");
    c.Marketplace = {true, true};
    c.Rocket.RunUAT = true;
    c.Rocket.UPluginFile = "Plugin.uplugin";
    c.Rocket.PackageDirectoryP = "/w/rocket";
    c.Rocket.EnginePaths = {{"master", {}, "/ue/5.3"}, {"develop", {}, "/ue/5.4"}};
    c.Rocket.NDKPaths = {{"master", {}, "/ndk/r25"}};
    c.Rsync.ExecutableP = Path("bin/rsync");
    c.Rsync.StageArguments = {"--checksum", "--recursive"};
    c.Rsync.DestinationDirectoryP = "/w/stage";
    return c;
  }

  // Every line that Valid() gives, in order.
  std::vector<std::string> ValidLines() const {
    return {
        "INFO Verifying the loaded configuration...",
        "INFO  - Config.Archive.CompressionLevel: 9",
        "INFO  - Config.Archive.Directory: /w/archive",
        "INFO  - Config.Archive.NameTemplate: plugin-{BRANCH}-{VERSION}.zip",
        "INFO  - Config.Deploy.Repository: https://{USERNAME}:{PASSWORD}@example.com/repo.git",
        "INFO  - Config.Deploy.UsernameEnvVar: USER_VAR",
        "INFO  - Config.Deploy.Username: builder",
        "INFO  - Config.Deploy.PasswordEnvVar: PASS_VAR",
        "INFO  - Config.Deploy.Password: ********",
        "INFO  - Config.Deploy.Branches: [master develop]",
        "INFO  - Config.Deploy.Exclusions:",
        "INFO      .git",
        "INFO      Docs/draft",
        "INFO  - Config.Git.Executable: " + Path("bin/git"),
        "INFO  - Config.Git.CloneArguments: [--depth 1 --jobs 16]",
        "INFO  - Config.Git.CloneDirectory: /w/repo",
        "INFO  - Config.GoogleDrive.LocalAuthServerPort: 11111",
        "INFO  - Config.GoogleDrive.CredentialFile: /h/credentials.json",
        "INFO  - Config.GoogleDrive.TokenFile: /h/token.json",
        "INFO  - Config.GoogleDrive.FolderNameTemplate: Releases/{VERSION}",
        "INFO  - Config.Handbook.Distribute: true",
        "INFO  - Config.Handbook.Build.MakeTarget: pack",
        "INFO  - Config.Handbook.Build.SourceDirectory: Handbook",
        "INFO  - Config.Handbook.Build.OutputDirectory: Documentation",
        "INFO  - Config.Handbook.Build.OutputPackedDirectory: pack",
        "INFO  - Config.Handbook.Build.EpubFile: h.epub",
        "INFO  - Config.Handbook.Build.HtmlFile: h.zip",
        "INFO  - Config.Handbook.Build.PdfFile: h.pdf",
        "INFO  - Config.Handbook.Pack.Directory: Docs",
        "INFO  - Config.Handbook.Pack.Epub: true",
        "INFO  - Config.Handbook.Pack.Html: false",
        "INFO  - Config.Handbook.Pack.Pdf: true",
        "INFO File logging is enabled and all logs will be preserved!",
        "INFO  - Config.Logging.Filename: /w/run.log",
        "INFO  - Config.Logging.MaxSize: 100",
        "INFO  - Config.Logging.MaxAge: 7",
        "INFO  - Config.Logging.MaxBackups: 3",
        "INFO  - Config.Logging.LocalTime: true",
        "INFO  - Config.Logging.Compress: false",
        "INFO  - Config.Make.Executable: " + Path("bin/make"),
        "INFO  - Config.Marketplace.Check: true",
        "INFO  - Config.Marketplace.Strict: true",
        "INFO  - Config.Rocket.RunUAT: true",
        "INFO  - Config.Rocket.UPluginFile: Plugin.uplugin",
        "INFO  - Config.Rocket.PackageDirectory: /w/rocket",
        "INFO  - Config.Rocket.EnginePaths:",
        "INFO      master  =>  /ue/5.3",
        "INFO      develop  =>  /ue/5.4",
        "INFO  - Config.Rocket.NDKPaths:",
        "INFO      master  =>  /ndk/r25",
        "INFO  - Config.Rsync.Executable: " + Path("bin/rsync"),
        "INFO  - Config.Rsync.StageArguments: [--checksum --recursive]",
        "INFO  - Config.Rsync.DestinationDirectory: /w/stage",
        "INFO The configuration file has been verified successfully!",
    };
  }

  // ValidLines() up to and including `last`.
  std::vector<std::string> LinesThrough(const std::string& last) const {
    std::vector<std::string> lines = ValidLines();
    const auto it = std::find(lines.begin(), lines.end(), last);
    EXPECT_NE(it, lines.end()) << last;
    lines.erase(it == lines.end() ? it : it + 1, lines.end());
    return lines;
  }
};

TEST_F(VerifyTest, AValidRecordLogsEveryValueInOrder) {
  LogCapture log;
  EXPECT_OK(detail::verify(Valid()));
  EXPECT_EQ(log.Lines(), ValidLines());
}

// Each rule that fails stops verification with its message: the lines of
// the rules before it are all there, nothing of the rules after it.
TEST_F(VerifyTest, EachRuleFailsWithItsMessageAfterItsPredecessorsLines) {
  const struct {
    const char* message;
    std::function<void(Configuration&)> spoil;
    const char* lastLine;
  } rules[] = {
      {"Invalid archive compression level -3!",
       [](Configuration& c) { c.Archive.CompressionLevel = -3; },
       "INFO Verifying the loaded configuration..."},
      {"Invalid archive compression level 10!",
       [](Configuration& c) { c.Archive.CompressionLevel = 10; },
       "INFO Verifying the loaded configuration..."},
      {"No archive directory has been specified!",
       [](Configuration& c) { c.Archive.DirectoryP.clear(); },
       "INFO  - Config.Archive.CompressionLevel: 9"},
      {"No archive name template has been specified!",
       [](Configuration& c) { c.Archive.NameTemplate.clear(); },
       "INFO  - Config.Archive.Directory: /w/archive"},
      {"The archive name template '{BRANCH}/{VERSION}.zip' must make a single file name, "
       "without '..' or path separators!",
       [](Configuration& c) { c.Archive.NameTemplate = "{BRANCH}/{VERSION}.zip"; },
       "INFO  - Config.Archive.Directory: /w/archive"},
      {"The archive name template '.kelto-packager-work' must not make '.kelto-packager-work', "
       "the name of the file that marks a work directory!",
       [](Configuration& c) { c.Archive.NameTemplate = ".kelto-packager-work"; },
       "INFO  - Config.Archive.Directory: /w/archive"},
      {"No repository has been specified for deployment!",
       [](Configuration& c) { c.Deploy.Repository.clear(); },
       "INFO  - Config.Archive.NameTemplate: plugin-{BRANCH}-{VERSION}.zip"},
      {"No deploy repository username environment variable name has been specified!",
       [](Configuration& c) { c.Deploy.UsernameEnvVar.clear(); },
       "INFO  - Config.Deploy.Repository: https://{USERNAME}:{PASSWORD}@example.com/repo.git"},
      {"No deploy repository username has been specified!",
       [](Configuration& c) { c.Deploy.Username.clear(); },
       "INFO  - Config.Deploy.UsernameEnvVar: USER_VAR"},
      {"No deploy repository password environment variable name has been specified!",
       [](Configuration& c) { c.Deploy.PasswordEnvVar.clear(); },
       "INFO  - Config.Deploy.Username: builder"},
      {"No deploy repository password has been specified!",
       [](Configuration& c) { c.Deploy.Password.clear(); },
       "INFO  - Config.Deploy.PasswordEnvVar: PASS_VAR"},
      {"No branches has been specified for deployment!",
       [](Configuration& c) { c.Deploy.Branches.clear(); },
       "INFO  - Config.Deploy.Password: ********"},
      {"Could not find the Git executable!",
       [this](Configuration& c) { c.Git.ExecutableP = Path("bin/missing"); },
       "INFO      Docs/draft"},
      {"No Git clone directory has been specified!",
       [](Configuration& c) { c.Git.CloneDirectoryP.clear(); },
       "INFO  - Config.Git.CloneArguments: [--depth 1 --jobs 16]"},
      {"No Google Drive credentials file has been specified!",
       [](Configuration& c) { c.GoogleDrive.CredentialsFileP.clear(); },
       "INFO  - Config.GoogleDrive.LocalAuthServerPort: 11111"},
      {"No Google Drive token file has been specified!",
       [](Configuration& c) { c.GoogleDrive.TokenFileP.clear(); },
       "INFO  - Config.GoogleDrive.CredentialFile: /h/credentials.json"},
      {"No Google Drive folder has been specified!",
       [](Configuration& c) { c.GoogleDrive.FolderNameTemplate.clear(); },
       "INFO  - Config.GoogleDrive.TokenFile: /h/token.json"},
      {"Invalid unattended Google Drive authorization timeout 0!",
       [](Configuration& c) { c.GoogleDrive.UnattendedAuthTimeout = 0; },
       "INFO  - Config.GoogleDrive.FolderNameTemplate: Releases/{VERSION}"},
      {"No build make target has been specified!",
       [](Configuration& c) { c.Handbook.Build.MakeTarget.clear(); },
       "INFO  - Config.Handbook.Distribute: true"},
      {"No make handbook build source directory has been specified!",
       [](Configuration& c) { c.Handbook.Build.SourceDirectory.clear(); },
       "INFO  - Config.Handbook.Build.MakeTarget: pack"},
      {"No make handbook build output directory has been specified!",
       [](Configuration& c) { c.Handbook.Build.OutputDirectory.clear(); },
       "INFO  - Config.Handbook.Build.SourceDirectory: Handbook"},
      {"No make handbook build output packed directory has been specified!",
       [](Configuration& c) { c.Handbook.Build.OutputPackedDirectory.clear(); },
       "INFO  - Config.Handbook.Build.OutputDirectory: Documentation"},
      {"No make handbook build EPUB file has been specified!",
       [](Configuration& c) { c.Handbook.Build.EpubFile.clear(); },
       "INFO  - Config.Handbook.Build.OutputPackedDirectory: pack"},
      {"No make handbook build HTML file has been specified!",
       [](Configuration& c) { c.Handbook.Build.HtmlFile.clear(); },
       "INFO  - Config.Handbook.Build.EpubFile: h.epub"},
      {"No make handbook build PDF file has been specified!",
       [](Configuration& c) { c.Handbook.Build.PdfFile.clear(); },
       "INFO  - Config.Handbook.Build.HtmlFile: h.zip"},
      {"The make handbook build source directory 'Handbook/../..' must be a relative path inside "
       "the clone, without '..'!",
       [](Configuration& c) { c.Handbook.Build.SourceDirectory = "Handbook/../.."; },
       "INFO  - Config.Handbook.Build.MakeTarget: pack"},
      {"The make handbook build HTML file '..' must be a single file name, without '..' or path "
       "separators!",
       [](Configuration& c) { c.Handbook.Build.HtmlFile = ".."; },
       "INFO  - Config.Handbook.Build.EpubFile: h.epub"},
      {"The make handbook pack directory 'C:\\Docs' must be a relative path inside the stage, "
       "without '..'!",
       [](Configuration& c) { c.Handbook.Pack.Directory = "C:\\Docs"; },
       "INFO  - Config.Handbook.Build.PdfFile: h.pdf"},
      {"No make handbook pack directory has been specified!",
       [](Configuration& c) { c.Handbook.Pack.Directory.clear(); },
       "INFO  - Config.Handbook.Build.PdfFile: h.pdf"},
      {"Could not find the make executable!", [](Configuration& c) { c.Make.ExecutableP.clear(); },
       "INFO  - Config.Logging.Compress: false"},
      {"No .uplugin file for running UAT has been specified!",
       [](Configuration& c) { c.Rocket.UPluginFile.clear(); },
       "INFO  - Config.Rocket.RunUAT: true"},
      {"The .uplugin file '/w/Plugin.uplugin' must be a relative path inside the stage, without "
       "'..'!",
       [](Configuration& c) { c.Rocket.UPluginFile = "/w/Plugin.uplugin"; },
       "INFO  - Config.Rocket.RunUAT: true"},
      {"No Rocket package directory for running UAT has been specified!",
       [](Configuration& c) { c.Rocket.PackageDirectoryP.clear(); },
       "INFO  - Config.Rocket.UPluginFile: Plugin.uplugin"},
      {"No Rocket engine paths for running UAT has been specified!",
       [](Configuration& c) { c.Rocket.EnginePaths.clear(); },
       "INFO  - Config.Rocket.PackageDirectory: /w/rocket"},
      {"No Rocket NDK paths for running UAT has been specified!",
       [](Configuration& c) { c.Rocket.NDKPaths.clear(); }, "INFO      develop  =>  /ue/5.4"},
      {"Could not find the rsync executable!",
       [this](Configuration& c) { c.Rsync.ExecutableP = Path("bin"); },
       "INFO      master  =>  /ndk/r25"},
      {"The Git clone directory '/w/repo' and the Rsync destination directory '/w/repo/stage' "
       "must lie apart!",
       [](Configuration& c) { c.Rsync.DestinationDirectoryP = "/w/repo/stage"; },
       "INFO  - Config.Rsync.StageArguments: [--checksum --recursive]"},
      {"No Rsync destination directory has been specified!",
       [](Configuration& c) { c.Rsync.DestinationDirectoryP.clear(); },
       "INFO  - Config.Rsync.StageArguments: [--checksum --recursive]"},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.message);
    Configuration config = Valid();
    rule.spoil(config);
    LogCapture log;
    const Status status = detail::verify(config);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), rule.message);
    EXPECT_EQ(log.Lines(), LinesThrough(rule.lastLine));
    EXPECT_FALSE(log.Contains(kPassword));
  }
}

// A text that git or make would read as an option runs whatever it names;
// a password outside the user information of an http(s) address would
// reach git's command line. Each is refused where its setting is checked.
TEST_F(VerifyTest, TextsThatWouldActAsOptionsOrShowThePasswordAreRefused) {
  const std::string placement =
      "The {PASSWORD} placeholder may only stand in the user information of an http or https "
      "repository address, as in 'https://{USERNAME}:{PASSWORD}@git.example.com/plugin.git'!";
  const struct {
    const char* name;
    std::function<void(Configuration&)> spoil;
    std::string message;  // empty: it passes
    const char* lastLine;
  } cases[] = {
      {"a repository that is an option",
       [](Configuration& c) { c.Deploy.Repository = "--upload-pack=touch /tmp/x"; },
       "Invalid repository '--upload-pack=touch /tmp/x': it starts with '-'!",
       "INFO  - Config.Archive.NameTemplate: plugin-{BRANCH}-{VERSION}.zip"},
      {"the password in the path",
       [](Configuration& c) {
         c.Deploy.Repository = "https://{USERNAME}@example.com/{PASSWORD}/repo.git";
       },
       placement, "INFO  - Config.Deploy.Password: ********"},
      {"the password in the query",
       [](Configuration& c) { c.Deploy.Repository = "https://example.com/repo.git?t={PASSWORD}"; },
       placement, "INFO  - Config.Deploy.Password: ********"},
      {"the password in a local path",
       [](Configuration& c) { c.Deploy.Repository = "/srv/git/{PASSWORD}/repo.git"; }, placement,
       "INFO  - Config.Deploy.Password: ********"},
      {"the password in an ssh address",
       [](Configuration& c) { c.Deploy.Repository = "ssh://git:{PASSWORD}@example.com/repo.git"; },
       placement, "INFO  - Config.Deploy.Password: ********"},
      {"a user name holding the placeholder, put into the path",
       [](Configuration& c) {
         c.Deploy.Repository = "https://example.com/{USERNAME}/repo.git";
         c.Deploy.Username = "{PASSWORD}";
       },
       placement, "INFO  - Config.Deploy.Password: ********"},
      {"a branch that is an option",
       [](Configuration& c) {
         c.Deploy.Branches = {"master", "--upload-pack=touch /tmp/x"};
       },
       "Invalid branch name '--upload-pack=touch /tmp/x': it starts with '-'!",
       "INFO  - Config.Deploy.Password: ********"},
      {"a branch that climbs out of the work directories",
       [](Configuration& c) { c.Deploy.Branches = {"../../home/user"}; },
       "Invalid branch name '../../home/user': it holds '..'!",
       "INFO  - Config.Deploy.Password: ********"},
      {"a make target that is an option",
       [](Configuration& c) { c.Handbook.Build.MakeTarget = "--eval=$(shell touch /tmp/y)"; },
       "Invalid make target '--eval=$(shell touch /tmp/y)': it starts with '-'!",
       "INFO  - Config.Handbook.Distribute: true"},
      {"a make target that sets a variable",
       [](Configuration& c) { c.Handbook.Build.MakeTarget = "SHELL=/tmp/evil"; },
       "Invalid make target 'SHELL=/tmp/evil': it holds '=', which makes it a variable "
       "assignment!",
       "INFO  - Config.Handbook.Distribute: true"},
      {"the password as the user information's user",
       [](Configuration& c) { c.Deploy.Repository = "https://{PASSWORD}@example.com/repo.git"; },
       "", ""},
      {"a scheme in capitals and a user name holding '@'",
       [](Configuration& c) {
         c.Deploy.Repository = "HTTPS://{USERNAME}:{PASSWORD}@example.com/repo.git";
         c.Deploy.Username = "bot@example.com";
       },
       "", ""},
      {"no password in the address at all",
       [](Configuration& c) { c.Deploy.Repository = "git@example.com:team/repo.git"; }, "", ""},
      {"a branch in a folder",
       [](Configuration& c) {
         c.Deploy.Branches = {"release/5.3", "feature/a-b_c"};
       },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = Valid();
    c.spoil(config);
    LogCapture log;
    const Status status = detail::verify(config);
    if (c.message.empty()) {
      EXPECT_OK(status);
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_EQ(log.Lines().back(), c.lastLine);
  }
}

// git's rules for branch names, which also keep a branch from reading as an
// option or from leading out of the work directories.
TEST(BranchNameTest, GitsRulesForBranchNames) {
  const struct {
    const char* branch;
    const char* fault;  // nullptr: a valid name
  } cases[] = {
      {"master", nullptr},
      {"release/5.3", nullptr},
      {"ue5.4-hotfix_2", nullptr},
      {"", "it is empty"},
      {"-b", "it starts with '-'"},
      {"@", "it is '@'"},
      {"a b", "it holds a blank or a control character"},
      {"a\tb", "it holds a blank or a control character"},
      {"a\\b", "it holds one of ~ ^ : ? * [ \\"},
      {"main~1", "it holds one of ~ ^ : ? * [ \\"},
      {"a:b", "it holds one of ~ ^ : ? * [ \\"},
      {"rel*", "it holds one of ~ ^ : ? * [ \\"},
      {"..", "it holds '..'"},
      {"a/../b", "it holds '..'"},
      {"a@{1}", "it holds '@{'"},
      {"/main", "it starts or ends with '/', or holds '//'"},
      {"main/", "it starts or ends with '/', or holds '//'"},
      {"a//b", "it starts or ends with '/', or holds '//'"},
      {"v1.", "it ends with '.'"},
      {".hidden", "a part of it starts with '.' or ends with '.lock'"},
      {"release/.x", "a part of it starts with '.' or ends with '.lock'"},
      {"main.lock", "a part of it starts with '.' or ends with '.lock'"},
      {"a.lock/b", "a part of it starts with '.' or ends with '.lock'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    const std::optional<std::string> fault = detail::branchNameFault(c.branch);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt);
    } else {
      EXPECT_EQ(fault, std::optional<std::string>(c.fault));
    }
  }
}

TEST_F(VerifyTest, CompressionLevelsFromMinusTwoToNinePass) {
  for (const std::int64_t level : {-2, -1, 0, 9}) {
    SCOPED_TRACE(level);
    Configuration config = Valid();
    config.Archive.CompressionLevel = level;
    LogCapture log;
    EXPECT_OK(detail::verify(config));
    EXPECT_EQ(log.Lines()[1], "INFO  - Config.Archive.CompressionLevel: " + std::to_string(level));
  }
}

TEST_F(VerifyTest, WithoutALogFileTwoWarningsTakeTheLoggingBlocksPlace) {
  Configuration config = Valid();
  config.Logging.FilenameP.clear();
  LogCapture log;
  EXPECT_OK(detail::verify(config));
  std::vector<std::string> expected = ValidLines();
  const auto first = std::find(expected.begin(), expected.end(),
                               "INFO File logging is enabled and all logs will be preserved!");
  ASSERT_NE(first, expected.end());
  expected.erase(first, first + 7);
  expected.insert(first, {"WARN No log file has been specified in the configuration file!",
                          "WARN No logs will be preserved!"});
  EXPECT_EQ(log.Lines(), expected);
}

TEST_F(VerifyTest, WithoutTheBuildCheckOnlyItsUPluginFileIsTestedAndNoneIsShown) {
  Configuration config = Valid();
  config.Rocket = {false, "", {}, "", {}, {}};
  LogCapture log;
  EXPECT_OK(detail::verify(config));
  std::vector<std::string> expected = ValidLines();
  const auto first =
      std::find(expected.begin(), expected.end(), "INFO  - Config.Rocket.RunUAT: true");
  ASSERT_NE(first, expected.end());
  expected.erase(first, first + 8);
  expected.insert(first, "INFO  - Config.Rocket.RunUAT: false");
  EXPECT_EQ(log.Lines(), expected);

  // The marketplace check reads the descriptor all the same: it must stay
  // inside the stage.
  config.Rocket.UPluginFile = "../../x";
  LogCapture refused;
  const Status status = detail::verify(config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "The .uplugin file '../../x' must be a relative path inside the stage, without '..'!");
  EXPECT_EQ(refused.Lines().back(), "INFO  - Config.Rocket.RunUAT: false");
}

TEST_F(VerifyTest, WithoutTheMarketplaceCheckItsStrictModeIsNotShown) {
  Configuration config = Valid();
  config.Marketplace = {false, true};
  LogCapture log;
  EXPECT_OK(detail::verify(config));
  std::vector<std::string> expected = ValidLines();
  const auto first =
      std::find(expected.begin(), expected.end(), "INFO  - Config.Marketplace.Check: true");
  ASSERT_NE(first, expected.end());
  expected.erase(first, first + 2);
  expected.insert(first, "INFO  - Config.Marketplace.Check: false");
  EXPECT_EQ(log.Lines(), expected);
}

TEST_F(VerifyTest, HandbookSettingsAreCheckedEvenWhenItIsNotDistributed) {
  Configuration config = Valid();
  config.Handbook.Distribute = false;
  config.Handbook.Build.MakeTarget.clear();
  LogCapture log;
  const Status status = detail::verify(config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "No build make target has been specified!");
  EXPECT_EQ(log.Lines().back(), "INFO  - Config.Handbook.Distribute: false");
}

TEST_F(VerifyTest, GoogleDriveSettingsOtherThanTheDefaultsAreShownAfterTheFolderName) {
  Configuration config = Valid();
  config.GoogleDrive.ApiBaseUrl = "http://127.0.0.1:8080";
  config.GoogleDrive.UnattendedAuthTimeout = 20;
  LogCapture log;
  EXPECT_OK(detail::verify(config));
  std::vector<std::string> expected = ValidLines();
  const auto after = std::find(expected.begin(), expected.end(),
                               "INFO  - Config.GoogleDrive.FolderNameTemplate: Releases/{VERSION}");
  ASSERT_NE(after, expected.end());
  expected.insert(after + 1, {"INFO  - Config.GoogleDrive.ApiBaseUrl: http://127.0.0.1:8080",
                              "INFO  - Config.GoogleDrive.UnattendedAuthTimeout: 20"});
  EXPECT_EQ(log.Lines(), expected);
}

// Programs are looked up as the platform does: a path names the file, a
// bare name is searched along PATH, never in the working directory.
TEST_F(VerifyTest, ProgramsAreFoundByPathOrAlongPath) {
  kp::test::WriteFile(Path("bin/plain"), "not executable");
  kp::test::WriteScript(Path("here/tool"), "#!/bin/sh\n");
  const struct {
    const char* name;
    std::string executable;
    std::string path;
    bool found;
  } cases[] = {
      {"an absolute path", Path("bin/git"), "/nowhere", true},
      {"a relative path", "../bin/git", "/nowhere", true},
      {"a bare name along PATH", "git", "/nowhere:" + Path("bin"), true},
      {"a bare name missing from PATH", "git", "/nowhere", false},
      {"a bare name only in the working directory, through an empty entry", "tool", ":/nowhere",
       false},
      {"a bare name only in the working directory, through '.'", "tool", ".", false},
      {"a bare name below a relative entry", "tool", "here", false},
      {"a file without execute permission", Path("bin/plain"), "/nowhere", false},
      {"a directory", Path("bin"), "/nowhere", false},
      {"an empty text", "", Path("bin"), false},
  };
  ASSERT_EQ(::chdir(Path("here").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& executable = c.executable;
    ScopedEnv path("PATH", c.path);
    Configuration config = Valid();
    config.Git.ExecutableP = executable;
    LogCapture log;
    const Status status = detail::verify(config);
    if (c.found) {
      EXPECT_TRUE(status.ok());
      EXPECT_TRUE(log.Contains(" - Config.Git.Executable: " + executable + "\n"));
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), "Could not find the Git executable!");
    }
  }
}

}  // namespace
}  // namespace kp::config
