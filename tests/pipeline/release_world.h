#pragma once

// The world of the whole-program tests: the sample plug-in's repository
// served over HTTP with a user name and a password, sample engine roots
// whose automation tool is a stand-in, an NDK, the Google stand-in with a
// browser stand-in, and a configuration pointing at all of them. The built
// program runs in it as a user would run it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/gdrive_support.h"
#include "support/git_server.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

extern char** environ;  // NOLINT

namespace kp::test {

inline constexpr const char* kUsername = "release-bot";
// Characters that mean something in a URL, so that a password handed over
// inside the address would break the run, not only leak.
inline constexpr const char* kPassword = "s3cret:P@ss/w0rd#17";
inline constexpr const char* kFolder = "UnrealMarketplace/Quarrystone/v1.1.0";
inline constexpr const char* kFarewell = "Have a good day :)";
inline constexpr const char* kWorkMarker = ".kelto-packager-work";

// What a run may vary from the sample's normal release.
struct Scenario {
  std::string repository = "quarrystone.git";
  std::vector<std::string> branches = {"ue5.3", "ue5.4"};
  std::vector<std::string> engineBranches = {"ue5.3", "ue5.4"};
  std::string makeTarget = "pack";
  std::string epubFile = "the-zendrel-unreal-engine-handbook.epub";
  std::string uPluginFile = "Quarrystone.uplugin";
  // The Google stand-in's options; "{AUTH_PORT}" in them stands for the
  // local port of the redirect.
  std::vector<std::string> standinOptions;
  // More lines of the configuration's GoogleDrive section.
  std::string googleDrive;
  // The password in the program's environment.
  std::string password = kPassword;
  // A directory put first on PATH, for programs that stand in for git,
  // rsync or make.
  std::string pathPrefix;
  // The whole repository text, instead of the sample's address.
  std::string repositoryText;
  // Work directories relative to the test's directory; "work/..." when empty.
  std::string archiveDirectory;
  std::string cloneDirectory;
  std::string stageDirectory;
  std::string packageDirectory;
  // Programs to run instead of those found on PATH.
  std::string makeExecutable;
  std::string rsyncExecutable;
  // Where the run starts and finds its configuration.
  std::string runDirectory = "run";
  // The Marketplace section of the configuration, if any.
  std::string marketplace;
};

class ReleaseWorld : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const ProgramResult world =
        RunProgram({"/bin/bash", SourceDir() + "/scripts/sample/make-workspace", Path("world")});
    ASSERT_EQ(world.exitStatus, 0) << world.stderrText;
    // A clone hangs on the server while the file git-hold/hold exists.
    std::filesystem::create_directories(Path("git-hold"));
    gitServer_ = std::make_unique<AuthGitServer>(Path("world/origin"), kUsername, kPassword,
                                                 Path("git-hold"));
    std::filesystem::create_directories(Path("bin"));
    std::filesystem::copy_file(BinaryPath(), Path("bin/kelto-packager"));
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

  // A fresh Google for the next runs: no folders, no cached token; its
  // client's credentials file in place, and the configuration of `scenario`
  // in its run directory.
  void StartGoogle(const Scenario& scenario) {
    standin_.reset();
    std::filesystem::remove_all(Path("google"));
    std::filesystem::remove(Path("home/.config/kelto-packager/token.json"));
    authPort_ = FreePort();
    std::vector<std::string> options = {"--store-content"};
    for (const std::string& option : scenario.standinOptions) {
      std::string text = option;
      if (const std::size_t at = text.find("{AUTH_PORT}"); at != std::string::npos) {
        text.replace(at, 11, std::to_string(authPort_));
      }
      options.push_back(text);
    }
    standin_ = std::make_unique<GoogleStandin>(Path("google"), options);
    // The client file as Google's console hands it out for a desktop app.
    std::filesystem::create_directories(Path("home/.config/kelto-packager"));
    std::filesystem::copy_file(Path("google/credentials.json"),
                               Path("home/.config/kelto-packager/credentials.json"),
                               std::filesystem::copy_options::overwrite_existing);
    WriteConfig(scenario);
  }

  // Writes the scenario's configuration; returns the directory to run in.
  std::string WriteConfig(const Scenario& scenario) const {
    const std::string runDirectory = Path(scenario.runDirectory);
    WriteFile(runDirectory + "/kelto-packager.yaml", ConfigYaml(scenario));
    return runDirectory;
  }

  // The environment a user would give the program.
  std::vector<std::string> Environment(const Scenario& scenario) const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HOME=", 0) != 0 && text.rfind("PATH=", 0) != 0) {
        environment.push_back(text);
      }
    }
    environment.push_back("HOME=" + Path("home"));
    environment.push_back("PATH=" + (scenario.pathPrefix.empty() ? "" : scenario.pathPrefix + ":") +
                          BrowserDir() + ":" + std::getenv("PATH"));
    environment.push_back("KP_BROWSER_DIR=" + Path("browser"));
    environment.push_back(std::string("KELTO_PACKAGER_REPOSITORY_USERNAME=") + kUsername);
    environment.push_back("KELTO_PACKAGER_REPOSITORY_PASSWORD=" + scenario.password);
    return environment;
  }

  // Runs the program with `arguments` from the working directory, in the
  // environment a user would give it; what the user saw.
  ProgramResult Run(const Scenario& scenario, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {Path("bin/kelto-packager")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramResult result = RunProgram(argv, Environment(scenario), Path(scenario.runDirectory));
    ExpectNoPasswordAnywhere(result, kPassword);
    ExpectNoPasswordAnywhere(result, scenario.password);
    return result;
  }

  // A whole release with a fresh Google.
  ProgramResult Release(const Scenario& scenario) {
    StartGoogle(scenario);
    return Run(scenario);
  }

  // Starts a release without waiting for it; without `freshGoogle` it
  // shares the Google stand-in of the run before.
  std::unique_ptr<RunningProgram> StartRelease(const Scenario& scenario, bool freshGoogle = true) {
    if (freshGoogle) {
      StartGoogle(scenario);
    }
    return StartProgram({Path("bin/kelto-packager")}, Environment(scenario), WriteConfig(scenario));
  }

  std::string ConfigYaml(const Scenario& scenario) const {
    auto list = [](const std::vector<std::string>& items) {
      std::string text = "[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i ? ", '" : "'") + items[i] + "'";
      }
      return text + "]";
    };
    auto directory = [&](const std::string& configured, const char* fallback) {
      return "{Linux: '" + (configured.empty() ? Work(fallback) : Path(configured)) + "'}";
    };
    auto executable = [&](const std::string& program) {
      return program.empty() ? std::string() : "  Executable: {Linux: '" + Path(program) + "'}\n";
    };
    std::string engines;
    std::string ndks;
    for (const std::string& branch : scenario.engineBranches) {
      const std::string engine = branch.find("5.3") != std::string::npos ? "UE_5.3" : "UE_5.4";
      engines += "    - {Branch: '" + branch + "', Path: {Linux: '" +
                 Path("world/engines/" + engine) + "'}}\n";
      ndks += "    - {Branch: '" + branch + "', Path: {Linux: '" +
              Path("world/ndk/android-ndk-r25b") + "'}}\n";
    }
    const std::string repository =
        !scenario.repositoryText.empty()
            ? scenario.repositoryText
            : "http://{USERNAME}:{PASSWORD}@127.0.0.1:" + std::to_string(gitServer_->port()) + "/" +
                  scenario.repository;
    return "Archive:\n"
           "  Directory: " +
           directory(scenario.archiveDirectory, "archive") +
           "\n"
           "  NameTemplate: 'Quarrystone-{BRANCH}-{VERSION}.zip'\n"
           "Deploy:\n"
           "  Repository: '" +
           repository + "'\n" + "  Branches: " + list(scenario.branches) + "\n" +
           "  Exclusions: ['.git', '.gitattributes', '.gitignore', 'Handbook']\n"
           "Git:\n"
           "  CloneDirectory: " +
           directory(scenario.cloneDirectory, "repo") +
           "\n"
           "GoogleDrive:\n"
           "  LocalAuthServerPort: " +
           std::to_string(authPort_) + "\n" +
           "  FolderNameTemplate: 'UnrealMarketplace/Quarrystone/{VERSION}'\n"
           "  ApiBaseUrl: '" +
           standin_->BaseUrl() + "'\n" + scenario.googleDrive +
           "Handbook:\n"
           "  Build: {MakeTarget: '" +
           scenario.makeTarget + "', EpubFile: '" + scenario.epubFile + "'}\n" +
           "Logging:\n"
           "  Filename: {Linux: '" +
           Path("logs/kelto-packager.log") + "'}\n" +
           (scenario.makeExecutable.empty() ? ""
                                            : "Make:\n" + executable(scenario.makeExecutable)) +
           "Rocket:\n"
           "  UPluginFile: '" +
           scenario.uPluginFile + "'\n" +
           "  PackageDirectory: " + directory(scenario.packageDirectory, "rocket") + "\n" +
           "  EnginePaths:\n" + engines + "  NDKPaths:\n" + ndks + "Rsync:\n" +
           executable(scenario.rsyncExecutable) +
           "  DestinationDirectory: " + directory(scenario.stageDirectory, "stage") + "\n" +
           (scenario.marketplace.empty() ? "" : "Marketplace: " + scenario.marketplace + "\n");
  }

  // Adds a branch to the sample's repository: the ue5.4 branch as `change`
  // leaves its working copy.
  void PushBranch(const std::string& name,
                  const std::function<void(const std::string& work)>& change) const {
    const std::string work = Path("edit-" + name);
    auto git = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(),
                       {"/usr/bin/git", "-c", "user.name=Tester", "-c",
                        "user.email=tester@example.com", "-c", "commit.gpgsign=false"});
      const ProgramResult result = RunProgram(arguments);
      ASSERT_EQ(result.exitStatus, 0) << result.stderrText;
    };
    git({"clone", "-q", "-b", "ue5.4", Path("world/origin/quarrystone.git"), work});
    change(work);
    git({"-C", work, "add", "-A", "--force"});
    git({"-C", work, "commit", "-qm", "Change for " + name});
    git({"-C", work, "push", "-q", "origin", "HEAD:refs/heads/" + name});
  }

  // The lines of the run's output without their time stamps.
  static std::vector<std::string> Lines(const std::string& output) {
    return test::LinesWithoutTimeStamps(output);
  }

  // The marketplace check of one branch as the release shows it, from its
  // announcement to the line after its summary.
  std::vector<std::string> MarketplaceBlock(const std::vector<std::string>& lines,
                                            const std::string& branch) const {
    const auto start = std::find(lines.begin(), lines.end(),
                                 "INFO  - Plug-in Directory: " + Work("stage/" + branch));
    if (start == lines.begin() || start == lines.end()) {
      return {};
    }
    auto end = start;
    while (end != lines.end() && end->find("marketplace finding") == std::string::npos) {
      ++end;
    }
    return std::vector<std::string>(start - 1,
                                    end == lines.end() ? end : std::min(end + 2, lines.end()));
  }

  // The password shows nowhere: not on the console, not in the log file,
  // not in any file the run left below the test directory.
  void ExpectNoPasswordAnywhere(const ProgramResult& result, const std::string& password) const {
    EXPECT_EQ(result.stdoutText.find(password), std::string::npos);
    EXPECT_EQ(result.stderrText.find(password), std::string::npos);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename() != "kelto-packager") {
        EXPECT_EQ(ReadFile(it->path()).find(password), std::string::npos)
            << "the password is in " << it->path();
      }
    }
  }

  // The run ended in the fatal exit with `message`: its FATAL line last
  // (standard input is no terminal, so there is no Enter prompt), status 1
  // and no farewell.
  static void ExpectFatal(const ProgramResult& result, const std::string& message) {
    EXPECT_EQ(result.exitStatus, 1);
    const std::string tail = " " + message + "\n";
    ASSERT_GE(result.stdoutText.size(), tail.size());
    EXPECT_EQ(result.stdoutText.substr(result.stdoutText.size() - tail.size()), tail)
        << result.stdoutText.substr(
               result.stdoutText.size() > 2000 ? result.stdoutText.size() - 2000 : 0);
    const std::size_t fatal = result.stdoutText.rfind("\nFATAL ");
    ASSERT_NE(fatal, std::string::npos);
    EXPECT_EQ(result.stdoutText.find(" " + message + "\n", fatal),
              result.stdoutText.size() - tail.size());
    EXPECT_EQ(result.stdoutText.find(kFarewell), std::string::npos);
    EXPECT_EQ(result.stdoutText.find("Press the Enter key"), std::string::npos);
  }

  nlohmann::json Record() const { return standin_->Record(); }
  int AuthPort() const { return authPort_; }

  std::vector<std::string> EntriesOf(const nlohmann::json& file) const {
    const ZipArchiveRead zip = ReadZipFile(file.at("content").get<std::string>());
    EXPECT_EQ(zip.error, "");
    return zip.Names();
  }

  // Empty but for the mark of a work directory.
  static bool IsEmptyDirectory(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      return false;
    }
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename() != kWorkMarker) {
        return false;
      }
    }
    return !ec;
  }

 private:
  std::unique_ptr<AuthGitServer> gitServer_;
  std::unique_ptr<GoogleStandin> standin_;
  int authPort_ = 0;
};

// Every entry of an archive of the sample plug-in, in archive order.
inline std::vector<std::string> ExpectedEntries() {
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

}  // namespace kp::test
