#include <gtest/gtest.h>

#include <filesystem>

#include "config/decoders.h"
#include "config_fixture.h"

namespace kp::config {
namespace {

using kp::test::LogCapture;
using kp::test::ScopedEnv;

class LoadTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* program : {"git", "make", "rsync"}) {
      kp::test::WriteScript(Path("bin/" + std::string(program)), "#!/bin/sh\n");
    }
    path_.emplace("PATH", Path("bin"));
  }

  Result<Configuration> Load(std::string_view yaml) {
    kp::test::WriteFile(Path("kelto-packager.yaml"), yaml);
    Reader reader(Environment());
    return detail::load(reader, [&] { return std::vector<std::string>{dir().string()}; });
  }

  // Everything Load needs from the process: the programs and credentials.
  std::optional<ScopedEnv> path_;
  ScopedEnv username_{"KELTO_PACKAGER_REPOSITORY_USERNAME", std::string("builder")};
  ScopedEnv password_{"KELTO_PACKAGER_REPOSITORY_PASSWORD", std::string("pa55-w0rd")};
};

TEST_F(LoadTest, SanitizeResolvesTheLinuxMembersAndReadsTheCredentials) {
  ScopedEnv home("HOME", std::string("/home/tester"));
  ScopedEnv root("KP_ROOT", std::string("/srv/kp"));
  ScopedEnv unset("KP_UNSET", nullptr);
  ScopedEnv user("MY_USER", std::string("someone"));
  ScopedEnv pass("MY_PASS", nullptr);
  Result<Configuration> config = ReadText("yaml", R"(
Archive:
  Directory: {Linux: ~/archive, Windows: 'C:\never'}
Deploy:
  UsernameEnvVar: MY_USER
  PasswordEnvVar: MY_PASS
Git:
  Executable: {Linux: $KP_ROOT/bin/git}
  CloneDirectory: {Linux: '${KP_ROOT}/repo'}
GoogleDrive:
  TokenFile: {Linux: $KP_UNSET/token.json}
Logging:
  Filename: {Linux: '~'}
Make:
  Executable: {Linux: make}
Rocket:
  PackageDirectory: {Linux: ''}
  EnginePaths:
    - {Branch: a, Path: {Linux: $KP_ROOT/ue}}
    - {Branch: b, Path: {Windows: 'D:\ue'}}
  NDKPaths:
    - {Branch: a, Path: {Linux: ~/ndk}}
Rsync:
  Executable: {Linux: /usr/bin/rsync}
  DestinationDirectory: {Linux: /stage/~/x}
)");
  ASSERT_TRUE(config);
  LogCapture log;
  detail::sanitize(*config);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO Sanitizing the loaded configuration..."}));
  EXPECT_EQ(config->Archive.DirectoryP, "/home/tester/archive");
  EXPECT_EQ(config->Deploy.Username, "someone");
  EXPECT_EQ(config->Deploy.Password, "");
  EXPECT_EQ(config->Git.ExecutableP, "/srv/kp/bin/git");
  EXPECT_EQ(config->Git.CloneDirectoryP, "/srv/kp/repo");
  EXPECT_EQ(config->GoogleDrive.CredentialsFileP,
            "/home/tester/.config/kelto-packager/credentials.json");
  EXPECT_EQ(config->GoogleDrive.TokenFileP, "$KP_UNSET/token.json");
  EXPECT_EQ(config->Logging.FilenameP, "/home/tester");
  EXPECT_EQ(config->Make.ExecutableP, "make");
  EXPECT_EQ(config->Rocket.PackageDirectoryP, "");
  ASSERT_EQ(config->Rocket.EnginePaths.size(), 2u);
  EXPECT_EQ(config->Rocket.EnginePaths[0].PathP, "/srv/kp/ue");
  EXPECT_EQ(config->Rocket.EnginePaths[1].PathP, "");
  ASSERT_EQ(config->Rocket.NDKPaths.size(), 1u);
  EXPECT_EQ(config->Rocket.NDKPaths[0].PathP, "/home/tester/ndk");
  EXPECT_EQ(config->Rsync.ExecutableP, "/usr/bin/rsync");
  EXPECT_EQ(config->Rsync.DestinationDirectoryP, "/stage/~/x");

  // An empty variable name gives an empty credential.
  config->Deploy.UsernameEnvVar.clear();
  detail::sanitize(*config);
  EXPECT_EQ(config->Deploy.Username, "");
}

TEST_F(LoadTest, ASuccessfulLoadAnnouncesEveryStep) {
  LogCapture log;
  Result<Configuration> config = Load("Deploy: {Branches: [main]}\nRocket: {RunUAT: false}\n");
  ASSERT_TRUE(config) << log.Text();
  EXPECT_EQ(config->Deploy.Username, "builder");
  EXPECT_EQ(config->Deploy.Password, "pa55-w0rd");
  EXPECT_EQ(config->Git.ExecutableP, Path("bin/git"));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{
                "INFO Setting the default application configuration...",
                "INFO Looking for the configuration file...",
                "INFO Reading the configuration file...",
                "INFO  - File: " + Path("kelto-packager.yaml"),
                "INFO Unmarshaling the read configuration...",
                "INFO Sanitizing the loaded configuration...",
                "INFO Verifying the loaded configuration...",
            }));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "INFO The configuration file has been verified successfully!",
                "INFO The configuration file has been loaded successfully!",
            }));
  EXPECT_FALSE(log.Contains("pa55-w0rd"));
}

// A file given by name is read without a search, and named the same way.
TEST_F(LoadTest, ANamedFileIsReadWithoutLookingForOne) {
  kp::test::WriteFile(Path("kelto-packager.yaml"), "Deploy: {Branches: [searched]}\n");
  kp::test::WriteFile(Path("named/release.toml"),
                      "[Deploy]\nBranches = ['named']\n[Rocket]\nRunUAT = false\n");
  LogCapture log;
  Reader reader(Environment());
  Result<Configuration> config = detail::load(
      reader, [&] { return std::vector<std::string>{dir().string()}; }, "named/release.toml");
  ASSERT_TRUE(config) << log.Text();
  EXPECT_EQ(config->Deploy.Branches, std::vector<std::string>{"named"});
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{
                "INFO Setting the default application configuration...",
                "INFO Reading the configuration file...",
                "INFO  - File: " + Path("named/release.toml"),
            }));
}

TEST_F(LoadTest, EachFailureEndsInItsOwnLinesAndError) {
  const struct {
    const char* name;
    std::string yaml;
    std::vector<std::string> lastLines;
    const char* error;
  } cases[] = {
      {"a syntax error",
       "Deploy: [",
       {"ERROR Failed to read the configuration file!"},
       "Failed to read the application configuration!"},
      {"a value that does not convert",
       "Archive: {CompressionLevel: max}",
       {"ERROR cannot decode 'Archive.CompressionLevel': cannot read \"max\" as an integer",
        "ERROR Failed to unmarshal the configuration file!"},
       "Failed to read the application configuration!"},
      {"a rule that fails",
       "Deploy: {PasswordEnvVar: KP_NOT_SET}",
       {"INFO  - Config.Deploy.PasswordEnvVar: KP_NOT_SET",
        "ERROR No deploy repository password has been specified!"},
       "Failed to verify the application configuration!"},
  };
  ScopedEnv unset("KP_NOT_SET", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Result<Configuration> config = Load(c.yaml);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.error);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), c.lastLines.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(c.lastLines.size()), lines.end()),
        c.lastLines);
    EXPECT_FALSE(log.Contains("pa55-w0rd"));
  }
}

// The newest keys are written out in every sample, not only taken from the
// defaults, so that a user finds them there.
TEST_F(LoadTest, TheExamplesSpellOutTheMarketplaceKeys) {
  const std::string examples = kp::test::SourceDir() + "/examples/";
  for (const char* file : {"json/kelto-packager.json", "toml/kelto-packager.toml",
                           "yaml/kelto-packager.yaml", "dotenv/kelto-packager.env"}) {
    SCOPED_TRACE(file);
    const std::string extension = std::filesystem::path(file).extension().string().substr(1);
    Result<Node> decoded = Decode(extension, kp::test::ReadFile(examples + file));
    ASSERT_TRUE(decoded);
    const Node* section = decoded->Find("marketplace");
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->Find("check"), nullptr);
    EXPECT_EQ(section->Find("check")->text(), "true");
    ASSERT_NE(section->Find("strict"), nullptr);
    EXPECT_EQ(section->Find("strict")->text(), "false");
  }
  Result<Configuration> config = ReadText("yaml", "marketplace: {check: false, STRICT: true}\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Marketplace, (MarketplaceSection{false, true}));
}

// The samples carry every default: apart from the values that have no
// default, each decodes to the record that the defaults alone give, and all
// four decode alike (dotenv holds no lists of records, so its sample turns
// the build check off).
TEST_F(LoadTest, TheExamplesHoldTheDefaultsInEveryFormat) {
  Result<Configuration> defaults = ReadText("yaml", "Deploy: {Branches: [master]}\n");
  ASSERT_TRUE(defaults);
  const std::string examples = kp::test::SourceDir() + "/examples/";
  Result<Configuration> json =
      ReadText("json", kp::test::ReadFile(examples + "json/kelto-packager.json"));
  ASSERT_TRUE(json);

  Configuration expected = *defaults;
  expected.Rocket.UPluginFile = json->Rocket.UPluginFile;
  expected.Rocket.PackageDirectory.Windows = json->Rocket.PackageDirectory.Windows;
  expected.Rocket.EnginePaths = json->Rocket.EnginePaths;
  expected.Rocket.NDKPaths = json->Rocket.NDKPaths;
  EXPECT_EQ(*json, expected);
  EXPECT_FALSE(json->Rocket.UPluginFile.empty());
  EXPECT_EQ(json->Rocket.EnginePaths.size(), 1u);
  EXPECT_EQ(json->Rocket.NDKPaths.size(), 1u);

  const struct {
    const char* file;
    const char* extension;
  } others[] = {
      {"toml/kelto-packager.toml", "toml"},
      {"yaml/kelto-packager.yaml", "yaml"},
      {"dotenv/kelto-packager.env", "env"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.file);
    Result<Configuration> config =
        ReadText(other.extension, kp::test::ReadFile(examples + other.file));
    ASSERT_TRUE(config);
    if (std::string(other.extension) == "env") {
      // Without the lists the build check cannot run, so the sample turns it off.
      EXPECT_FALSE(config->Rocket.RunUAT);
      EXPECT_TRUE(config->Rocket.EnginePaths.empty());
      EXPECT_TRUE(config->Rocket.NDKPaths.empty());
      config->Rocket.RunUAT = true;
      config->Rocket.EnginePaths = json->Rocket.EnginePaths;
      config->Rocket.NDKPaths = json->Rocket.NDKPaths;
    }
    EXPECT_EQ(*config, *json);
  }
}

}  // namespace
}  // namespace kp::config
