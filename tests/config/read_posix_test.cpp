#include <gtest/gtest.h>

#include <functional>

#include "config/node.h"
#include "config_fixture.h"
#include "platform/paths.h"

namespace kp::config {
namespace {

using kp::test::LogCapture;
using kp::test::ScopedEnv;

class ReadTest : public testing::ConfigTest {};

// The same settings written in each format decode to the same record.
TEST_F(ReadTest, EveryFormatDecodesNestedSectionsListsAndRecords) {
  const struct {
    const char* extension;
    std::string content;
  } files[] = {
      {"json", R"({
        "Archive": {"CompressionLevel": 4, "Directory": {"Linux": "/srv/archive"}},
        "Deploy": {"Branches": ["main", "release"], "Exclusions": []},
        "Handbook": {"Distribute": false, "Pack": {"Html": false}},
        "Rocket": {"EnginePaths": [
          {"Branch": "main", "Path": {"Linux": "/opt/ue", "Windows": "C:\\UE"}},
          {"Branch": "release"}]}
      })"},
      {"toml", R"(
        [Archive]
        CompressionLevel = 4
        Directory.Linux = "/srv/archive"
        [Deploy]
        Branches = ["main", "release"]
        Exclusions = []
        [Handbook]
        Distribute = false
        Pack = { Html = false }
        [[Rocket.EnginePaths]]
        Branch = "main"
        Path = { Linux = "/opt/ue", Windows = 'C:\UE' }
        [[Rocket.EnginePaths]]
        Branch = "release"
      )"},
      {"yaml", R"(
Archive:
  CompressionLevel: 4
  Directory:
    Linux: /srv/archive
Deploy:
  Branches: [main, release]
  Exclusions: []
Handbook:
  Distribute: false
  Pack: {Html: false}
Rocket:
  EnginePaths:
    - Branch: main
      Path: {Linux: /opt/ue, Windows: 'C:\UE'}
    - Branch: release
)"},
      {"yml",
       "archive: {compressionlevel: 4, directory: {linux: /srv/archive}}\n"
       "deploy: {branches: [main, release], exclusions: []}\n"
       "handbook: {distribute: false, pack: {html: false}}\n"
       "rocket: {enginepaths: [{branch: main, path: {linux: /opt/ue, windows: 'C:\\UE'}},"
       " {branch: release}]}\n"},
  };
  int n = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.extension);
    LogCapture log;
    Result<Configuration> config = ReadText(file.extension, file.content);
    const std::string path =
        Path("file-" + std::to_string(++n) + "/kelto-packager." + file.extension);
    ASSERT_TRUE(config) << log.Text();
    EXPECT_EQ(config->Archive.CompressionLevel, 4);
    EXPECT_EQ(config->Archive.Directory.Linux, "/srv/archive");
    EXPECT_EQ(config->Archive.Directory.Windows, "%TEMP%\\kelto-packager\\archive");
    EXPECT_EQ(config->Deploy.Branches, (std::vector<std::string>{"main", "release"}));
    EXPECT_TRUE(config->Deploy.Exclusions.empty());
    EXPECT_FALSE(config->Handbook.Distribute);
    EXPECT_FALSE(config->Handbook.Pack.Html);
    EXPECT_TRUE(config->Handbook.Pack.Pdf);
    ASSERT_EQ(config->Rocket.EnginePaths.size(), 2u);
    EXPECT_EQ(config->Rocket.EnginePaths[0], (BranchPath{"main", {"/opt/ue", "C:\\UE"}, ""}));
    EXPECT_EQ(config->Rocket.EnginePaths[1], (BranchPath{"release", {}, ""}));
    EXPECT_TRUE(config->Rocket.NDKPaths.empty());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "INFO Setting the default application configuration...",
                               "INFO Looking for the configuration file...",
                               "INFO Reading the configuration file...",
                               "INFO  - File: " + path,
                               "INFO Unmarshaling the read configuration...",
                           }));
  }
}

TEST_F(ReadTest, DotenvLinesHoldWholeDottedKeys) {
  Result<Configuration> config = ReadText("env", R"(# a comment
export Archive.CompressionLevel = 3

DEPLOY.BRANCHES=main,release
Deploy.Repository="https://example.com/a b.git"   # trailing comment
Archive.Directory.Windows='D:\arch ive' # quoted as written
Archive.NameTemplate=a#b # only a blank before "#" starts a comment
Git.CloneDirectory.Windows="C:\\work\\\"repo\"\tx"
GoogleDrive.FolderNameTemplate=  spaced out  
Rocket.UPluginFile=Plug.uplugin)"
                                                 "\r\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Archive.CompressionLevel, 3);
  EXPECT_EQ(config->Deploy.Branches, (std::vector<std::string>{"main", "release"}));
  EXPECT_EQ(config->Deploy.Repository, "https://example.com/a b.git");
  EXPECT_EQ(config->Archive.Directory.Windows, "D:\\arch ive");
  EXPECT_EQ(config->Archive.NameTemplate, "a#b");
  EXPECT_EQ(config->Git.CloneDirectory.Windows, "C:\\work\\\"repo\"\\tx");
  EXPECT_EQ(config->GoogleDrive.FolderNameTemplate, "spaced out");
  EXPECT_EQ(config->Rocket.UPluginFile, "Plug.uplugin");
}

TEST_F(ReadTest, KeysMatchRegardlessOfLetterCase) {
  const struct {
    const char* extension;
    const char* content;
  } files[] = {
      {"yaml", "ARCHIVE:\n  COMPRESSIONLEVEL: 1\n"},
      {"yaml", "archive:\n  compressionlevel: 1\n"},
      {"yaml", "aRcHiVe:\n  CompressionLEVEL: 1\n"},
      {"json", R"({"ARCHIVE": {"compressionlevel": 1}})"},
      {"toml", "[archive]\nCOMPRESSIONLEVEL = 1\n"},
      {"env", "archive.COMPRESSIONlevel=1\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.content);
    Result<Configuration> config = ReadText(file.extension, file.content);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Archive.CompressionLevel, 1);
  }
}

// Editors on Windows often open a UTF-8 file with a byte order mark; the
// first key is read all the same.
TEST_F(ReadTest, AByteOrderMarkBeforeTheFirstKeyIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* extension;
    std::string content;
  } files[] = {
      {"json", bom + R"({"Deploy": {"Branches": ["main"]}})"},
      {"toml", bom + "[Deploy]\nBranches = [\"main\"]\n"},
      {"yaml", bom + "Deploy:\n  Branches: [main]\n"},
      {"env", bom + "Deploy.Branches=main\r\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.extension);
    Result<Configuration> config = ReadText(file.extension, file.content);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Deploy.Branches, std::vector<std::string>{"main"});
  }
}

// YAML's merge key "<<" fills a mapping with the keys of an anchored one
// (or of a list of them, the first giving a key winning) that it does not
// give itself; a quoted "<<" is an ordinary key.
TEST_F(ReadTest, YamlMergeKeysFillInWhatAMappingDoesNotGive) {
  LogCapture log;
  Result<Configuration> config = ReadText("yaml", R"(
engine: &engine
  Linux: /opt/ue
  Windows: 'C:\UE'
ndk: &ndk {linux: /opt/ndk}
Rocket:
  EnginePaths:
    - Branch: main
      Path: {<<: *engine}
    - Branch: release
      Path:
        LINUX: /opt/ue-release
        <<: *engine
  NDKPaths:
    - Branch: main
      Path: {<<: [*ndk, *engine]}
Archive:
  "<<": {CompressionLevel: 1}
)");
  ASSERT_TRUE(config) << log.Text();
  EXPECT_EQ(config->Rocket.EnginePaths,
            (std::vector<BranchPath>{{"main", {"/opt/ue", "C:\\UE"}, ""},
                                     {"release", {"/opt/ue-release", "C:\\UE"}, ""}}));
  EXPECT_EQ(config->Rocket.NDKPaths,
            (std::vector<BranchPath>{{"main", {"/opt/ndk", "C:\\UE"}, ""}}));
  EXPECT_EQ(config->Archive.CompressionLevel, 9);

  log.Clear();
  Result<Configuration> failed = ReadText("yaml", "Archive:\n  <<: /srv\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to read the configuration file!");
  EXPECT_EQ(testing::Errors(log),
            std::vector<std::string>{"While parsing config: " + Path("file-2/kelto-packager.yaml") +
                                     ": the merge key of 'Archive' takes a "
                                     "mapping or a list of mappings (line 2)"});
}

TEST_F(ReadTest, ValuesConvertLoosely) {
  const struct {
    const char* extension;
    const char* content;
    std::function<void(const Configuration&)> check;
  } cases[] = {
      // Integers from texts, with prefixes; an empty text is 0.
      {"yaml", "Archive: {CompressionLevel: '0x7'}",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, 7); }},
      {"json", R"({"Archive": {"CompressionLevel": "-0b101"}})",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, -5); }},
      {"env", "Archive.CompressionLevel=0o17",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, 15); }},
      {"env", "Archive.CompressionLevel=017",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, 15); }},
      {"env", "Archive.CompressionLevel=",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, 0); }},
      {"yaml", "Archive: {CompressionLevel: 0x1F}",
       [](const Configuration& c) { EXPECT_EQ(c.Archive.CompressionLevel, 31); }},
      // Whole numbers written as floats; truth values as integers.
      {"json", R"({"Logging": {"MaxSize": 5.0, "MaxAge": 1e2, "MaxBackups": true}})",
       [](const Configuration& c) {
         EXPECT_EQ(c.Logging.MaxSize, 5);
         EXPECT_EQ(c.Logging.MaxAge, 100);
         EXPECT_EQ(c.Logging.MaxBackups, 1);
       }},
      {"toml", "[Logging]\nMaxSize = 7.0\n",
       [](const Configuration& c) { EXPECT_EQ(c.Logging.MaxSize, 7); }},
      {"json", R"({"GoogleDrive": {"LocalAuthServerPort": -9223372036854775808}})",
       [](const Configuration& c) {
         EXPECT_EQ(c.GoogleDrive.LocalAuthServerPort, std::numeric_limits<std::int64_t>::min());
       }},
      // Truth values from texts and numbers; an empty text is false.
      {"env",
       "Handbook.Distribute=false\nHandbook.Pack.Epub=F\nHandbook.Pack.Html=0\n"
       "Logging.Compress=TRUE\nLogging.LocalTime=t\nHandbook.Pack.Pdf=",
       [](const Configuration& c) {
         EXPECT_FALSE(c.Handbook.Distribute);
         EXPECT_FALSE(c.Handbook.Pack.Epub);
         EXPECT_FALSE(c.Handbook.Pack.Html);
         EXPECT_FALSE(c.Handbook.Pack.Pdf);
         EXPECT_TRUE(c.Logging.Compress);
         EXPECT_TRUE(c.Logging.LocalTime);
       }},
      {"json", R"({"Handbook": {"Distribute": 0, "Pack": {"Epub": 2.5}}})",
       [](const Configuration& c) {
         EXPECT_FALSE(c.Handbook.Distribute);
         EXPECT_TRUE(c.Handbook.Pack.Epub);
       }},
      // Texts from numbers and truth values, as written.
      {"yaml", "Archive: {NameTemplate: 0x1F}\nDeploy: {Repository: 1.50, UsernameEnvVar: True}",
       [](const Configuration& c) {
         EXPECT_EQ(c.Archive.NameTemplate, "0x1F");
         EXPECT_EQ(c.Deploy.Repository, "1.50");
         EXPECT_EQ(c.Deploy.UsernameEnvVar, "True");
       }},
      {"json", R"({"Archive": {"NameTemplate": 12, "Directory": {"Linux": 1.50}},
                   "Deploy": {"Repository": false}})",
       [](const Configuration& c) {
         EXPECT_EQ(c.Archive.NameTemplate, "12");
         EXPECT_EQ(c.Archive.Directory.Linux, "1.50");
         EXPECT_EQ(c.Deploy.Repository, "false");
       }},
      {"toml", "[Archive]\nNameTemplate = 1.5\n[Deploy]\nRepository = 1979-05-27\n",
       [](const Configuration& c) {
         EXPECT_EQ(c.Archive.NameTemplate, "1.5");
         EXPECT_EQ(c.Deploy.Repository, "1979-05-27");
       }},
      // A number where a list is expected is one entry.
      {"json", R"({"Deploy": {"Branches": 5, "Exclusions": [1, true, "x"]}})",
       [](const Configuration& c) {
         EXPECT_EQ(c.Deploy.Branches, (std::vector<std::string>{"5"}));
         EXPECT_EQ(c.Deploy.Exclusions, (std::vector<std::string>{"1", "true", "x"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    LogCapture log;
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_TRUE(config) << log.Text();
    c.check(*config);
  }
}

// Blanks around each entry go: no branch, path or option starts or ends
// with one, and " b" would name a branch that cannot exist.
TEST_F(ReadTest, ATextWhereAListIsExpectedIsSplitAtEveryCommaAndTrimmed) {
  const struct {
    const char* extension;
    const char* content;
    std::vector<std::string> branches;
  } cases[] = {
      {"yaml", "Deploy:\n  Branches: master,develop\n", {"master", "develop"}},
      {"yaml", "Deploy:\n  Branches: 'master, develop,'\n", {"master", "develop", ""}},
      {"yaml", "Deploy:\n  Branches: \"a, b\"\n", {"a", "b"}},
      {"json", R"({"Deploy": {"Branches": " ue5.3 ,\tue5.4\t"}})", {"ue5.3", "ue5.4"}},
      {"json", R"({"Deploy": {"Branches": "release/5.3 , hot fix"}})", {"release/5.3", "hot fix"}},
      {"env", "Deploy.Branches=master,  develop", {"master", "develop"}},
      {"json", R"({"Deploy": {"Branches": "release"}})", {"release"}},
      {"json", R"({"Deploy": {"Branches": ""}})", {}},
      {"toml", "[Deploy]\nBranches = 'a,,b'\n", {"a", "", "b"}},
      {"env", "Deploy.Branches=master,develop", {"master", "develop"}},
      {"env", "Deploy.Branches=", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Deploy.Branches, c.branches);
  }
}

// Values that cannot be converted end in the unmarshal failure, with the
// key and the reason in the ERROR line before it.
TEST_F(ReadTest, AValueThatCannotBeConvertedFailsToUnmarshal) {
  const struct {
    const char* extension;
    const char* content;
    const char* reason;
  } cases[] = {
      {"yaml", "Git:\n  Executable: /usr/bin/git\n",
       "cannot decode 'Git.Executable': expected a table of keys, got a text"},
      {"json", R"({"Git": {"Executable": "git"}})",
       "cannot decode 'Git.Executable': expected a table of keys, got a text"},
      {"toml", "[Git]\nExecutable = 'git'\n",
       "cannot decode 'Git.Executable': expected a table of keys, got a text"},
      {"env", "Git.Executable=git",
       "cannot decode 'Git.Executable': expected a table of keys, got a text"},
      {"yaml", "Archive: 9\n", "cannot decode 'Archive': expected a table of keys, got a number"},
      {"yaml", "Archive:\n  CompressionLevel: high\n",
       "cannot decode 'Archive.CompressionLevel': cannot read \"high\" as an integer"},
      {"json", R"({"Archive": {"CompressionLevel": 4.5}})",
       "cannot decode 'Archive.CompressionLevel': cannot read 4.5 as an integer"},
      {"json", R"({"Archive": {"CompressionLevel": 9223372036854775808}})",
       "cannot decode 'Archive.CompressionLevel': cannot read 9223372036854775808 as an integer"},
      {"env", "Archive.CompressionLevel=08",
       "cannot decode 'Archive.CompressionLevel': cannot read \"08\" as an integer"},
      {"env", "Handbook.Distribute=yes",
       "cannot decode 'Handbook.Distribute': cannot read \"yes\" as a truth value"},
      {"json", R"({"Deploy": {"Repository": ["a"]}})",
       "cannot decode 'Deploy.Repository': expected a text, got a list"},
      {"json", R"({"Deploy": {"Branches": {"a": 1}}})",
       "cannot decode 'Deploy.Branches': expected a list of texts, got a table"},
      {"json", R"({"Deploy": {"Branches": ["a", ["b"]]}})",
       "cannot decode 'Deploy.Branches': entry 1: expected a text, got a list"},
      {"yaml", "Rocket:\n  EnginePaths: /opt/ue\n",
       "cannot decode 'Rocket.EnginePaths': expected a list of tables, got a text"},
      {"yaml", "Rocket:\n  NDKPaths:\n    - /opt/ndk\n",
       "cannot decode 'Rocket.NDKPaths[0]': expected a table of keys, got a text"},
      {"yaml", "Rocket:\n  NDKPaths:\n    - Branch: main\n      Path: /opt/ndk\n",
       "cannot decode 'Rocket.NDKPaths[0].Path': expected a table of keys, got a text"},
      {"json", R"({"Rocket": {"EnginePaths": [{"Branch": ["main"]}]}})",
       "cannot decode 'Rocket.EnginePaths[0].Branch': expected a text, got a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    LogCapture log;
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Failed to unmarshal the configuration file!");
    EXPECT_EQ(testing::Errors(log), (std::vector<std::string>{c.reason}));
    EXPECT_EQ(log.Lines().back(), "ERROR " + std::string(c.reason));
  }
}

TEST_F(ReadTest, AFileGivingOnlyBranchesYieldsEveryOtherDefault) {
  const std::string bin = Path("bin");
  test::WriteScript(bin + "/git", "#!/bin/sh\n");
  test::WriteScript(bin + "/make", "#!/bin/sh\n");
  test::WriteScript(bin + "/rsync", "#!/bin/sh\n");
  test::WriteFile(Path("win/b/git.exe"), "");
  test::WriteFile(Path("win/c/make.exe"), "");
  const std::string path = bin;
  ScopedEnv pathEnv("PATH", path);
  Result<Configuration> config = ReadText("yaml", "Deploy:\n  Branches: [release, master]\n");
  ASSERT_TRUE(config);

  Configuration expected;
  expected.Archive = {9,
                      {"/tmp/kelto-packager/archive", "%TEMP%\\kelto-packager\\archive"},
                      "",
                      "kelto-packager-{BRANCH}-{VERSION}.zip"};
  expected.Deploy = {kDefaultRepository,
                     "KELTO_PACKAGER_REPOSITORY_USERNAME",
                     "",
                     "KELTO_PACKAGER_REPOSITORY_PASSWORD",
                     "",
                     {"release", "master"},
                     {".git", ".gitattributes", ".gitignore"}};
  expected.Git = {{bin + "/git", ""},
                  "",
                  {"--depth 1", "--recurse-submodules", "--shallow-submodule", "--jobs 16"},
                  {"/tmp/kelto-packager/repo", "%TEMP%\\kelto-packager\\repo"},
                  ""};
  expected.GoogleDrive = {
      11111,
      {"~/.config/kelto-packager/credentials.json",
       "%LOCALAPPDATA%\\kelto-packager\\credentials.json"},
      "",
      {"~/.config/kelto-packager/token.json", "%LOCALAPPDATA%\\kelto-packager\\token.json"},
      "",
      "UnrealMarketplace/kelto-packager",
      kDefaultApiBaseUrl,
      kDefaultUnattendedAuthTimeout};
  expected.Handbook = {
      true,
      {"pack", "Handbook", "Documentation", "pack", "the-zendrel-unreal-engine-handbook.epub",
       "the-zendrel-unreal-engine-handbook.zip", "the-zendrel-unreal-engine-handbook.pdf"},
      {"Documentation", true, true, true}};
  expected.Logging = {{"", ""}, "", 100, 0, 0, false, false};
  expected.Make = {{bin + "/make", ""}, ""};
  expected.Marketplace = {true, false};
  expected.Rocket = {true, "", {"/tmp/kelto-packager/rocket", ""}, "", {}, {}};
  expected.Rsync = {{bin + "/rsync", ""},
                    "",
                    {"--checksum", "--delete-after", "--ignore-errors", "--ignore-times", "--links",
                     "--perms", "--recursive", "--verbose"},
                    {"/tmp/kelto-packager/stage", "%TEMP%\\kelto-packager\\stage"},
                    ""};
  EXPECT_EQ(*config, expected);

  // The Windows program defaults come from PATH split at ";".
  ScopedEnv windowsPath("PATH", Path("win/a") + ";" + Path("win/b") + ";" + Path("win/c"));
  config = ReadText("yaml", "Git:\n  Executable:\n    Linux: /opt/git\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Git.Executable, (PlatformPath{"/opt/git", Path("win/b") + "/git.exe"}));
  EXPECT_EQ(config->Make.Executable.Windows, Path("win/c") + "/make.exe");
  EXPECT_EQ(config->Rsync.Executable, (PlatformPath{"", ""}));
}

// A key written without a value counts as not given; its default stays.
TEST_F(ReadTest, NullValuesLeaveTheDefault) {
  const struct {
    const char* extension;
    const char* content;
  } files[] = {
      {"yaml", "Deploy:\n  Exclusions:\n  Branches: ~\nArchive: null\n"},
      {"json", R"({"Deploy": {"Exclusions": null, "Branches": null}, "Archive": null})"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.content);
    Result<Configuration> config = ReadText(file.extension, file.content);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Deploy.Exclusions,
              (std::vector<std::string>{".git", ".gitattributes", ".gitignore"}));
    EXPECT_EQ(config->Deploy.Branches, (std::vector<std::string>{"master"}));
    EXPECT_EQ(config->Archive.CompressionLevel, 9);
  }
  // Inside a list, a null entry is an empty text or an empty record.
  Result<Configuration> config =
      ReadText("yaml", "Deploy:\n  Branches: [a, ~, b]\nRocket:\n  NDKPaths: [~, {Branch: x}]\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Deploy.Branches, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(config->Rocket.NDKPaths,
            (std::vector<BranchPath>{BranchPath{}, BranchPath{"x", {}, ""}}));
}

// Keys that differ only in letter case name the same setting: tables merge,
// but one value given twice is refused rather than picked at random.
TEST_F(ReadTest, KeysGivenTwiceInDifferentCase) {
  Result<Configuration> merged =
      ReadText("yaml", "Archive:\n  CompressionLevel: 1\narchive:\n  NameTemplate: x.zip\n");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Archive.CompressionLevel, 1);
  EXPECT_EQ(merged->Archive.NameTemplate, "x.zip");

  const struct {
    const char* extension;
    const char* content;
    const char* key;
  } cases[] = {
      {"yaml", "Archive:\n  CompressionLevel: 1\n  compressionlevel: 2\n",
       "archive.compressionlevel"},
      {"json", R"({"Deploy": {"Branches": ["a"]}, "deploy": {"BRANCHES": "b"}})",
       "deploy.branches"},
      {"json", R"({"Archive": {"Directory": {"Linux": "/a"}}, "archive.directory.linux": "/b"})",
       "archive.directory.linux"},
      {"toml", "[Archive]\nNameTemplate = 'a'\n[archive]\nnametemplate = 'b'\n",
       "archive.nametemplate"},
      {"env", "Archive.NameTemplate=a\nARCHIVE.NAMETEMPLATE=b\n", "archive.nametemplate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    LogCapture log;
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Failed to read the configuration file!");
    ASSERT_EQ(testing::Errors(log).size(), 1u);
    EXPECT_NE(testing::Errors(log)[0].find("While parsing config: "), std::string::npos);
    EXPECT_NE(testing::Errors(log)[0].find(std::string("the key \"") + c.key +
                                           "\" is given more than once"),
              std::string::npos)
        << testing::Errors(log)[0];
  }
}

// Dots in a key nest in every format, as in dotenv.
TEST_F(ReadTest, DottedKeysNestInEveryFormat) {
  const struct {
    const char* extension;
    const char* content;
  } files[] = {
      {"json", R"({"Archive.Directory": {"Linux": "/x"}, "Archive.NameTemplate": "n"})"},
      {"yaml", "Archive.Directory.Linux: /x\nArchive:\n  NameTemplate: n\n"},
      {"toml", "Archive.Directory.Linux = '/x'\nArchive.NameTemplate = 'n'\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.content);
    Result<Configuration> config = ReadText(file.extension, file.content);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Archive.Directory.Linux, "/x");
    EXPECT_EQ(config->Archive.NameTemplate, "n");
  }
}

TEST_F(ReadTest, ValuesForResolvedFieldsAndUnknownKeysAreIgnored) {
  Result<Configuration> config = ReadText("yaml", R"(
Archive:
  DirectoryP: /elsewhere
  Colour: blue
Deploy:
  Username: someone
  Password: secret
Unknown:
  - 1
)");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Archive.DirectoryP, "");
  EXPECT_EQ(config->Deploy.Username, "");
  EXPECT_EQ(config->Deploy.Password, "");
}

}  // namespace
}  // namespace kp::config
