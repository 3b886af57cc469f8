// Whole releases of the sample plug-in with the built program: real git
// (over HTTP with a user name and a password), rsync and make, the
// automation tool's stand-in in sample engine roots, and the Google
// stand-in with a browser stand-in. Each run is checked for its exit, its
// last lines, what Google received and what it left on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "pipeline/release_world.h"

namespace kp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExpectedEntries;
using test::kFarewell;
using test::kFolder;
using test::kPassword;
using test::kUsername;
using test::kWorkMarker;
using test::Scenario;

class ReleaseTest : public test::ReleaseWorld {};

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
  EXPECT_NE(result.stdoutText.find(" - " + folder.at("webViewLink").get<std::string>() + "\n"),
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

// Before each build check, the staged plug-in is checked against the
// marketplace's rules: the sample passes, a branch with faults shows each
// as a WARN line and is released all the same.
TEST_F(ReleaseTest, MarketplaceFindingsAreWarnedBeforeTheBuildCheck) {
  PushBranch("faulty", [](const std::string& work) {
    test::WriteFile(work + "/Source/Quarrystone/Private/Cliff.cpp", "#include \"Cliff.h\"\n");
    test::WriteFile(work + "/Tools/setup.exe", "MZ");
    test::WriteFile(work + "/.gitmodules", "");
    const std::string descriptor = work + "/Quarrystone.uplugin";
    test::WriteFile(descriptor, ReplaceAll(test::ReadFile(descriptor), "\"VersionName\": \"1.1.0\"",
                                           "\"VersionName\": \"1.0.9\""));
  });
  Scenario scenario;
  scenario.branches = {"ue5.3", "faulty"};
  scenario.engineBranches = {"ue5.3", "faulty"};
  const test::ProgramResult result = Release(scenario);
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  const std::vector<std::string> lines = Lines(result.stdoutText);

  EXPECT_EQ(MarketplaceBlock(lines, "ue5.3"),
            (std::vector<std::string>{
                "INFO Checking the plug-in against the marketplace rules...",
                "INFO  - Plug-in Directory: " + Work("stage/ue5.3"),
                "INFO  - UPluginFile: Quarrystone.uplugin",
                "INFO  - Engine Path: " + Path("world/engines/UE_5.3"),
                "INFO  - Release Version: v1.1.0",
                "INFO no marketplace findings",
                "INFO Running UAT...",
            }));
  EXPECT_EQ(
      MarketplaceBlock(lines, "faulty"),
      (std::vector<std::string>{
          "INFO Checking the plug-in against the marketplace rules...",
          "INFO  - Plug-in Directory: " + Work("stage/faulty"),
          "INFO  - UPluginFile: Quarrystone.uplugin",
          "INFO  - Engine Path: " + Path("world/engines/UE_5.4"),
          "INFO  - Release Version: v1.1.0",
          "WARN Marketplace rule 3 in 'Quarrystone.uplugin' (advice): set \"VersionName\" to "
          "\"1.1.0\", the version of the release (it says \"1.0.9\")",
          "WARN Marketplace rule 7 in 'Tools/setup.exe' (requirement): remove this file: the "
          "marketplace ships no programs or installers",
          "WARN Marketplace rule 8 in '.gitmodules' (advice): remove this version-control file",
          "WARN Marketplace rule 10 in 'Source/Quarrystone/Private/Cliff.cpp' (requirement): add "
          "your copyright notice, with your name and the year of publication, in the comments "
          "that open the file",
          "WARN Marketplace rule 11 in 'Tools' (requirement): list it under [FilterPlugin] in "
          "Config/FilterPlugin.ini, as \"/Tools/...\", or remove it: the engine's plug-in build "
          "leaves out what it does not take by itself",
          "WARN 5 marketplace findings in 'faulty': 3 requirements, 2 advice",
          "INFO Running UAT...",
      }));
  // Both were built and shipped.
  EXPECT_EQ(test::ReadFile(Path("world/engines/UE_5.4/RunUAT.runs")),
            "BuildPlugin -Plugin=" + Work("stage/faulty/Quarrystone.uplugin") +
                " -Package=" + Work("rocket/faulty") + " -Rocket\n");
  EXPECT_EQ(Record().at("files").size(), 2u);
}

// In strict mode, a finding that is more than advice ends the run before
// the branch's build check; advice alone lets the branch pass.
TEST_F(ReleaseTest, StrictModeFailsABranchWithFindingsBeforeItsBuildCheck) {
  PushBranch("advised", [](const std::string& work) {
    test::WriteFile(work + "/Source/.gitmodules", "");
    const std::string descriptor = work + "/Quarrystone.uplugin";
    test::WriteFile(descriptor, ReplaceAll(test::ReadFile(descriptor), "\"VersionName\": \"1.1.0\"",
                                           "\"VersionName\": \"1.1.0-hotfix\""));
  });
  PushBranch("faulty", [](const std::string& work) {
    test::WriteFile(work + "/Binaries/Win64/UnrealEditor-Quarrystone.dll", "MZ");
  });
  Scenario scenario;
  scenario.branches = {"advised", "faulty"};
  scenario.engineBranches = {"advised", "faulty"};
  scenario.marketplace = "{Check: true, Strict: true}";
  const test::ProgramResult result = Release(scenario);
  ExpectFatal(result, "The plug-in of branch 'faulty' does not meet the marketplace rules!");
  const std::vector<std::string> lines = Lines(result.stdoutText);

  const std::vector<std::string> advised = MarketplaceBlock(lines, "advised");
  ASSERT_EQ(advised.size(), 9u);
  EXPECT_EQ(advised[6],
            "WARN Marketplace rule 8 in 'Source/.gitmodules' (advice): remove this version-control "
            "file");
  EXPECT_EQ(advised[7], "WARN 2 marketplace findings in 'advised': 0 requirements, 2 advice");
  EXPECT_EQ(advised[8], "INFO Running UAT...");
  const std::vector<std::string> faulty = MarketplaceBlock(lines, "faulty");
  ASSERT_EQ(faulty.size(), 8u);
  EXPECT_EQ(faulty[5],
            "WARN Marketplace rule 7 in 'Binaries' (requirement): remove this folder: the "
            "marketplace ships no build output");
  EXPECT_EQ(faulty[6], "ERROR 1 marketplace finding in 'faulty': 1 requirement, 0 advice");
  EXPECT_EQ(faulty[7], "FATAL The plug-in of branch 'faulty' does not meet the marketplace rules!");
  // The automation tool ran for the advised branch only; the faulty stage
  // stays as the check found it.
  EXPECT_EQ(test::ReadFile(Path("world/engines/UE_5.4/RunUAT.runs")),
            "BuildPlugin -Plugin=" + Work("stage/advised/Quarrystone.uplugin") +
                " -Package=" + Work("rocket/advised") + " -Rocket\n");
  EXPECT_TRUE(fs::exists(Work("stage/faulty/Binaries/Win64/UnrealEditor-Quarrystone.dll")));
  EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-advised-v1.1.0.zip")));
  EXPECT_TRUE(Record().at("folders").empty());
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
         // Refused for good: a server error would be tried again for half a minute.
         s.standinOptions = {"--folder-status", "403"};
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
         s.standinOptions = {"--permission-status", "403"};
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
      {"an authorisation the user denies",
       [](Scenario& s) {
         s.standinOptions = {"--auth-mode", "deny"};
       },
       [] {
         return std::string("Failed to upload the archives to '") + kFolder + "' on Google Drive!";
       },
       [&](const json& record) {
         EXPECT_TRUE(record.at("folders").empty());
         // The program has ended (its standard input was closed at once),
         // and the browser still got its whole page.
         const std::size_t opened = test::FileLines(Path("browser/opened.txt")).size();
         const std::string page = Path("browser/page-" + std::to_string(opened) + ".txt");
         ASSERT_TRUE(test::WaitForFile(Path("browser/done-" + std::to_string(opened))));
         EXPECT_EQ(test::ReadFile(page),
                   "Failed to acquire the Google Drive OAuth2 code from Google!");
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

// A name the repository commits and a message Google sends reach the
// console and the log file with their controls shown: neither forges a line
// of its own nor drives the terminal.
TEST_F(ReleaseTest, NamesAndMessagesFromOutsideCannotForgeALine) {
  const std::string forged = "\nINFO 2031/04/05 09:07:03 Have a good day :)\r\x1b[2J";
  const std::string shown = "\\nINFO 2031/04/05 09:07:03 Have a good day :)\\r\\x1b[2J";
  // The slashes of the date make folders: the whole path forges the line.
  PushBranch("hostile",
             [&](const std::string& work) { test::WriteFile(work + "/Content/x" + forged, "x"); });
  const struct {
    const char* name;
    std::string branch;
    std::vector<std::string> standinOptions;
    int exitStatus;
    std::string line;  // the line that shows the text, without its time stamp
  } cases[] = {
      {"a committed file name",
       "hostile",
       {},
       0,
       "WARN Marketplace rule 9 in 'Content/x" + shown +
           "' (requirement): rename it: Windows cannot hold a name that holds ':'"},
      {"a message from Drive",
       "ue5.3",
       {"--fault", "folder:1=400:badRequest", "--fault-message", "Bad" + forged},
       1,
       std::string("ERROR Google Drive refused to create the folder '") + kFolder + "': 400 Bad" +
           shown + " (badRequest)"},
  };
  const std::regex layout(R"((TRACE|DEBUG|INFO|WARN|ERROR|CRITICAL|FATAL) \d{4}/\d{2}/\d{2} )"
                          R"(\d{2}:\d{2}:\d{2} [^\r\x1b]*)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("logs"));
    Scenario scenario;
    scenario.branches = {c.branch};
    scenario.engineBranches = {c.branch};
    scenario.standinOptions = c.standinOptions;
    const test::ProgramResult result = Release(scenario);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.stdoutText;
    // Every line of the log file is one whole line of ours.
    const std::vector<std::string> log = Lines(test::ReadFile(Path("logs/kelto-packager.log")));
    EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end());
    for (const std::string& line : test::FileLines(Path("logs/kelto-packager.log"))) {
      EXPECT_TRUE(std::regex_match(line, layout)) << line;
    }
    // The console holds the live output of git, rsync, make and the build
    // check as well, which forges nothing either.
    const std::vector<std::string> console = Lines(result.stdoutText);
    EXPECT_NE(std::find(console.begin(), console.end(), c.line), console.end());
    EXPECT_EQ(result.stdoutText.find("\nINFO 2031/04/05"), std::string::npos);
    EXPECT_EQ(result.stdoutText.find('\x1b'), std::string::npos);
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

// ---- what the program refuses, and the runs it keeps apart --------------

// Waits until `path` exists; false after a minute.
bool AwaitFile(const std::string& path) {
  return test::WaitForFile(path, std::chrono::seconds(60));
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A directory that is not the program's own, or that another user could
// change, is refused before anything is created, emptied or cloned, naming
// the setting and the directory.
TEST_F(ReleaseTest, AWorkDirectoryThatIsNotTheProgramsOwnEndsTheRunBeforeAnythingIsTouched) {
  const bool administrator = ::geteuid() == 0;
  const auto give = [](const std::string& path, uid_t user, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), user, user), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  const std::string notOurs =
      " is not empty and was not made by this program (it holds no '.kelto-packager-work' "
      "file); empty or remove it yourself, or set ";
  struct Case {
    const char* name;
    bool needsAdministrator;
    std::function<void(Scenario&)> prepare;
    std::function<std::string()> message;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"~/.config as the archive directory",
       false,
       [&](Scenario& s) {
         test::WriteFile(Path("home/.config/editor/settings.ini"), "keep");
         s.archiveDirectory = "home/.config";
       },
       [&] {
         return "The work directory '" + Path("home/.config") + "' (Archive.Directory)" + notOurs +
                "Archive.Directory to another directory!";
       },
       {"home/.config/editor/settings.ini", "home/.config/kelto-packager/credentials.json"}},
      {"a clone directory an earlier version left with files",
       false,
       [&](Scenario&) { test::WriteFile(Work("repo/ue5.3/Quarrystone.uplugin"), "{}"); },
       [&] {
         return "The work directory '" + Work("repo") + "' (Git.CloneDirectory)" + notOurs +
                "Git.CloneDirectory to another directory!";
       },
       {"work/repo/ue5.3/Quarrystone.uplugin"}},
      {"a stage below a folder that another user made first",
       true,
       [&](Scenario& s) {
         fs::create_directories(Path("shared/kelto-packager"));
         give(Path("shared"), 0, 01777);
         give(Path("shared/kelto-packager"), 4242, 01777);
         s.stageDirectory = "shared/kelto-packager/stage";
       },
       [&] {
         return "The work directory '" + Path("shared/kelto-packager/stage") +
                "' (Rsync.DestinationDirectory) is not private: '" + Path("shared/kelto-packager") +
                "' belongs to another user (user id 4242)!";
       },
       {}},
      {"a clone directory in a folder that every user may write to",
       true,
       [&](Scenario& s) {
         fs::create_directories(Path("open"));
         give(Path("open"), 0, 0777);
         s.cloneDirectory = "open/repo";
       },
       [&] {
         return "The work directory '" + Path("open/repo") +
                "' (Git.CloneDirectory) is not private: '" + Path("open") +
                "' may be written by other users!";
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsAdministrator && !administrator) {
      continue;  // handing a folder to another user needs the administrator
    }
    fs::remove_all(Path("work"));
    Scenario scenario;
    c.prepare(scenario);
    StartGoogle(scenario);
    std::map<std::string, std::string> before;
    for (const std::string& kept : c.kept) {
      before[kept] = test::ReadFile(Path(kept));
    }
    const test::ProgramResult result = test::RunProgram(
        {Path("bin/kelto-packager")}, Environment(scenario), WriteConfig(scenario));
    ExpectFatal(result, c.message());
    for (const std::string& kept : c.kept) {
      EXPECT_EQ(test::ReadFile(Path(kept)), before[kept]) << kept;
      EXPECT_FALSE(before[kept].empty()) << kept;
    }
    // Refused before anything was made: not even the other directories.
    EXPECT_FALSE(fs::exists(Work("archive")));
    EXPECT_FALSE(fs::exists(Work("stage")));
    EXPECT_EQ(result.stdoutText.find("Fetching the latest Git tag"), std::string::npos);
  }
}

TEST_F(ReleaseTest, ABranchInAFolderIsClonedStagedCheckedAndArchived) {
  ASSERT_EQ(test::RunProgram({"/usr/bin/git", "-C", Path("world/origin/quarrystone.git"), "branch",
                              "release/5.3", "ue5.3"})
                .exitStatus,
            0);
  Scenario scenario;
  scenario.branches = {"release/5.3"};
  scenario.engineBranches = {"release/5.3"};
  const test::ProgramResult result = Release(scenario);
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText.substr(
      result.stdoutText.size() > 3000 ? result.stdoutText.size() - 3000 : 0);
  const json record = Record();
  ASSERT_EQ(record.at("files").size(), 1u);
  EXPECT_EQ(record["files"][0].at("name"), "Quarrystone-release-5.3-v1.1.0.zip");
  EXPECT_EQ(EntriesOf(record["files"][0]), ExpectedEntries());
  EXPECT_NE(result.stdoutText.find(" - Clone Directory: " + Work("repo/release/5.3") + "\n"),
            std::string::npos);
  // Nothing of the branch's folders is left behind.
  for (const char* directory : {"archive", "repo", "stage", "rocket"}) {
    EXPECT_TRUE(IsEmptyDirectory(Work(directory))) << directory;
  }
}

// "release/5.3" and "release-5.3" make the same archive name: the run ends
// before anything is cloned rather than let the second archive replace the
// first.
TEST_F(ReleaseTest, TwoBranchesThatWouldMakeOneArchiveEndTheRunBeforeTheClone) {
  for (const char* branch : {"release/5.3", "release-5.3"}) {
    ASSERT_EQ(test::RunProgram({"/usr/bin/git", "-C", Path("world/origin/quarrystone.git"),
                                "branch", branch, "ue5.3"})
                  .exitStatus,
              0);
  }
  Scenario scenario;
  scenario.branches = {"ue5.4", "release/5.3", "release-5.3"};
  scenario.engineBranches = scenario.branches;
  const test::ProgramResult result = Release(scenario);
  ExpectFatal(result, "The branches 'release/5.3' and 'release-5.3' would both make the archive '" +
                          Work("archive/Quarrystone-release-5.3-v1.1.0.zip") + "'!");
  EXPECT_EQ(result.stdoutText.find("Cloning"), std::string::npos);
  EXPECT_TRUE(Record().at("files").empty());
}

// One run at a time per work directory: a second run that shares one is
// refused at once, naming the run that has it; a run with directories of
// its own goes ahead; a run that was killed leaves no lock behind.
TEST_F(ReleaseTest, RunsThatShareAWorkDirectoryCannotOverlap) {
  // The first run's make waits in the handbook step until it is let go.
  test::WriteScript(Path("bin/make-held"), "#!/bin/sh\necho $$ >'" + Path("held.pid") +
                                               "'\nwhile [ ! -e '" + Path("let-go") +
                                               "' ]; do sleep 0.05; done\nexec make \"$@\"\n");
  Scenario first;
  first.branches = {"ue5.3"};
  first.makeExecutable = "bin/make-held";
  const std::unique_ptr<test::RunningProgram> held = StartRelease(first);
  ASSERT_TRUE(AwaitFile(Path("held.pid"))) << held->Wait().stdoutText;

  Scenario sharing;  // only the clone directory is the first run's
  sharing.branches = {"ue5.3"};
  sharing.archiveDirectory = "second/archive";
  sharing.stageDirectory = "second/stage";
  sharing.packageDirectory = "second/rocket";
  sharing.runDirectory = "second/run";
  const test::ProgramResult refused = StartRelease(sharing, false)->Wait();
  ExpectFatal(refused, "The work directory '" + Work("repo") +
                           "' (Git.CloneDirectory) is in use by another run (process " +
                           std::to_string(held->pid()) + ")!");
  EXPECT_TRUE(fs::exists(Work("repo/ue5.3/Quarrystone.uplugin")));  // the first run's clone

  Scenario apart = sharing;
  apart.cloneDirectory = "second/repo";
  const test::ProgramResult own = Release(apart);
  EXPECT_EQ(own.exitStatus, 0) << own.stdoutText.substr(
      own.stdoutText.size() > 2000 ? own.stdoutText.size() - 2000 : 0);
  EXPECT_TRUE(Alive(held->pid()));

  // Killed in the middle: its lock goes with it.
  ::kill(held->pid(), SIGKILL);
  held->Wait();
  const pid_t make = std::stoi(test::ReadFile(Path("held.pid")));
  test::WriteFile(Path("let-go"), "");
  for (int i = 0; i < 600 && Alive(make); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Scenario again = first;
  again.makeExecutable.clear();
  const test::ProgramResult after = Release(again);
  EXPECT_EQ(after.exitStatus, 0) << after.stdoutText.substr(
      after.stdoutText.size() > 2000 ? after.stdoutText.size() - 2000 : 0);
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT reach the running child and what it
// started (its process group) as they came; the program waits for the child
// to end, then ends in the fatal exit.
TEST_F(ReleaseTest, AnInterruptReachesTheRunningChildWhichTheRunWaitsFor) {
  const std::string trap = Path("trap");
  // The child records the signal, as does its own child, then takes its
  // time to end: the run must wait for it.
  test::WriteScript(Path("bin/make-trapped"), R"(#!/bin/bash
d=')" + trap + R"('
for s in INT TERM HUP QUIT; do trap "echo $s >>'$d/child'" $s; done
echo $$ >"$d/child.pid"
bash -c 'for s in INT TERM HUP QUIT; do trap "echo $s >>\"$1/grandchild\"; exit 3" $s; done
: >"$1/ready"
while :; do sleep 0.05; done' - "$d"
sleep 0.5
echo done >"$d/child-ended"
exit 1
)");
  const struct {
    int signal;
    const char* name;
    const char* recorded;
  } cases[] = {{SIGINT, "SIGINT", "INT\n"},
               {SIGTERM, "SIGTERM", "TERM\n"},
               {SIGHUP, "SIGHUP", "HUP\n"},
               {SIGQUIT, "SIGQUIT", "QUIT\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(trap);
    fs::create_directories(trap);
    Scenario scenario;
    scenario.branches = {"ue5.3"};
    scenario.makeExecutable = "bin/make-trapped";
    const std::unique_ptr<test::RunningProgram> run = StartRelease(scenario);
    ASSERT_TRUE(AwaitFile(trap + "/ready")) << run->Wait().stdoutText;
    ::kill(run->pid(), c.signal);
    const test::ProgramResult& result = run->Wait();
    ExpectFatal(result, std::string("The run was interrupted by ") + c.name + "!");
    // Passed on once, to the child and its child; the run ended after them.
    EXPECT_EQ(test::ReadFile(trap + "/child"), c.recorded);
    EXPECT_EQ(test::ReadFile(trap + "/grandchild"), c.recorded);
    EXPECT_EQ(test::ReadFile(trap + "/child-ended"), "done\n");
    EXPECT_FALSE(Alive(std::stoi(test::ReadFile(trap + "/child.pid"))));
    EXPECT_EQ(result.stdoutText.find("Failed to pack the handbook"), std::string::npos);
  }
}

// With no child to wait for (here the run waits for the browser to come
// back), an interrupt ends the run at once, and nothing of it goes on.
TEST_F(ReleaseTest, AnInterruptWithNoChildRunningEndsTheRunAtOnce) {
  const std::string opened = Path("opened.txt");
  test::WriteScript(Path("lazy-browser/xdg-open"),
                    "#!/bin/sh\nprintf '%s\\n' \"$1\" >'" + opened + "'\n");
  Scenario scenario;
  scenario.pathPrefix = Path("lazy-browser");
  scenario.branches = {"ue5.3"};
  const std::unique_ptr<test::RunningProgram> run = StartRelease(scenario);
  ASSERT_TRUE(AwaitFile(opened)) << run->Wait().stdoutText;
  ::kill(run->pid(), SIGTERM);
  const test::ProgramResult& result = run->Wait();
  ExpectFatal(result, "The run was interrupted by SIGTERM!");
  EXPECT_TRUE(Record().at("folders").empty());
  EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.3-v1.1.0.zip")));
}

// The processes below the test's directory that are still running (a
// zombie has ended): those whose command line or working directory names
// it.
std::vector<pid_t> RunningBelow(const std::string& directory) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat = test::ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
      continue;
    }
    std::string cmdline = test::ReadFile(entry.path() / "cmdline");
    std::error_code linkError;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", linkError).string();
    if (cmdline.find(directory) != std::string::npos || cwd.rfind(directory, 0) == 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// SIGHUP (the terminal closing, a lost ssh session) and SIGQUIT reach git as
// SIGINT does, and the run ends in the fatal exit; a run killed outright
// takes git down with it all the same. Either way nothing of git goes on in
// the clone, and the next run is clean.
TEST_F(ReleaseTest, NoGitOutlivesARunThatIsHungUpOnQuitOrKilledDuringTheClone) {
  const struct {
    int signal;
    const char* name;
    bool fatalExit;  // SIGKILL leaves the run no word
  } cases[] = {{SIGHUP, "SIGHUP", true}, {SIGQUIT, "SIGQUIT", true}, {SIGKILL, "SIGKILL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.branches = {"ue5.3"};
    // The server holds the pack back: git waits for it in the clone.
    test::WriteFile(Path("git-hold/hold"), "");
    fs::remove(Path("git-hold/holding"));
    const std::unique_ptr<test::RunningProgram> run = StartRelease(scenario);
    ASSERT_TRUE(AwaitFile(Path("git-hold/holding"))) << run->Wait().stdoutText;
    const std::vector<pid_t> git = RunningBelow(Work("repo"));
    ASSERT_FALSE(git.empty());
    ::kill(run->pid(), c.signal);
    const test::ProgramResult& result = run->Wait();
    if (c.fatalExit) {
      ExpectFatal(result, std::string("The run was interrupted by ") + c.name + "!");
    } else {
      EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
    }
    // Once the run has gone, git goes too, at once or soon after.
    std::vector<pid_t> left = RunningBelow(Work("repo"));
    for (int i = 0; i < 200 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = RunningBelow(Work("repo"));
    }
    EXPECT_EQ(left, std::vector<pid_t>{}) << "git was " << ::testing::PrintToString(git);

    fs::remove(Path("git-hold/hold"));
    const test::ProgramResult after = Run(scenario);
    EXPECT_EQ(after.exitStatus, 0) << after.stdoutText.substr(
        after.stdoutText.size() > 2000 ? after.stdoutText.size() - 2000 : 0);
  }
}

// Texts that git or make would take for options, and a password placed
// where git would show it, are refused before any program runs.
TEST_F(ReleaseTest, OptionsInDisguiseAndAMisplacedPasswordAreRefusedAtVerification) {
  const std::string marker = Path("ran");
  const struct {
    const char* name;
    std::function<void(Scenario&)> change;
    std::string cause;
  } cases[] = {
      {"a repository that is an option",
       [&](Scenario& s) { s.repositoryText = "--upload-pack=touch " + marker; },
       "Invalid repository '--upload-pack=touch " + marker + "': it starts with '-'!"},
      {"a make target that is an option",
       [&](Scenario& s) { s.makeTarget = "--eval=$(shell touch " + marker + ")"; },
       "Invalid make target '--eval=$(shell touch " + marker + ")': it starts with '-'!"},
      {"a branch that is an option",
       [&](Scenario& s) { s.branches = {"--upload-pack=touch " + marker}; },
       "Invalid branch name '--upload-pack=touch " + marker + "': it starts with '-'!"},
      {"the password in the address's path",
       [&](Scenario& s) {
         s.repositoryText = "http://{USERNAME}@127.0.0.1:1/{PASSWORD}/quarrystone.git";
       },
       "The {PASSWORD} placeholder may only stand in the user information of an http or https "
       "repository address, as in 'https://{USERNAME}:{PASSWORD}@git.example.com/plugin.git'!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    c.change(scenario);
    const test::ProgramResult result = Release(scenario);
    ExpectFatal(result, "Failed to verify the application configuration!");
    // The cause is the ERROR line right before the FATAL one.
    const std::size_t cause = result.stdoutText.find(" " + c.cause + "\nFATAL ");
    ASSERT_NE(cause, std::string::npos) << result.stdoutText.substr(
        result.stdoutText.size() > 1500 ? result.stdoutText.size() - 1500 : 0);
    EXPECT_EQ(result.stdoutText.compare(result.stdoutText.rfind('\n', cause) + 1, 6, "ERROR "), 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(Path("work")));
  }
}

// The password reaches no child's command line, and no child's environment
// but git's (and what git starts): every descendant of the program is
// watched in /proc while a whole release runs.
TEST_F(ReleaseTest, ThePasswordReachesNoChildButGit) {
  // Each program lingers a second, so that the watch cannot miss it even
  // on a machine busy with other work.
  const std::string browser = test::BrowserDir() + "/xdg-open";
  test::WriteScript(Path("slow/rsync"), "#!/bin/sh\nsleep 1\nexec rsync \"$@\"\n");
  test::WriteScript(Path("slow/make"), "#!/bin/sh\nsleep 1\nexec make \"$@\"\n");
  test::WriteScript(Path("slow-browser/xdg-open"),
                    "#!/bin/sh\nsleep 1\nexec '" + browser + "' \"$@\"\n");
  for (const char* engine : {"UE_5.3", "UE_5.4"}) {
    const std::string uat =
        Path("world/engines/" + std::string(engine) + "/Engine/Build/BatchFiles/RunUAT.sh");
    std::string script = test::ReadFile(uat);
    script.insert(script.find('\n') + 1, "sleep 1\n");
    test::WriteFile(uat, script);
  }
  Scenario scenario;
  scenario.pathPrefix = Path("slow-browser");
  scenario.rsyncExecutable = "slow/rsync";
  scenario.makeExecutable = "slow/make";

  const auto readProc = [](pid_t pid, const char* what) {
    std::string text = test::ReadFile("/proc/" + std::to_string(pid) + "/" + what);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
  };
  const auto parentOf = [](pid_t pid) -> pid_t {
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      return -1;
    }
    int parent = -1;
    char state = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
  };

  std::atomic<bool> done{false};
  std::set<std::string> seen;      // command lines of the children watched
  std::vector<std::string> leaks;  // where the password showed
  const std::unique_ptr<test::RunningProgram> run = StartRelease(scenario);
  const pid_t program = run->pid();
  std::thread watch([&] {
    while (!done) {
      std::map<pid_t, pid_t> parents;
      std::error_code ec;
      for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          const pid_t pid = std::stoi(name);
          parents[pid] = parentOf(pid);
        }
      }
      for (const auto& entry : parents) {
        const pid_t pid = entry.first;
        // The child of the program that this process descends from, if any.
        pid_t top = -1;
        for (pid_t p = pid; parents.count(p) != 0 && parents[p] > 1; p = parents[p]) {
          if (parents[p] == program) {
            top = p;
            break;
          }
        }
        if (top < 0) {
          continue;
        }
        const std::string commandLine = readProc(pid, "cmdline");
        const std::string environment = readProc(pid, "environ");
        const std::string topProgram = readProc(top, "cmdline");
        const bool underGit =
            fs::path(topProgram.substr(0, topProgram.find(' '))).filename() == "git";
        // Ended in the meantime, or not a program of its own yet: between
        // its start and its exec a child still shows our memory, with the
        // environment we were started with.
        if (commandLine.empty() || commandLine.rfind(Path("bin/kelto-packager"), 0) == 0) {
          continue;
        }
        seen.insert(commandLine);
        if (commandLine.find(kPassword) != std::string::npos) {
          leaks.push_back("command line of " + commandLine);
        }
        if (!underGit && environment.find(kPassword) != std::string::npos) {
          leaks.push_back("environment of " + commandLine);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const test::ProgramResult result = run->Wait();
  done = true;
  watch.join();
  ExpectNoPasswordAnywhere(result, kPassword);
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText.substr(
      result.stdoutText.size() > 2000 ? result.stdoutText.size() - 2000 : 0);
  EXPECT_EQ(leaks, std::vector<std::string>{});
  // Every kind of child was seen while it ran.
  for (const std::string& expected :
       {Path("slow/rsync"), Path("slow/make"), std::string("RunUAT.sh"),
        Path("slow-browser/xdg-open"), std::string("git clone")}) {
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& line) {
      return line.find(expected) != std::string::npos;
    })) << expected;
  }
}

}  // namespace
}  // namespace kp
