// Whole releases of the sample plug-in with the built program: real git
// (over HTTP with a user name and a password), rsync and make, the
// automation tool's stand-in in sample engine roots, and the Google
// stand-in with a browser stand-in. Each run is checked for its exit, its
// last lines, what Google received and what it left on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/gdrive_support.h"
#include "support/git_server.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

extern char** environ;  // NOLINT

namespace kp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUsername = "release-bot";
// Characters that mean something in a URL, so that a password handed over
// inside the address would break the run, not only leak.
constexpr const char* kPassword = "s3cret:P@ss/w0rd#17";
constexpr const char* kFolder = "UnrealMarketplace/Quarrystone/v1.1.0";
constexpr const char* kFarewell = "Have a good day :)";

// What a run may vary from the sample's normal release.
struct Scenario {
  std::string repository = "quarrystone.git";
  std::vector<std::string> branches = {"ue5.3", "ue5.4"};
  std::vector<std::string> engineBranches = {"ue5.3", "ue5.4"};
  std::string makeTarget = "pack";
  std::string epubFile = "the-zendrel-unreal-engine-handbook.epub";
  std::string uPluginFile = "Quarrystone.uplugin";
  std::vector<std::string> standinOptions;
};

class ReleaseTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const test::ProgramResult world = test::RunProgram(
        {"/bin/bash", test::SourceDir() + "/scripts/sample/make-workspace", Path("world")});
    ASSERT_EQ(world.exitStatus, 0) << world.stderrText;
    gitServer_ = std::make_unique<test::AuthGitServer>(Path("world/origin"), kUsername, kPassword);
    fs::create_directories(Path("bin"));
    fs::copy_file(test::BinaryPath(), Path("bin/kelto-packager"));
  }

  void TearDown() override {
    standin_.reset();
    gitServer_.reset();
    TempDirTest::TearDown();
  }

  // The repository as messages show it: the password masked.
  std::string ShownRepository(const std::string& name) const {
    return std::string("http://") + kUsername +
           ":********@127.0.0.1:" + std::to_string(gitServer_->port()) + "/" + name;
  }

  std::string Work(std::string_view relative) const {
    return Path("work/" + std::string(relative));
  }

  // Runs a whole release and returns what the user saw.
  test::ProgramResult Release(const Scenario& scenario) {
    // Every run starts with a fresh Google: no folders, no cached token.
    standin_.reset();
    fs::remove_all(Path("google"));
    fs::remove(Path("home/.config/kelto-packager/token.json"));
    standin_ = std::make_unique<test::GoogleStandin>(Path("google"), [&] {
      std::vector<std::string> options = {"--store-content"};
      options.insert(options.end(), scenario.standinOptions.begin(), scenario.standinOptions.end());
      return options;
    }());
    const int authPort = test::FreePort();
    test::WriteFile(Path("home/.config/kelto-packager/credentials.json"),
                    standin_->Credentials("http://127.0.0.1:" + std::to_string(authPort) + "/"));
    test::WriteFile(Path("run/kelto-packager.yaml"), ConfigYaml(scenario, authPort));

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HOME=", 0) != 0 && text.rfind("PATH=", 0) != 0) {
        environment.push_back(text);
      }
    }
    environment.push_back("HOME=" + Path("home"));
    environment.push_back("PATH=" + test::BrowserDir() + ":" + std::getenv("PATH"));
    environment.push_back("KP_BROWSER_DIR=" + Path("browser"));
    environment.push_back(std::string("KELTO_PACKAGER_REPOSITORY_USERNAME=") + kUsername);
    environment.push_back(std::string("KELTO_PACKAGER_REPOSITORY_PASSWORD=") + kPassword);
    test::ProgramResult result =
        test::RunProgram({Path("bin/kelto-packager")}, environment, Path("run"));
    ExpectNoPasswordAnywhere(result);
    return result;
  }

  std::string ConfigYaml(const Scenario& scenario, int authPort) const {
    auto list = [](const std::vector<std::string>& items) {
      std::string text = "[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i ? ", '" : "'") + items[i] + "'";
      }
      return text + "]";
    };
    std::string engines;
    std::string ndks;
    for (const std::string& branch : scenario.engineBranches) {
      const std::string engine = branch == "ue5.3" ? "UE_5.3" : "UE_5.4";
      engines += "    - {Branch: '" + branch + "', Path: {Linux: '" +
                 Path("world/engines/" + engine) + "'}}\n";
      ndks += "    - {Branch: '" + branch + "', Path: {Linux: '" +
              Path("world/ndk/android-ndk-r25b") + "'}}\n";
    }
    return "Archive:\n"
           "  Directory: {Linux: '" +
           Work("archive") +
           "'}\n"
           "  NameTemplate: 'Quarrystone-{BRANCH}-{VERSION}.zip'\n"
           "Deploy:\n"
           "  Repository: 'http://{USERNAME}:{PASSWORD}@127.0.0.1:" +
           std::to_string(gitServer_->port()) + "/" + scenario.repository + "'\n" +
           "  Branches: " + list(scenario.branches) + "\n" +
           "  Exclusions: ['.git', '.gitattributes', '.gitignore', 'Handbook']\n"
           "Git:\n"
           "  CloneDirectory: {Linux: '" +
           Work("repo") +
           "'}\n"
           "GoogleDrive:\n"
           "  LocalAuthServerPort: " +
           std::to_string(authPort) + "\n" +
           "  FolderNameTemplate: 'UnrealMarketplace/Quarrystone/{VERSION}'\n"
           "  ApiBaseUrl: '" +
           standin_->BaseUrl() + "'\n" +
           "Handbook:\n"
           "  Build: {MakeTarget: '" +
           scenario.makeTarget + "', EpubFile: '" + scenario.epubFile + "'}\n" +
           "Logging:\n"
           "  Filename: {Linux: '" +
           Path("logs/kelto-packager.log") + "'}\n" +
           "Rocket:\n"
           "  UPluginFile: '" +
           scenario.uPluginFile + "'\n" + "  PackageDirectory: {Linux: '" + Work("rocket") +
           "'}\n" + "  EnginePaths:\n" + engines + "  NDKPaths:\n" + ndks +
           "Rsync:\n"
           "  DestinationDirectory: {Linux: '" +
           Work("stage") + "'}\n";
  }

  // The password shows nowhere: not on the console, not in the log file,
  // not in any file the run left below the test directory.
  void ExpectNoPasswordAnywhere(const test::ProgramResult& result) const {
    EXPECT_EQ(result.stdoutText.find(kPassword), std::string::npos);
    EXPECT_EQ(result.stderrText.find(kPassword), std::string::npos);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename() != "kelto-packager") {
        EXPECT_EQ(test::ReadFile(it->path()).find(kPassword), std::string::npos)
            << "the password is in " << it->path();
      }
    }
  }

  // The run ended in the fatal exit with `message`: its FATAL line, then
  // the Enter prompt without a line end, status 1 and no farewell.
  static void ExpectFatal(const test::ProgramResult& result, const std::string& message) {
    EXPECT_EQ(result.exitStatus, 1);
    const std::string tail = " " + message + "\nPress the Enter key to continue...";
    ASSERT_GE(result.stdoutText.size(), tail.size());
    EXPECT_EQ(result.stdoutText.substr(result.stdoutText.size() - tail.size()), tail)
        << result.stdoutText.substr(
               result.stdoutText.size() > 2000 ? result.stdoutText.size() - 2000 : 0);
    const std::size_t fatal = result.stdoutText.rfind("\nFATAL ");
    ASSERT_NE(fatal, std::string::npos);
    EXPECT_EQ(result.stdoutText.find(" " + message + "\n", fatal),
              result.stdoutText.size() - tail.size());
    EXPECT_EQ(result.stdoutText.find(kFarewell), std::string::npos);
  }

  json Record() const { return standin_->Record(); }

  std::vector<std::string> EntriesOf(const json& file) const {
    const test::ZipArchiveRead zip = test::ReadZipFile(file.at("content").get<std::string>());
    EXPECT_EQ(zip.error, "");
    return zip.Names();
  }

  static bool IsEmptyDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && fs::is_empty(path, ec);
  }

 private:
  std::unique_ptr<test::AuthGitServer> gitServer_;
  std::unique_ptr<test::GoogleStandin> standin_;
};

std::vector<std::string> ExpectedEntries() {
  return {
      "Config/",
      "Config/FilterPlugin.ini",
      "Content/",
      "Content/Meshes/",
      "Content/Meshes/README.txt",
      "Documentation/",
      "Documentation/the-zendrel-unreal-engine-handbook.epub",
      "Documentation/the-zendrel-unreal-engine-handbook.pdf",
      "Documentation/the-zendrel-unreal-engine-handbook.zip",
      "Quarrystone.uplugin",
      "Resources/",
      "Resources/Icon128.png",
      "Source/",
      "Source/.gitignore",
      "Source/Quarrystone/",
      "Source/Quarrystone/Private/",
      "Source/Quarrystone/Private/QuarryRockActor.cpp",
      "Source/Quarrystone/Private/QuarrystoneModule.cpp",
      "Source/Quarrystone/Public/",
      "Source/Quarrystone/Public/QuarryRockActor.h",
      "Source/Quarrystone/Public/QuarrystoneModule.h",
      "Source/Quarrystone/Quarrystone.Build.cs",
  };
}

TEST_F(ReleaseTest, TwoBranchesAreArchivedUploadedSharedAndCleanedUp) {
  const test::ProgramResult result = Release(Scenario{});
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;

  // The farewell is the last line; the folder link came before it.
  EXPECT_TRUE(
      std::regex_search(result.stdoutText, std::regex(R"(INFO \S+ \S+ Have a good day :\)\n$)")));
  const json record = Record();
  ASSERT_EQ(record.at("folders").size(), 1u);
  const json& folder = record["folders"][0];
  EXPECT_EQ(folder.at("name"), kFolder);
  EXPECT_NE(result.stdoutText.find(" - https://drive.google.com/drive/folders/" +
                                   folder.at("id").get<std::string>() + "\n"),
            std::string::npos);

  // One file per branch, in branch order, inside the shared folder.
  ASSERT_EQ(record.at("files").size(), 2u);
  const std::vector<std::string> names = {"Quarrystone-ue5.3-v1.1.0.zip",
                                          "Quarrystone-ue5.4-v1.1.0.zip"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const json& file = record["files"][i];
    EXPECT_EQ(file.at("name"), names[i]);
    EXPECT_EQ(file.at("parents"), json::array({folder.at("id")}));
    EXPECT_EQ(file.at("mimeType"), "application/zip");
    EXPECT_EQ(EntriesOf(file), ExpectedEntries());
  }
  const test::ZipArchiveRead ue54 =
      test::ReadZipFile(record["files"][1].at("content").get<std::string>());
  ASSERT_NE(ue54.Find("Quarrystone.uplugin"), nullptr);
  EXPECT_NE(ue54.Find("Quarrystone.uplugin")->content.find("\"EngineVersion\": \"5.4.0\""),
            std::string::npos);
  ASSERT_EQ(record.at("permissions").size(), 1u);
  EXPECT_EQ(record["permissions"][0],
            json({{"fileId", folder.at("id")}, {"type", "anyone"}, {"role", "reader"}}));

  // The work directories stay, empty; the package directories are gone.
  for (const char* directory : {"archive", "repo", "stage"}) {
    EXPECT_TRUE(IsEmptyDirectory(Work(directory))) << directory;
  }
  EXPECT_FALSE(fs::exists(Work("rocket/ue5.3")));
  EXPECT_FALSE(fs::exists(Work("rocket/ue5.4")));

  // The log file starts with the banner: the configuration lines were
  // written before it was attached.
  const std::string log = test::ReadFile(Path("logs/kelto-packager.log"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^INFO \S+ \S+ This is [^\n]+\nINFO \S+ \S+ Build Host: )")))
      << log.substr(0, 400);
  EXPECT_EQ(log.find("Config.Deploy"), std::string::npos);
  EXPECT_NE(log.find(kFarewell), std::string::npos);
}

TEST_F(ReleaseTest, EachFailingStageEndsTheRunWithItsOwnMessage) {
  // A repository whose only tag is not a release tag.
  ASSERT_EQ(
      test::RunProgram({"/usr/bin/git", "clone", "-q", "--bare",
                        Path("world/origin/quarrystone.git"), Path("world/origin/untagged.git")})
          .exitStatus,
      0);
  ASSERT_EQ(test::RunProgram({"/usr/bin/git", "-C", Path("world/origin/untagged.git"), "tag", "-d",
                              "v1.0.0", "v1.1.0"})
                .exitStatus,
            0);

  struct Case {
    const char* name;
    std::function<void(Scenario&)> change;
    std::function<std::string()> message;
    std::function<void(const json&)> leftovers;
  };
  const Case cases[] = {
      {"no release tag", [](Scenario& s) { s.repository = "untagged.git"; },
       [&] {
         return "Could not find any tag on repository '" + ShownRepository("untagged.git") + "'!";
       },
       [&](const json&) { EXPECT_TRUE(IsEmptyDirectory(Work("repo"))); }},
      {"a branch that does not exist",
       [](Scenario& s) {
         s.branches = {"ue5.3", "ue9.9"};
       },
       [&] { return "Failed to clone '" + ShownRepository("quarrystone.git") + "'!"; },
       [&](const json& record) {
         // The earlier branch's archive stays; nothing was uploaded.
         EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.3-v1.1.0.zip")));
         EXPECT_TRUE(record.at("folders").empty());
       }},
      {"a failing make target", [](Scenario& s) { s.makeTarget = "no-such-target"; },
       [&] { return "Failed to pack the handbook '" + Work("repo/ue5.3/Handbook") + "'!"; },
       [&](const json&) {
         EXPECT_TRUE(fs::exists(Work("repo/ue5.3/Quarrystone.uplugin")));
         EXPECT_TRUE(fs::exists(Work("stage/ue5.3/Quarrystone.uplugin")));
       }},
      {"a missing EPUB", [](Scenario& s) { s.epubFile = "missing.epub"; },
       [] { return std::string("Failed to stage the EPUB handbook!"); },
       [&](const json&) {
         EXPECT_TRUE(fs::is_directory(Work("stage/ue5.3/Documentation")));
         EXPECT_TRUE(fs::exists(Work("repo/ue5.3")));
       }},
      {"a failing build check", [](Scenario& s) { s.uPluginFile = "Missing.uplugin"; },
       [&] { return "Failed to RunUAT on '" + Work("stage/ue5.3/Missing.uplugin") + "'!"; },
       [&](const json&) {
         EXPECT_FALSE(fs::exists(Work("repo/ue5.3")));
         EXPECT_TRUE(fs::exists(Work("stage/ue5.3/Quarrystone.uplugin")));
       }},
      {"no engine path for a branch", [](Scenario& s) { s.engineBranches = {"ue5.3"}; },
       [] { return std::string("Could not find any engine paths for the branch 'ue5.4'!"); },
       [&](const json&) {
         EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.3-v1.1.0.zip")));
         EXPECT_TRUE(fs::exists(Work("stage/ue5.4/Quarrystone.uplugin")));
       }},
      {"a failing folder creation",
       [](Scenario& s) {
         s.standinOptions = {"--folder-status", "500"};
       },
       [] {
         return std::string("Failed to upload the archives to '") + kFolder + "' on Google Drive!";
       },
       [&](const json& record) {
         EXPECT_TRUE(record.at("files").empty());
         EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.3-v1.1.0.zip")));
         EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.4-v1.1.0.zip")));
       }},
      {"a failing share",
       [](Scenario& s) {
         s.standinOptions = {"--permission-status", "500"};
       },
       [] {
         return std::string("Failed to upload the archives to '") + kFolder + "' on Google Drive!";
       },
       [&](const json& record) {
         // Uploaded but unshared; the archives stay on disk.
         EXPECT_EQ(record.at("files").size(), 2u);
         EXPECT_TRUE(record.at("permissions").empty());
         EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.4-v1.1.0.zip")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    c.change(scenario);
    const test::ProgramResult result = Release(scenario);
    ExpectFatal(result, c.message());
    c.leftovers(Record());
  }
}

// The reproduction of a leak: a branch whose repository holds links to a
// file of the machine that runs the release and to a file beside the clone.
// The archive of that branch fails, naming the link and where it leads;
// nothing is uploaded or shared, and no archive file is left.
TEST_F(ReleaseTest, ALinkOutOfThePlugInNeverReachesAnArchive) {
  test::WriteFile(Path("beside-the-clone.txt"), "not part of the plug-in");
  const std::string work = Path("leaky-work");
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-c", "user.name=Tester", "-c",
                               "user.email=tester@example.com", "-C", work});
    const test::ProgramResult run = test::RunProgram(args);
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  };
  ASSERT_EQ(test::RunProgram({"/usr/bin/git", "clone", "-q", "--bare",
                              Path("world/origin/quarrystone.git"), Path("world/origin/leaky.git")})
                .exitStatus,
            0);
  ASSERT_EQ(test::RunProgram({"/usr/bin/git", "clone", "-q", "-b", "ue5.3",
                              Path("world/origin/leaky.git"), work})
                .exitStatus,
            0);
  fs::create_symlink("/etc/hostname", work + "/Resources/hostname");
  fs::create_symlink(Path("beside-the-clone.txt"), work + "/Resources/notes.txt");
  git({"add", "Resources"});
  git({"commit", "-q", "-m", "Links out of the plug-in"});
  git({"push", "-q", "origin", "ue5.3"});

  Scenario scenario;
  scenario.repository = "leaky.git";
  const test::ProgramResult result = Release(scenario);
  const std::string archive = Work("archive/Quarrystone-ue5.3-v1.1.0.zip");
  ExpectFatal(result, "Failed to read the files meta data for '" + archive + "'!");
  const std::string link = Work("stage/ue5.3/Resources/hostname");
  EXPECT_NE(result.stdoutText.find(" link " + link + " -> /etc/hostname leads to " +
                                   fs::canonical("/etc/hostname").string() + ", outside " +
                                   Work("stage/ue5.3") + "\n"),
            std::string::npos)
      << result.stdoutText;
  const json record = Record();
  EXPECT_TRUE(record.at("folders").empty());
  EXPECT_TRUE(record.at("files").empty());
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive + ".part"));
}

}  // namespace
}  // namespace kp
