// Whole releases of the sample plug-in with the built program: real git
// (over HTTP with a user name and a password), rsync and make, the
// automation tool's stand-in in sample engine roots, and the Google
// stand-in with a browser stand-in. Each run is checked for its exit, its
// last lines, what Google received and what it left on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "pipeline/release_world.h"

namespace kp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExpectedEntries;
using test::kFarewell;
using test::kFolder;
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

}  // namespace
}  // namespace kp
