// The modes of the command line, each run with the built program in the
// world of the release tests: help, version and refused lines touch
// nothing; the check lists every failure it finds; a release without upload
// keeps its archives and calls no Google; an upload of the archives already
// built finishes a release whose upload failed, without building again.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "base/format.h"
#include "pipeline/release_world.h"
#include "support/program_lookup.h"

namespace kp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExpectedEntries;
using test::kFarewell;
using test::kFolder;
using test::ProgramResult;
using test::Scenario;

const std::vector<std::string> kArchiveNames = {"Quarrystone-ue5.3-v1.1.0.zip",
                                                "Quarrystone-ue5.4-v1.1.0.zip"};

// What lies on this machine's disks below `root`: every file with its size
// and a hash of its content. Google's side (the stand-in's state) is not
// part of it.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == fs::path(root) / "google") {
      it.disable_recursion_pending();
      continue;
    }
    std::string content = it->is_regular_file(ec) ? test::ReadFile(it->path()) : "<dir>";
    files[it->path().string()] =
        std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>()(content));
  }
  return files;
}

// The paths that differ between two snapshots (added, removed or changed).
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, digest] : before) {
    const auto it = after.find(path);
    if (it == after.end() || it->second != digest) {
      changed.push_back(path);
    }
  }
  for (const auto& [path, digest] : after) {
    if (!before.contains(path)) {
      changed.push_back(path);
    }
  }
  return changed;
}

// The failures the check listed before its summary, in order.
std::vector<std::string> ListedFailures(const std::string& output) {
  std::vector<std::string> failures;
  const std::size_t list = output.rfind(" The check has found these problems:\n");
  if (list == std::string::npos) {
    return failures;
  }
  const std::regex line(R"(^ERROR \S+ \S+  - (.*)$)");
  for (const std::string& text : Split(output.substr(list), '\n')) {
    std::smatch match;
    if (std::regex_match(text, match, line)) {
      failures.push_back(match[1]);
    }
  }
  return failures;
}

std::string LastLine(const std::string& output) {
  const std::vector<std::string> lines = Split(output, '\n');
  return lines.size() >= 2 ? lines[lines.size() - 2] : "";
}

std::string Sha256Of(const std::string& path) {
  const ProgramResult sum = test::RunProgram({test::FindProgram("sha256sum"), path});
  EXPECT_EQ(sum.exitStatus, 0);
  return sum.stdoutText.substr(0, 64);
}

class ModesTest : public test::ReleaseWorld {
 protected:
  // Programs first on PATH that note each call of git (its subcommand and
  // options), rsync and make before they run the real ones; and an
  // automation tool that notes each call. What was noted: Calls().
  Scenario Spied(Scenario scenario) {
    const std::string log = Path("calls.log");
    test::WriteScript(Path("spy/git"),
                      "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -*|ls-remote|clone) printf "
                      "'%s ' \"$a\" >>'" +
                          log + "';; esac; done\necho >>'" + log + "'\nexec '" +
                          test::FindProgram("git") + "' \"$@\"\n");
    for (const char* program : {"rsync", "make"}) {
      test::WriteScript(Path(std::string("spy/") + program),
                        "#!/bin/sh\necho " + std::string(program) + " >>'" + log + "'\nexec '" +
                            test::FindProgram(program) + "' \"$@\"\n");
    }
    for (const char* engine : {"UE_5.3", "UE_5.4"}) {
      const std::string script =
          Path("world/engines/" + std::string(engine) + "/Engine/Build/BatchFiles/RunUAT.sh");
      std::string body = test::ReadFile(script);
      body.insert(body.find('\n') + 1, "echo RunUAT >>'" + log + "'\n");
      test::WriteScript(script, body);
    }
    scenario.pathPrefix = Path("spy");
    return scenario;
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (std::string line : Split(test::ReadFile(Path("calls.log")), '\n')) {
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      if (!line.empty()) {
        calls.push_back(line);
      }
    }
    return calls;
  }
};

// Help, version and every refused line answer at once: no configuration is
// read, no directory is touched, nothing is asked of git or Google.
TEST_F(ModesTest, HelpVersionAndRefusedLinesTouchNothing) {
  const Scenario scenario;
  StartGoogle(scenario);
  test::WriteFile(Work("archive/Quarrystone-ue5.3-v1.0.0.zip"), "an earlier archive");
  test::WriteFile(Work("repo/ue5.3/leftover.txt"), "an earlier clone");
  const std::map<std::string, std::string> before = Snapshot(dir().string());

  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string stdoutText;
    std::string stderrText;
  } cases[] = {
      {{"--help"}, 0, app::Usage(), ""},
      {{"-h", "--config", "missing.yaml"}, 0, app::Usage(), ""},
      {{"--version"}, 0, app::VersionText(), ""},
      {{"--bogus"}, 64, "", "kelto-packager: unknown argument '--bogus'\n" + app::Usage()},
      // What the refusal quotes cannot forge a line or drive the terminal.
      {{"--bogus\nINFO 2031/04/05 09:07:03 Have a good day :)\x1b[2J"},
       64,
       "",
       "kelto-packager: unknown argument '--bogus\\nINFO 2031/04/05 09:07:03 Have a good day "
       ":)\\x1b[2J'\n" +
           app::Usage()},
      {{"--check", "--upload-only"},
       64,
       "",
       "kelto-packager: '--check' and '--upload-only' cannot be combined: give one mode at "
       "most\n" +
           app::Usage()},
      {{"--no-upload", "--config"},
       64,
       "",
       "kelto-packager: '--config' needs a FILE\n" + app::Usage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramResult result = Run(scenario, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.stdoutText, c.stdoutText);
    EXPECT_EQ(result.stderrText, c.stderrText);
    EXPECT_EQ(Changes(before, Snapshot(dir().string())), std::vector<std::string>{});
  }
  EXPECT_NE(app::VersionText().find(std::string(" v")), std::string::npos);
  EXPECT_TRUE(Record().at("requests").empty());
}

// On the demo's world every check passes, with or without a cached token;
// nothing on disk changes and no browser opens.
TEST_F(ModesTest, TheCheckPassesInTheDemoWorldAndChangesNothing) {
  const Scenario scenario;
  StartGoogle(scenario);
  // Named on the command line, from elsewhere: the search would find none.
  fs::create_directories(Path("conf"));
  fs::rename(Path("run/kelto-packager.yaml"), Path("conf/release.yaml"));
  const std::map<std::string, std::string> before = Snapshot(dir().string());

  const ProgramResult first = Run(scenario, {"--config", "../conf/release.yaml", "--check"});
  EXPECT_EQ(first.exitStatus, 0) << first.stdoutText;
  EXPECT_NE(first.stdoutText.find(" - File: " + Path("conf/release.yaml") + "\n"),
            std::string::npos);
  EXPECT_NE(first.stdoutText.find(" - A release would get the version: v1.1.0\n"),
            std::string::npos);
  EXPECT_NE(first.stdoutText.find("the next release opens the browser"), std::string::npos)
      << first.stdoutText;
  EXPECT_TRUE(std::regex_match(LastLine(first.stdoutText),
                               std::regex(R"(INFO \S+ \S+ All 16 checks have passed!)")))
      << LastLine(first.stdoutText);
  EXPECT_EQ(Changes(before, Snapshot(dir().string())), std::vector<std::string>{});
  EXPECT_TRUE(Record().at("authorizations").empty());
  EXPECT_TRUE(Record().at("tokens").empty());

  // A release caches a token; the check renews it without saving anything.
  fs::copy_file(Path("conf/release.yaml"), Path("run/kelto-packager.yaml"));
  ASSERT_EQ(Run(scenario).exitStatus, 0);
  const std::string token = test::ReadFile(Path("home/.config/kelto-packager/token.json"));
  ASSERT_NE(token, "");
  // The browser stand-in finishes in the background after the release.
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  const std::map<std::string, std::string> released = Snapshot(dir().string());
  const std::size_t grants = Record().at("tokens").size();

  const ProgramResult second = Run(scenario, {"--check"});
  EXPECT_EQ(second.exitStatus, 0) << second.stdoutText;
  EXPECT_EQ(second.stdoutText.find("opens the browser"), std::string::npos);
  EXPECT_TRUE(std::regex_match(LastLine(second.stdoutText),
                               std::regex(R"(INFO \S+ \S+ All 16 checks have passed!)")));
  const json record = Record();
  ASSERT_EQ(record.at("tokens").size(), grants + 1);
  EXPECT_EQ(record["tokens"].back().at("grant_type"), "refresh_token");
  EXPECT_EQ(record.at("folders").size(), 1u);
  // The log file was not written to, the token not replaced.
  EXPECT_EQ(Changes(released, Snapshot(dir().string())), std::vector<std::string>{});
}

TEST_F(ModesTest, TheCheckListsEveryFailureItFindsInOneRun) {
  const std::string token = Path("home/.config/kelto-packager/token.json");
  const std::string script = Path("world/engines/UE_5.3/Engine/Build/BatchFiles/RunUAT.sh");
  struct Case {
    const char* name;
    std::function<void(Scenario&)> change;
    std::function<std::vector<std::string>()> failures;
  };
  const Case cases[] = {
      {"a missing branch alone",
       [](Scenario& s) {
         s.branches = {"ue5.3", "ue9.9"};
         s.engineBranches = {"ue5.3", "ue9.9"};
       },
       [] { return std::vector<std::string>{"The branch 'ue9.9' does not exist on the remote!"}; }},
      {"a stage directory below a variable that is not set",
       [](Scenario& s) { s.stageDirectory = "work/${KP_UNSET_STAGE_ROOT}/stage"; },
       [&] {
         return std::vector<std::string>{
             "The work directory Config.Rsync.DestinationDirectory '" +
             Path("work/${KP_UNSET_STAGE_ROOT}/stage") +
             "' refers to the undefined variable ${KP_UNSET_STAGE_ROOT}!"};
       }},
      {"a missing branch, a wrong password, a missing engine script and a token that cannot be "
       "read",
       [&](Scenario& s) {
         s.branches = {"ue5.3", "ue9.9"};
         s.password = "not-the-password";
         fs::remove(script);
         test::WriteFile(token, "{\"access_token\": \"cut sh");
       },
       [&] {
         return std::vector<std::string>{
             "Failed to fetch the latest tag from repository '" +
                 ShownRepository("quarrystone.git") + "'!",
             "The branch 'ue5.3' could not be confirmed: the repository did not answer!",
             "The branch 'ue9.9' could not be confirmed: the repository did not answer!",
             "The engine '" + Path("world/engines/UE_5.3") +
                 "' of the branch 'ue5.3' has no automation tool script '" + script + "'!",
             "Could not find any engine paths for the branch 'ue9.9'!",
             "Could not find any NDK paths for the branch 'ue9.9'!",
             "Failed to decode the cached Google Drive OAuth2 token from '" + token + "'!",
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    StartGoogle(scenario);
    c.change(scenario);
    test::WriteFile(Path("run/kelto-packager.yaml"), ConfigYaml(scenario));
    const ProgramResult result = Run(scenario, {"--check"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> failures = c.failures();
    EXPECT_EQ(ListedFailures(result.stdoutText), failures) << result.stdoutText;
    EXPECT_TRUE(std::regex_match(LastLine(result.stdoutText),
                                 std::regex(R"(ERROR \S+ \S+ )" + std::to_string(failures.size()) +
                                            " of 16 checks have failed!")))
        << LastLine(result.stdoutText);
    // A failed check is no fatal exit: no prompt, and nothing on Drive.
    EXPECT_EQ(result.stdoutText.find("FATAL"), std::string::npos);
    EXPECT_TRUE(Record().at("folders").empty());
    EXPECT_TRUE(Record().at("authorizations").empty());
  }
}

TEST_F(ModesTest, WithoutUploadTheArchivesStayAndGoogleIsNotAsked) {
  const Scenario scenario;
  StartGoogle(scenario);
  const ProgramResult result = Run(scenario, {"--no-upload"});
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  EXPECT_TRUE(
      std::regex_search(result.stdoutText, std::regex(R"(INFO \S+ \S+ Have a good day :\)\n$)")));
  EXPECT_TRUE(Record().at("requests").empty());
  EXPECT_TRUE(Record().at("tokens").empty());
  EXPECT_FALSE(fs::exists(Path("home/.config/kelto-packager/token.json")));

  // Each archive is named with its size and checksum, in branch order.
  std::size_t at = 0;
  for (const std::string& name : kArchiveNames) {
    SCOPED_TRACE(name);
    const std::string archive = Work("archive/" + name);
    const test::ZipArchiveRead zip = test::ReadZipFile(archive);
    EXPECT_EQ(zip.error, "");
    EXPECT_EQ(zip.Names(), ExpectedEntries());
    const std::string lines = " - Archive: " + archive + "\n" +
                              "INFO \\S+ \\S+  - Size: " + std::to_string(fs::file_size(archive)) +
                              " bytes\n" + "INFO \\S+ \\S+  - SHA-256: " + Sha256Of(archive) + "\n";
    std::smatch match;
    const std::string rest = result.stdoutText.substr(at);
    ASSERT_TRUE(std::regex_search(rest, match, std::regex(lines))) << result.stdoutText;
    at += static_cast<std::size_t>(match.position(0) + match.length(0));
  }
  EXPECT_TRUE(IsEmptyDirectory(Work("repo")));
  EXPECT_TRUE(IsEmptyDirectory(Work("stage")));

  // The archives hold what a whole release uploads, entry for entry. The
  // handbook's files are made anew by every run, with that run's times
  // inside them: their names count, not their bytes.
  std::vector<test::ZipArchiveRead> kept;
  for (const std::string& name : kArchiveNames) {
    kept.push_back(test::ReadZipFile(Work("archive/" + name)));
  }
  ASSERT_EQ(Run(scenario).exitStatus, 0);
  const json files = Record().at("files");
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const test::ZipArchiveRead uploaded =
        test::ReadZipFile(files[i].at("content").get<std::string>());
    ASSERT_EQ(uploaded.entries.size(), kept[i].entries.size());
    for (std::size_t j = 0; j < kept[i].entries.size(); ++j) {
      SCOPED_TRACE(kept[i].entries[j].central.name);
      EXPECT_EQ(uploaded.entries[j].central.name, kept[i].entries[j].central.name);
      if (!kept[i].entries[j].central.name.starts_with("Documentation/")) {
        EXPECT_TRUE(uploaded.entries[j].content == kept[i].entries[j].content);
      }
      EXPECT_EQ(uploaded.entries[j].central.externalAttributes,
                kept[i].entries[j].central.externalAttributes);
    }
  }
}

TEST_F(ModesTest, UploadOnlyFinishesAReleaseWhoseUploadFailed) {
  // Google refuses the second archive for good (over quota): the release
  // leaves a folder with the first and both archives on disk.
  Scenario scenario;
  scenario.standinOptions = {"--chunk-status", "2=403:storageQuotaExceeded"};
  StartGoogle(scenario);
  const ProgramResult failed = Run(scenario);
  ExpectFatal(failed,
              std::string("Failed to upload the archives to '") + kFolder + "' on Google Drive!");
  ASSERT_EQ(Record().at("files").size(), 1u);
  std::vector<std::string> local;
  for (const std::string& name : kArchiveNames) {
    local.push_back(test::ReadFile(Work("archive/" + name)));
    ASSERT_NE(local.back(), "");
  }

  // An archive that is missing, cannot be read whole or is not a file of
  // its own stops the run before anything is asked of Google; a FIFO does
  // not hold it.
  const Scenario spied = Spied(scenario);
  const std::string second = Work("archive/" + kArchiveNames[1]);
  const std::size_t requests = Record().at("requests").size();
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string message;
  } refusals[] = {
      {"missing", [&] { fs::remove(second); }, "Could not find the archive '" + second + "'!"},
      {"cut short", [&] { test::WriteFile(second, local[1].substr(0, local[1].size() - 100)); },
       "The archive '" + second + "' is not a readable zip archive!"},
      {"a link to a whole copy",
       [&] {
         test::WriteFile(Path("copy.zip"), local[1]);
         fs::create_symlink(Path("copy.zip"), second);
       },
       "The archive '" + second + "' is not a readable zip archive!"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0); },
       "The archive '" + second + "' is not a readable zip archive!"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    fs::remove(second);
    refusal.damage();
    ExpectFatal(Run(spied, {"--upload-only"}), refusal.message);
    EXPECT_EQ(Record().at("requests").size(), requests);
  }
  fs::remove(second);
  test::WriteFile(second, local[1]);
  fs::remove(Path("calls.log"));

  const ProgramResult result = Run(spied, {"--upload-only"});
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  EXPECT_TRUE(
      std::regex_search(result.stdoutText, std::regex(R"(INFO \S+ \S+ Have a good day :\)\n$)")));
  // Only the tag query ran: no clone, no rsync, no make, no build check.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"-c ls-remote --exit-code --refs "
                                               "--sort=version:refname --tags --"}));
  EXPECT_EQ(result.stdoutText.find("Cloning..."), std::string::npos);

  // A new folder, shared, holds both archives with the local bytes.
  const json record = Record();
  ASSERT_EQ(record.at("folders").size(), 2u);
  const json& folder = record["folders"][1];
  EXPECT_EQ(folder.at("name"), kFolder);
  std::vector<json> inFolder;
  for (const json& file : record.at("files")) {
    if (file.at("parents") == json::array({folder.at("id")})) {
      inFolder.push_back(file);
    }
  }
  ASSERT_EQ(inFolder.size(), 2u);
  for (std::size_t i = 0; i < inFolder.size(); ++i) {
    SCOPED_TRACE(kArchiveNames[i]);
    EXPECT_EQ(inFolder[i].at("name"), kArchiveNames[i]);
    EXPECT_TRUE(test::ReadFile(inFolder[i].at("content").get<std::string>()) == local[i]);
  }
  ASSERT_EQ(record.at("permissions").size(), 1u);
  EXPECT_EQ(record["permissions"][0].at("fileId"), folder.at("id"));
  EXPECT_NE(result.stdoutText.find(" - " + folder.at("webViewLink").get<std::string>() + "\n"),
            std::string::npos);
  // The archives are removed as a release removes them.
  EXPECT_TRUE(IsEmptyDirectory(Work("archive")));
}

// The authorisation in the browser, which may wait minutes, comes after
// `--upload-only` has read the archives through and after a release has
// written them. An archive replaced in that time (here by the browser,
// just before it opens the page) is not what goes up: the run fails naming
// it, nothing of it reaches Drive, and nothing is shared.
TEST_F(ModesTest, AnArchiveReplacedBeforeItsUploadIsNeitherUploadedNorShared) {
  const std::string first = Work("archive/" + kArchiveNames[0]);
  const std::string second = Work("archive/" + kArchiveNames[1]);
  const std::string changed = "'" + first + "' has changed since it was written or checked: ";
  const struct {
    const char* name;
    std::string replace;  // shell commands
    std::string cause;    // the start of the ERROR line before the FATAL one
    bool sessionOpened;   // the upload got as far as its session, without the last byte
  } cases[] = {
      {"a link to /etc/passwd", "rm -f \"$A\" && ln -s /etc/passwd \"$A\"",
       changed + "another file is in its place", false},
      {"a stub written over it", "head -c 100 /dev/urandom >\"$A\"",
       changed + "it has 100 bytes, not ", false},
      {"another zip moved into its place", "cp \"$B\" \"$A.new\" && mv \"$A.new\" \"$A\"",
       changed + "another file is in its place", false},
      {"the same size with other bytes",
       "printf 'XXXX' | dd of=\"$A\" bs=1 seek=2000 conv=notrunc 2>/dev/null",
       changed + "its SHA-256 is ", true},
      {"a FIFO in its place", "rm -f \"$A\" && mkfifo \"$A\"",
       changed + "another file is in its place", false},
  };
  Scenario scenario;
  scenario.pathPrefix = Path("replacing-browser");
  StartGoogle(scenario);
  ASSERT_EQ(Run(scenario, {"--no-upload"}).exitStatus, 0);
  fs::create_directories(Path("kept"));
  for (const std::string& name : kArchiveNames) {
    fs::copy_file(Work("archive/" + name), Path("kept/" + name));
  }
  for (const bool uploadOnly : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(uploadOnly ? "--upload-only, " : "release, ") + c.name);
      if (uploadOnly) {
        for (const std::string& name : kArchiveNames) {
          fs::remove(Work("archive/" + name));
          fs::copy_file(Path("kept/" + name), Work("archive/" + name));
        }
      }
      test::WriteScript(Path("replacing-browser/xdg-open"),
                        "#!/bin/sh\nA='" + first + "'\nB='" + second + "'\n" + c.replace +
                            "\nexec '" + test::BrowserDir() + "/xdg-open' \"$@\"\n");
      StartGoogle(scenario);
      const ProgramResult result =
          Run(scenario,
              uploadOnly ? std::vector<std::string>{"--upload-only"} : std::vector<std::string>{});
      ExpectFatal(result, std::string("Failed to upload the archives to '") + kFolder +
                              "' on Google Drive!");
      const std::size_t fatal = result.stdoutText.rfind("\nFATAL ");
      const std::size_t error = result.stdoutText.rfind("\nERROR ", fatal);
      ASSERT_NE(error, std::string::npos);
      const std::string line = result.stdoutText.substr(error + 1, fatal - error - 1);
      EXPECT_TRUE(std::regex_search(line, std::regex("^ERROR \\S+ \\S+ ")));
      EXPECT_NE(line.find(" " + c.cause), std::string::npos) << line;

      const json record = Record();
      EXPECT_EQ(record.at("authorizations").size(), 1u);
      EXPECT_EQ(record.at("uploads").size(), c.sessionOpened ? 1u : 0u);
      EXPECT_TRUE(record.at("files").empty());
      EXPECT_TRUE(record.at("permissions").empty());
      fs::remove(first);
    }
  }
}

// An endless answer ends the run at the limit of an answer's body, in
// little memory: here the token endpoint's answer in the authorisation,
// which is tried once. The run is capped in address space, so that a run
// without that limit fails at the cap instead of filling the machine.
TEST_F(ModesTest, AnEndlessAnswerEndsTheRunAtItsLimitInLittleMemory) {
#ifdef KP_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory does not fit under the cap";
#endif
  Scenario scenario;
  StartGoogle(scenario);
  ASSERT_EQ(Run(scenario, {"--no-upload"}).exitStatus, 0);
  scenario.standinOptions = {"--flood", "token"};
  StartGoogle(scenario);
  fs::remove(Path("logs/kelto-packager.log"));
  const ProgramResult run =
      test::RunProgram({std::string(KP_BINARY_DIR) + "/tools/run_capped", "--address-space-mib",
                        "1536", Path("capped"), Path("bin/kelto-packager"), "--upload-only"},
                       Environment(scenario), Path(scenario.runDirectory));
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  const std::vector<std::string> result = Split(test::ReadFile(Path("capped")), '\n');
  ASSERT_EQ(result.size(), 7u) << test::ReadFile(Path("capped"));
  EXPECT_EQ(result[1], "1");  // the fatal exit, not a crash
  EXPECT_LT(std::stoll(result[5]), 64 * 1024) << "peak resident KiB";

  const std::string log = test::ReadFile(Path("logs/kelto-packager.log"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\nERROR \\S+ \\S+ POST http://127\\.0\\.0\\.1:[0-9]+/token: the "
                      "answer's body is larger than the 1048576 bytes allowed\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\nFATAL \\S+ \\S+ Failed to upload the archives "
                                                "to '[^']+' on Google Drive!\n$")))
      << log;
  EXPECT_TRUE(Record().at("folders").empty());
}

}  // namespace
}  // namespace kp
