// Whole releases against the Google stand-in answering as Google does for
// real accounts: a domain's sharing rules, a consent screen with Drive
// unticked, a token of another OAuth client, a folder creation that fails
// after the fact with the clocks apart, a web client authorised again, a
// chunk refused, a full Drive, and a browser that never comes back.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/release_world.h"

namespace kp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExpectedEntries;
using test::kFolder;
using test::Scenario;

const std::string kUploadFailed =
    std::string("Failed to upload the archives to '") + kFolder + "' on Google Drive!";

class GoogleReleaseTest : public test::ReleaseWorld {
 protected:
  std::string TokenFile() const { return Path("home/.config/kelto-packager/token.json"); }

  // A release on the Google of the run before, ended by force when it has
  // not ended within two minutes.
  test::ProgramResult RunBounded(const Scenario& scenario) {
    const std::unique_ptr<test::RunningProgram> running = StartRelease(scenario, false);
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        ::kill(running->pid(), SIGKILL);
      }
    });
    test::ProgramResult result = running->Wait();
    ended = true;
    watchdog.join();
    return result;
  }

  static std::string Tail(const test::ProgramResult& result) {
    const std::string& text = result.stdoutText;
    return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  }

  // The run uploaded both archives whole into one folder, its only one,
  // shared it and printed its link.
  void ExpectPublished(const test::ProgramResult& result, const json& record) {
    ASSERT_EQ(result.exitStatus, 0) << Tail(result);
    ASSERT_EQ(record.at("folders").size(), 1u);
    const json& folder = record["folders"][0];
    ASSERT_EQ(record.at("files").size(), 2u);
    for (const json& file : record["files"]) {
      EXPECT_EQ(file.at("parents"), json::array({folder.at("id")}));
      EXPECT_EQ(EntriesOf(file), ExpectedEntries());
      EXPECT_EQ(file.at("md5"), test::Md5Of(file.at("content").get<std::string>()));
    }
    ASSERT_EQ(record.at("permissions").size(), 1u);
    EXPECT_EQ(record["permissions"][0].at("fileId"), folder.at("id"));
    EXPECT_NE(result.stdoutText.find(" - " + folder.at("webViewLink").get<std::string>() + "\n"),
              std::string::npos);
    EXPECT_TRUE(IsEmptyDirectory(Work("archive")));
  }

  void ExpectArchivesKept() {
    EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.3-v1.1.0.zip")));
    EXPECT_TRUE(fs::exists(Work("archive/Quarrystone-ue5.4-v1.1.0.zip")));
  }

  static bool Shows(const test::ProgramResult& result, const std::string& line) {
    for (const std::string& shown : Lines(result.stdoutText)) {
      if (shown == line) {
        return true;
      }
    }
    return false;
  }

  std::size_t BrowserOpenings() const { return test::FileLines(Path("browser/opened.txt")).size(); }
};

TEST_F(GoogleReleaseTest, GoogleAnsweringAsForRealAccountsIsMetAsItSays) {
  const std::string expiredAccess = "\"expiry\":\"2001-02-03T04:05:06Z\"}\n";
  struct Case {
    std::string name;
    std::function<void(Scenario&)> change;
    // After the stand-in has started, before the run.
    std::function<void()> prepare;
    std::function<void(const test::ProgramResult&, const Scenario&)> check;
  };
  const std::vector<Case> cases = {
      {"a domain that forbids sharing with anyone with the link",
       [](Scenario& s) {
         s.standinOptions = {"--permission-status", "403:publishOutNotPermitted"};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         ExpectFatal(result, kUploadFailed);
         const json record = Record();
         ASSERT_EQ(record.at("folders").size(), 1u);
         EXPECT_EQ(record.at("files").size(), 2u);
         EXPECT_TRUE(record.at("permissions").empty());
         EXPECT_TRUE(Shows(result, std::string("WARN The folder '") + kFolder +
                                       "' holds every archive but is not shared: " +
                                       record["folders"][0].at("webViewLink").get<std::string>()));
         ExpectArchivesKept();
       }},
      {"a consent with Drive unticked",
       [](Scenario& s) {
         s.standinOptions = {"--drive-unticked", "1"};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario& scenario) {
         ExpectFatal(result, kUploadFailed);
         EXPECT_TRUE(Shows(result,
                           "ERROR Google Drive access was not granted on the consent screen (the "
                           "token grants nothing). The token is not kept: the next run asks "
                           "again in the browser, where the box for Google Drive must be ticked."));
         EXPECT_FALSE(fs::exists(TokenFile()));
         ExpectArchivesKept();
         // The next run asks again, and Drive is ticked this time.
         const test::ProgramResult again = RunBounded(scenario);
         EXPECT_EQ(BrowserOpenings(), 2u);
         ExpectPublished(again, Record());
       }},
      {"a token made with another OAuth client",
       [](Scenario& s) {
         s.standinOptions = {"--foreign-refresh-token", "rt-other"};
       },
       [&] {
         test::WriteFile(
             TokenFile(),
             "{\"access_token\":\"at-other\",\"refresh_token\":\"rt-other\"," + expiredAccess);
       },
       [&](const test::ProgramResult& result, const Scenario&) {
         const json record = Record();
         ExpectPublished(result, record);
         EXPECT_EQ(BrowserOpenings(), 1u);
         const json cached = json::parse(test::ReadFile(TokenFile()), nullptr, false);
         ASSERT_TRUE(cached.is_object());
         EXPECT_EQ(cached.value("access_token", ""),
                   record["tokens"].back().value("access_token", "(none issued)"));
         EXPECT_NE(cached.value("refresh_token", "rt-other"), "rt-other");
       }},
      {"a folder made before its creation failed, with this machine's clock 5 s ahead",
       [](Scenario& s) {
         s.standinOptions = {"--clock-offset", "-5",   "--fault", "folder:1=503+made",
                             "--seed-folder",  kFolder};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         ExpectPublished(result, Record());
       }},
      {"a folder made before its creation failed, with this machine's clock 10 min behind",
       [](Scenario& s) {
         s.standinOptions = {"--clock-offset",    "600",           "--fault",
                             "folder:1=503+made", "--seed-folder", kFolder};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         ExpectPublished(result, Record());
       }},
      {"a web client authorised a second time",
       [](Scenario& s) {
         s.standinOptions = {"--client-type", "web", "--redirect-uri",
                             "http://127.0.0.1:{AUTH_PORT}/"};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario& scenario) {
         ASSERT_EQ(result.exitStatus, 0) << Tail(result);
         fs::remove(TokenFile());
         const test::ProgramResult again = RunBounded(scenario);
         ASSERT_EQ(again.exitStatus, 0) << Tail(again);
         EXPECT_EQ(BrowserOpenings(), 2u);
         const json cached = json::parse(test::ReadFile(TokenFile()), nullptr, false);
         ASSERT_TRUE(cached.is_object());
         EXPECT_FALSE(cached.value("refresh_token", "").empty()) << cached.dump();
       }},
      {"a chunk refused with 403 forbidden",
       [](Scenario& s) {
         s.standinOptions = {"--chunk-status", "1=403:forbidden"};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         const json record = Record();
         ExpectPublished(result, record);
         EXPECT_EQ(record.at("uploads").size(), 3u);  // one new session
       }},
      {"a full Drive",
       [](Scenario& s) {
         s.standinOptions = {"--chunk-status", "1=403:storageQuotaExceeded"};
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         ExpectFatal(result, kUploadFailed);
         EXPECT_TRUE(
             Shows(result,
                   "ERROR Google Drive refused to take the contents of "
                   "'Quarrystone-ue5.3-v1.1.0.zip': 403 The user's Drive storage quota "
                   "has been exceeded. (storageQuotaExceeded): the account's Google Drive is "
                   "full; make room in it (or get more storage), then upload the "
                   "archives kept on disk with --upload-only"));
         EXPECT_EQ(Record().at("uploads").size(), 1u);
         ExpectArchivesKept();
       }},
      {"an unattended run whose browser is never sent back",
       [](Scenario& s) {
         s.standinOptions = {"--auth-mode", "error-page"};
         s.googleDrive = "  UnattendedAuthTimeout: 2\n";
       },
       nullptr,
       [&](const test::ProgramResult& result, const Scenario&) {
         ExpectFatal(result, kUploadFailed);
         EXPECT_TRUE(
             Shows(result,
                   "ERROR No answer came back from the browser within 2 seconds, and nobody can be "
                   "asked at this console (its standard input is not a terminal). To authorize a "
                   "machine that runs unattended, run kelto-packager once in a console, where the "
                   "browser opens and you can allow access, or copy the token file from a machine "
                   "that has authorized, as doc/google-drive.md says under \"Unattended "
                   "machines\"."));
         EXPECT_TRUE(Record().at("folders").empty());
         ExpectArchivesKept();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("browser"));
    Scenario scenario;
    c.change(scenario);
    StartGoogle(scenario);
    if (c.prepare) {
      c.prepare();
    }
    const test::ProgramResult result = RunBounded(scenario);
    c.check(result, scenario);
  }
}

}  // namespace
}  // namespace kp
