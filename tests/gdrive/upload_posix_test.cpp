#include <gmock/gmock.h>

#include <functional>
#include <regex>

#include "base/format.h"
#include "gdrive/drive.h"
#include "gdrive/drive_fixture.h"
#include "gdrive/gdrive.h"
#include "gdrive/progress.h"
#include "gdrive/upload_session.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace kp::gdrive {
namespace {

using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr std::int64_t kMiB = 1024 * 1024;
const std::string kFailed = "Failed to upload the archives to 'Release 1.2.3' on Google Drive!";

// Drive's requests that carried bytes of a file.
std::vector<std::string> dataRanges(const nlohmann::json& record) {
  std::vector<std::string> ranges;
  for (const nlohmann::json& request : record["requests"]) {
    const std::string range = request.value("contentRange", "");
    if (request["method"] == "PUT" && !range.empty() && range.find('*') == std::string::npos) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

class GoogleUploadTest : public DriveFixture {
 protected:
  // A stand-in that accepts the cached token, and that token on disk.
  void StartWithCachedToken(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--access-token", "seed-token"});
    StartStandin(options);
    WriteCredentials();
    WriteCachedToken();
  }
};

TEST_F(GoogleUploadTest, AFortyMebibyteArchiveGoesUpInThreeChunks) {
  StartWithCachedToken();
  test::WriteNoise(Path("Plugin-1.2.3.zip"), 40 * kMiB);
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {Path("Plugin-1.2.3.zip")}, Settings(), Quick()));

  const nlohmann::json record = standin->Record();
  ASSERT_EQ(record["folders"].size(), 1u);
  ASSERT_EQ(record["files"].size(), 1u);
  const std::string folderId = record["folders"][0]["id"];
  const std::string fileId = record["files"][0]["id"];
  const std::string speed = "[0-9]+\\.[0-9] [KMGTP]?B/s";
  EXPECT_THAT(
      log.Lines(),
      ElementsAre(
          "INFO Uploading to Google Drive...", "INFO  - Folder: Release 1.2.3",
          "INFO Reading the Google Drive credentials...",
          "INFO Parsing and configuring the Google Drive OAuth2 credentials...",
          "INFO Initializing the Google Drive client...",
          "INFO Loading the cached Google Drive OAuth2 token from: " + Path("token.json"),
          "INFO Creating folder 'Release 1.2.3' on Google Drive...",
          "INFO Uploading 'Plugin-1.2.3.zip' Google Drive...", "INFO  - Folder: Release 1.2.3",
          "INFO  - MIME Type: application/octet-stream",
          MatchesRegex("INFO  - Uploading  16\\.0 MB / 40\\.0 MB  Progress 40%  Speed " + speed),
          MatchesRegex("INFO  - Uploading  32\\.0 MB / 40\\.0 MB  Progress 80%  Speed " + speed),
          MatchesRegex("INFO  - Uploading  40\\.0 MB / 40\\.0 MB  Progress 100%  Speed " + speed),
          MatchesRegex("INFO  - Uploaded at the average speed of '" + speed + "'\\."),
          "INFO  - Google Drive with ID: " + fileId,
          "INFO All files have been successfully uploaded to 'Release 1.2.3' on Google Drive!",
          "INFO Sharing 'Release 1.2.3' with anyone with the link...",
          "INFO You could now share the following link with Epic Market Place:",
          "INFO  - " + record["folders"][0]["webViewLink"].get<std::string>(), "INFO Done!"));

  EXPECT_EQ(record["folders"][0]["name"], "Release 1.2.3");
  EXPECT_EQ(record["folders"][0]["parents"], nlohmann::json::array());
  const nlohmann::json& file = record["files"][0];
  EXPECT_EQ(file["name"], "Plugin-1.2.3.zip");
  EXPECT_EQ(file["parents"], nlohmann::json::array({folderId}));
  EXPECT_EQ(file["mimeType"], "application/octet-stream");
  EXPECT_EQ(file["size"], 40 * kMiB);
  EXPECT_EQ(file["md5"], test::Md5Of(Path("Plugin-1.2.3.zip")));
  EXPECT_EQ(dataRanges(record), (std::vector<std::string>{"bytes 0-16777215/41943040",
                                                          "bytes 16777216-33554431/41943040",
                                                          "bytes 33554432-41943039/41943040"}));
  EXPECT_EQ(record["uploads"][0]["fields"], "id,md5Checksum,size");
  EXPECT_EQ(
      record["permissions"],
      nlohmann::json::array({{{"fileId", folderId}, {"type", "anyone"}, {"role", "reader"}}}));
}

TEST_F(GoogleUploadTest, ASmallZipGoesUpInOneChunkAtItsOwnSizePerSecond) {
  StartWithCachedToken();
  test::WriteNoise(Path("payload.bin"), 300 * 1024);
  ASSERT_EQ(test::RunProgram({"/usr/bin/zip", "-q", "-0", Path("Plugin.zip"), "payload.bin"}, {},
                             dir().string())
                .exitStatus,
            0);
  const std::int64_t size =
      static_cast<std::int64_t>(std::filesystem::file_size(Path("Plugin.zip")));
  const std::string own = detail::formatFileSize(size);
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));
  EXPECT_THAT(log.Lines(), ::testing::Contains("INFO  - MIME Type: application/zip"));
  EXPECT_EQ(LinesStartingWith(log.Lines(), "INFO  - Upload"),
            (std::vector<std::string>{
                "INFO  - Uploading  " + own + " / " + own + "  Progress 100%  Speed " + own + "/s",
                "INFO  - Uploaded at the average speed of '" + own + "/s'."}));
  EXPECT_EQ(standin->Record()["files"][0]["mimeType"], "application/zip");
}

TEST_F(GoogleUploadTest, EachArchiveIsTimedFromItsOwnStartAndSameNamesStayApart) {
  StartWithCachedToken({"--chunk-delay", "1=2200"});
  std::filesystem::create_directories(Path("a"));
  std::filesystem::create_directories(Path("b"));
  test::WriteNoise(Path("a/Plugin.zip"), kMiB, 1);
  test::WriteNoise(Path("b/Plugin.zip"), 3 * kMiB, 2);
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {Path("a/Plugin.zip"), Path("b/Plugin.zip")}, Settings(), Quick()));
  const std::vector<std::string> lines = LinesStartingWith(log.Lines(), "INFO  - Upload");
  ASSERT_EQ(lines.size(), 4u);
  // The first archive waited more than two seconds for its answer...
  EXPECT_THAT(lines[1],
              MatchesRegex("INFO  - Uploaded at the average speed of '(512\\.0 KB|341\\.3 "
                           "KB|256\\.0 KB)/s'\\."));
  // ...the second one's clock started when it did.
  EXPECT_EQ(lines[2], "INFO  - Uploading  3.0 MB / 3.0 MB  Progress 100%  Speed 3.0 MB/s");
  EXPECT_EQ(lines[3], "INFO  - Uploaded at the average speed of '3.0 MB/s'.");

  const nlohmann::json files = standin->Record()["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["name"], "Plugin.zip");
  EXPECT_EQ(files[1]["name"], "Plugin.zip");
  EXPECT_NE(files[0]["id"], files[1]["id"]);
  EXPECT_EQ(files[0]["md5"], test::Md5Of(Path("a/Plugin.zip")));
  EXPECT_EQ(files[1]["md5"], test::Md5Of(Path("b/Plugin.zip")));
}

TEST_F(GoogleUploadTest, AnEmptyListStillMakesAndSharesTheFolder) {
  StartWithCachedToken();
  config::GoogleDriveSection settings = Settings();
  settings.FolderNameTemplate = "Handbook/Plugin";  // no {VERSION}; "/" is part of the name
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {}, settings, Quick()));
  const nlohmann::json record = standin->Record();
  ASSERT_EQ(record["folders"].size(), 1u);
  const std::string folderId = record["folders"][0]["id"];
  EXPECT_EQ(record["folders"][0]["name"], "Handbook/Plugin");
  EXPECT_TRUE(record["uploads"].empty());
  EXPECT_EQ(record["permissions"].size(), 1u);
  EXPECT_EQ(record["permissions"][0]["fileId"], folderId);
  EXPECT_THAT(
      log.Lines(),
      ::testing::Contains("INFO  - " + record["folders"][0]["webViewLink"].get<std::string>()));
  EXPECT_EQ(log.Lines().back(), "INFO Done!");
}

// The link handed to the user is Drive's own when it is a web address;
// without one, or with anything else, it is built from the folder's ID.
TEST_F(GoogleUploadTest, TheLinkIsDrivesOwnOrBuiltFromTheIdWhenDriveGivesNoWebAddress) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool drivesOwn;
  } cases[] = {
      {"Drive gives the link", {}, true},
      {"Drive gives none", {"--no-web-view-link"}, false},
      {"a script", {"--web-view-link", "javascript:alert(document.cookie)"}, false},
      {"in the clear", {"--web-view-link", "http://drive.example.test/folder"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartWithCachedToken(c.options);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
    const nlohmann::json folder = standin->Record()["folders"][0];
    const std::string link =
        c.drivesOwn ? "https://drive.google.com/drive/folders/" + folder["id"].get<std::string>() +
                          "?usp=drivesdk"
                    : "https://drive.google.com/drive/folders/" + folder["id"].get<std::string>();
    ASSERT_GE(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[log.Lines().size() - 2], "INFO  - " + link);
  }
}

TEST_F(GoogleUploadTest, EveryFailureLogsItsCauseAndFailsTheUpload) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::function<void(config::GoogleDriveSection&)> setUp;
    std::string cause;  // the last ERROR line, or its beginning when it ends in "..."
    std::function<void(const nlohmann::json&)> check = nullptr;
  };
  const std::string archive = Path("Plugin.zip");
  const std::vector<Case> cases = {
      {"unreadable credentials",
       {},
       [&](auto&) { std::filesystem::remove(Path("credentials.json")); },
       "Failed to read the Google Drive credentials file '" + Path("credentials.json") + "'!"},
      {"credentials not JSON",
       {},
       [&](auto&) { test::WriteFile(Path("credentials.json"), "nope"); },
       "Failed to parse and configure the Google Drive OAuth2 credentials!"},
      {"authorisation refused",
       {"--auth-mode", "deny"},
       [&](auto&) { std::filesystem::remove(Path("token.json")); },
       "Failed to initialize the Google Drive client!"},
      {"Drive address in the clear",
       {},
       [](auto& settings) { settings.ApiBaseUrl = "http://drive.example.test/"; },
       "refusing to contact 'http://drive.example.test': only https is allowed, or plain http to "
       "this machine itself"},
      {"folder creation",
       {"--folder-status", "500"},
       nullptr,
       "Google Drive refused to create the folder 'Release 1.2.3': 500 Internal Error "
       "(backendError) (gave up after 6 tries)",
       [](const nlohmann::json& record) {
         EXPECT_TRUE(record["uploads"].empty());
         EXPECT_EQ(record["searches"].size(), 5u);  // before each try after the first
       }},
      {"missing archive",
       {},
       [&](auto&) { std::filesystem::remove(archive); },
       "open " + archive + ": No such file or directory"},
      {"chunk refused in the new session too",
       {"--chunk-status", "1=400:invalid", "--chunk-status", "2=403:forbidden"},
       nullptr,
       "Google Drive refused to take the contents of 'Plugin.zip': 403 Forbidden (forbidden)",
       [](const nlohmann::json& record) {
         EXPECT_EQ(dataRanges(record).size(), 2u);
         EXPECT_EQ(record["uploads"].size(), 2u);
       }},
      // No new session makes room: at once, in Drive's words.
      {"Drive full",
       {"--chunk-status", "1=403:storageQuotaExceeded"},
       nullptr,
       "Google Drive refused to take the contents of 'Plugin.zip': 403 The user's Drive storage "
       "quota has been exceeded. (storageQuotaExceeded): the account's Google Drive is full; make "
       "room in it (or get more storage), then upload the archives kept on disk with "
       "--upload-only",
       [](const nlohmann::json& record) {
         EXPECT_EQ(dataRanges(record).size(), 1u);
         EXPECT_EQ(record["uploads"].size(), 1u);
       }},
      {"Drive full at the upload's start",
       {"--fault", "start:1=403:storageQuotaExceeded"},
       nullptr,
       "Google Drive refused to start the upload of 'Plugin.zip': 403 The user's Drive storage "
       "quota has been exceeded. (storageQuotaExceeded): the account's Google Drive is full; make "
       "room in it (or get more storage), then upload the archives kept on disk with "
       "--upload-only",
       [](const nlohmann::json& record) { EXPECT_TRUE(record["uploads"].empty()); }},
      {"token expired at Drive",
       {"--expire-after", "2"},
       nullptr,
       "Google Drive refused to take the contents of 'Plugin.zip': 401 Request had invalid "
       "authentication credentials. Expected OAuth 2 access token, login cookie or other valid "
       "authentication credential. (authError)"},
      {"too many failed tries",
       {"--chunk-status", "1=503", "--chunk-status", "2=503", "--chunk-status", "3=503",
        "--chunk-status", "4=503", "--chunk-status", "5=503", "--chunk-status", "6=503"},
       nullptr,
       "Google Drive refused to take the contents of 'Plugin.zip': 503 Injected failure "
       "(backendError) (gave up after 6 tries)",
       [](const nlohmann::json& record) {
         EXPECT_EQ(dataRanges(record).size(), 6u);
         EXPECT_TRUE(record["files"].empty());
       }},
      {"damaged on the way",
       {"--wrong-md5"},
       nullptr,
       "the upload of 'Plugin.zip' arrived damaged: Google Drive holds 5000 bytes with MD5 '..."},
      {"sharing",
       {"--permission-status", "500"},
       nullptr,
       "Google Drive refused to share the file with ID folder-1: 500 Internal Error (backendError) "
       "(gave up after 6 tries)",
       [](const nlohmann::json& record) {
         EXPECT_EQ(record["files"].size(), 1u);  // the archives stay in the unshared folder
         EXPECT_TRUE(record["permissions"].empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWithCachedToken(c.options);
    test::WriteNoise(archive, 5000);
    config::GoogleDriveSection settings = Settings();
    if (c.setUp) {
      c.setUp(settings);
    }
    LogCapture log;
    const Status status = Upload("1.2.3", {archive}, settings, Quick());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), kFailed);
    const std::vector<std::string> errors = LinesStartingWith(log.Lines(), "ERROR");
    ASSERT_FALSE(errors.empty());
    const std::string expected = "ERROR " + c.cause;
    if (expected.ends_with("...")) {
      EXPECT_EQ(errors.back().substr(0, expected.size() - 3),
                expected.substr(0, expected.size() - 3));
    } else {
      EXPECT_EQ(errors.back(), expected);
    }
    EXPECT_TRUE(LinesStartingWith(log.Lines(), "INFO Done!").empty());
    if (c.check) {
      c.check(standin->Record());
    }
    servers.StopAll();
    localPort = test::FreePort();
  }
}

// A peer that floods an answer, or drips it slowly enough to pass the stall
// guard, fails the exchange at a limit that names itself: the answer's
// body, its header lines, or the whole time of a call that carries no file
// data. Every such call has these limits, the token endpoint's included.
TEST_F(GoogleUploadTest, AnAnswerPastItsLimitsFailsTheCallWithThatLimitAsItsCause) {
  const std::string body = "the answer's body is larger than the 1048576 bytes allowed";
  const std::string headers = "the answer's headers are larger than the 65536 bytes allowed";
  const std::string late = "no whole answer within 500 ms";
  const std::string flood = "folder=" + std::to_string(64 * kMiB);  // ends, unlike a real one
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string request;  // "<method> <path>" of the call that fails
    std::string cause;
    // How the client gets its token: cached (""), renewed, or in the browser.
    std::string token = "";
  };
  const std::vector<Case> cases = {
      {"flooded folder creation", {"--flood", flood}, "POST /drive/v3/files", body},
      {"dripped folder creation", {"--drip", "folder"}, "POST /drive/v3/files", late},
      {"folder creation with endless headers",
       {"--header-flood", "folder"},
       "POST /drive/v3/files",
       headers},
      {"dripped folder search",
       {"--fault", "folder:1=503", "--drip", "search"},
       "GET /drive/v3/files",
       late},
      {"dripped upload start", {"--drip", "start"}, "POST /upload/drive/v3/files", late},
      {"dripped status query",
       {"--chunk-status", "1=503", "--drip", "query"},
       "PUT /upload/drive/v3/files",
       late},
      {"flooded sharing",
       {"--flood", "permission=" + std::to_string(64 * kMiB)},
       "POST /drive/v3/files/folder-1/permissions",
       body},
      {"dripped token renewal", {"--drip", "token"}, "POST /token", late, "renewed"},
      {"flooded token exchange",
       {"--flood", "token=" + std::to_string(64 * kMiB)},
       "POST /token",
       body,
       "browser"},
  };
  UploadOptions options = Quick();
  options.retry.tries = 2;
  options.http.deadline = std::chrono::milliseconds(500);
  const std::string archive = Path("Plugin.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> standinOptions = c.options;
    standinOptions.insert(standinOptions.end(), {"--refresh-token", "rt-seed"});
    StartWithCachedToken(standinOptions);
    if (c.token == "renewed") {
      test::WriteFile(Path("token.json"),
                      "{\"access_token\":\"old\",\"token_type\":\"Bearer\",\"refresh_token\":"
                      "\"rt-seed\",\"expiry\":\"2001-01-01T00:00:00Z\"}\n");
    } else if (c.token == "browser") {
      std::filesystem::remove(Path("token.json"));
    }
    test::WriteNoise(archive, 5000);
    LogCapture log;
    EXPECT_EQ(Upload("1.2.3", {archive}, Settings(), options), Status(Error(kFailed)));
    const std::string method = c.request.substr(0, c.request.find(' '));
    const std::string cause =
        method + " " + standin->BaseUrl() + c.request.substr(method.size() + 1) + ": " + c.cause;
    EXPECT_THAT(LinesStartingWith(log.Lines(), "ERROR"),
                ::testing::Contains(::testing::StartsWith("ERROR " + cause)));
    EXPECT_TRUE(standin->Record()["permissions"].empty());
    servers.StopAll();
    localPort = test::FreePort();
  }

  // A chunk's answer has the same limit on its body; the upload then asks
  // how far it got, as after any broken chunk, and finishes.
  StartWithCachedToken({"--flood", "chunk=" + std::to_string(64 * kMiB)});
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {archive}, Settings(), options));
  const std::vector<std::string> warnings = LinesStartingWith(log.Lines(), "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr(body));
  EXPECT_EQ(standin->Record()["files"].size(), 1u);
}

// Drive makes the file when its last byte arrives: an archive whose bytes
// are no longer those that were checked (changed in place while it went
// up) never gets there, and nothing is shared.
TEST_F(GoogleUploadTest, TheLastByteGoesOnlyWhileTheArchiveHoldsWhatWasChecked) {
  StartWithCachedToken();
  test::WriteNoise(Path("Plugin.zip"), 40 * kMiB, 5);
  const std::string sha256 = platform::HexText(
      platform::DigestOf(platform::DigestAlgorithm::kSha256, test::ReadFile(Path("Plugin.zip")))
          .value());
  const std::string checked(64, '0');
  std::vector<CheckedArchive> archives;
  archives.push_back(
      {platform::File::OpenRegularNoFollow(Path("Plugin.zip")).value(), 40 * kMiB, checked});
  LogCapture log;
  EXPECT_EQ(UploadChecked("1.2.3", std::move(archives), Settings(), Quick()),
            Status(Error(kFailed)));
  EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR").back(),
            "ERROR '" + Path("Plugin.zip") + "' has changed since it was written or checked: its " +
                "SHA-256 is " + sha256 + ", not " + checked);
  const nlohmann::json record = standin->Record();
  EXPECT_EQ(dataRanges(record), (std::vector<std::string>{"bytes 0-16777215/41943040",
                                                          "bytes 16777216-33554431/41943040"}));
  EXPECT_TRUE(record["files"].empty());
  EXPECT_TRUE(record["permissions"].empty());
}

// The session's address comes from Drive's answer: the token and the file
// go there only when it is on the server the session was asked from.
TEST_F(GoogleUploadTest, AnUploadSessionOnAnotherServerGetsNeitherTheTokenNorAByte) {
  test::GoogleStandin elsewhere(Path("elsewhere"), {"--access-token", "seed-token"});
  const struct {
    const char* name;
    std::string sessionBase;
  } cases[] = {
      {"another port", elsewhere.BaseUrl()},
      {"another host name for the same server", "http://localhost:{PORT}"},
      {"another scheme", "https://127.0.0.1:{PORT}"},
  };
  const std::string archive = Path("Plugin.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartWithCachedToken({"--session-base", c.sessionBase});
    test::WriteNoise(archive, 5000);
    LogCapture log;
    EXPECT_EQ(Upload("1.2.3", {archive}, Settings(), Quick()), Status(Error(kFailed)));
    const std::string session =
        ReplaceAll(c.sessionBase, "{PORT}", std::to_string(standin->port())) +
        "/upload/drive/v3/files";
    const std::vector<std::string> errors = LinesStartingWith(log.Lines(), "ERROR");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "ERROR refusing the upload session of 'Plugin.zip': '" + session +
                                 "' is not on the server of '" + standin->BaseUrl() + "'");
    const nlohmann::json record = standin->Record();
    EXPECT_EQ(record["uploads"].size(), 1u);
    for (const nlohmann::json& request : record["requests"]) {
      EXPECT_NE(request["method"], "PUT") << request.dump();
    }
    EXPECT_TRUE(record["files"].empty());
    EXPECT_TRUE(record["permissions"].empty());
  }
  EXPECT_TRUE(elsewhere.Record()["requests"].empty());
}

TEST_F(GoogleUploadTest, InterruptedChunksAreResumedWithoutASecondFile) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> resent;  // data ranges sent after the first three
  };
  const std::vector<Case> cases = {
      {"503 on the second chunk",
       {"--chunk-status", "2=503"},
       {"bytes 16777216-33554431/41943040"}},
      {"429 on the first chunk", {"--chunk-status", "1=429"}, {"bytes 0-16777215/41943040"}},
      {"408 on the last chunk", {"--chunk-status", "3=408"}, {"bytes 33554432-41943039/41943040"}},
      {"rate limit",
       {"--chunk-status", "2=403:rateLimitExceeded"},
       {"bytes 16777216-33554431/41943040"}},
      {"user rate limit",
       {"--chunk-status", "3=403:userRateLimitExceeded"},
       {"bytes 33554432-41943039/41943040"}},
      {"two failures in a row",
       {"--chunk-status", "1=500", "--chunk-status", "2=502"},
       {"bytes 0-16777215/41943040", "bytes 0-16777215/41943040"}},
      // Half of the second chunk got there before the connection broke.
      {"connection cut", {"--chunk-drop", "2"}, {"bytes 25165824-33554431/41943040"}},
  };
  test::WriteNoise(Path("Plugin.zip"), 40 * kMiB, 7);
  const std::string local = test::ReadFile(Path("Plugin.zip"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.push_back("--store-content");
    StartWithCachedToken(options);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));
    EXPECT_THAT(LinesStartingWith(log.Lines(), "INFO  - Uploading  "),
                ElementsAre(::testing::HasSubstr("16.0 MB / 40.0 MB  Progress 40%"),
                            ::testing::HasSubstr("32.0 MB / 40.0 MB  Progress 80%"),
                            ::testing::HasSubstr("40.0 MB / 40.0 MB  Progress 100%")));
    EXPECT_EQ(LinesStartingWith(log.Lines(), "WARN").size(), c.resent.size());

    const nlohmann::json record = standin->Record();
    EXPECT_EQ(record["uploads"].size(), 1u);
    ASSERT_EQ(record["files"].size(), 1u);
    EXPECT_EQ(record["files"][0]["size"], 40 * kMiB);
    EXPECT_EQ(record["files"][0]["md5"], test::Md5Of(Path("Plugin.zip")));
    EXPECT_TRUE(test::ReadFile(record["files"][0]["content"].get<std::string>()) == local);
    const std::vector<std::string> ranges = dataRanges(record);
    ASSERT_EQ(ranges.size(), 3 + c.resent.size());
    bool asked = false;
    for (const nlohmann::json& request : record["requests"]) {
      asked = asked || request.value("contentRange", "") == "bytes */41943040";
    }
    EXPECT_TRUE(asked);
    if (c.name == "connection cut") {
      EXPECT_EQ(ranges[2], c.resent[0]);
    }
  }
}

// The folder creation, the upload start and the sharing are tried again as
// chunks are. After an answer that leaves the folder possibly made, the run
// looks for it before it makes another, so that a release has one folder.
TEST_F(GoogleUploadTest, EveryDriveCallIsTriedAgainAndTheReleaseHasOneFolder) {
  struct Case {
    std::string name;
    std::string fault;     // the stand-in's --fault
    std::size_t searches;  // folder searches made
    std::size_t created;   // folders the stand-in made
    std::string folderName = "Release {VERSION}";
  };
  const std::vector<Case> cases = {
      {"503 on the folder creation, made all the same", "folder:1=503+made", 1, 1},
      {"503 on the folder creation, nothing made", "folder:1=503", 1, 1},
      {"folder creation cut off after it was made", "folder:1=drop", 1, 1},
      {"a quote in the folder name", "folder:1=500+made", 1, 1, "Bob's \\ {VERSION}"},
      // No folder is made on these answers: nothing to look for.
      {"429 on the folder creation", "folder:1=429", 0, 1},
      {"rate limit on the folder creation", "folder:1=403:userRateLimitExceeded", 0, 1},
      {"429 on the upload start", "start:1=429", 0, 1},
      {"upload start cut off", "start:1=drop", 0, 1},
      {"429 on the sharing", "permission:1=429", 0, 1},
      {"sharing rate limit", "permission:1=403:sharingRateLimitExceeded", 0, 1},
      {"503 on the sharing", "permission:1=503", 0, 1},
  };
  test::WriteNoise(Path("Plugin.zip"), 3 * kMiB, 3);
  const std::string local = test::ReadFile(Path("Plugin.zip"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWithCachedToken({"--fault", c.fault, "--store-content"});
    config::GoogleDriveSection settings = Settings();
    settings.FolderNameTemplate = c.folderName;
    const std::string folderName = ReplaceAll(c.folderName, "{VERSION}", "1.2.3");
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, settings, Quick()));
    EXPECT_EQ(log.Lines().back(), "INFO Done!");
    const std::vector<std::string> warnings = LinesStartingWith(log.Lines(), "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], MatchesRegex("WARN .* (on|to) Google Drive failed, trying again in "
                                          "[0-9]+ ms: .*"));

    const nlohmann::json record = standin->Record();
    EXPECT_EQ(record["searches"].size(), c.searches);
    ASSERT_EQ(record["folders"].size(), c.created);
    const std::string folderId = record["folders"][0]["id"];
    EXPECT_EQ(record["folders"][0]["name"], folderName);
    ASSERT_EQ(record["files"].size(), 1u);
    EXPECT_EQ(record["files"][0]["parents"], nlohmann::json::array({folderId}));
    EXPECT_TRUE(test::ReadFile(record["files"][0]["content"].get<std::string>()) == local);
    ASSERT_GE(record["permissions"].size(), 1u);
    EXPECT_EQ(record["permissions"].back()["fileId"], folderId);
    EXPECT_THAT(
        log.Lines(),
        ::testing::Contains("INFO  - " + record["folders"][0]["webViewLink"].get<std::string>()));
  }

  // The search asks for the mark of this creation alone: a folder of the
  // same name that an earlier run left is never taken for this run's.
  StartWithCachedToken({"--seed-folder", "Release 1.2.3", "--fault", "folder:1=503"});
  ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
  const nlohmann::json record = standin->Record();
  ASSERT_EQ(record["folders"].size(), 1u);
  ASSERT_EQ(record["searches"].size(), 1u);
  EXPECT_THAT(record["searches"][0].get<std::string>(),
              MatchesRegex("appProperties has \\{ key='keltoPackagerCreation' and "
                           "value='[A-Za-z0-9_-]{22}' \\} and mimeType = "
                           "'application/vnd\\.google-apps\\.folder' and trashed = false"));
  ASSERT_EQ(record["permissions"].size(), 1u);
  EXPECT_EQ(record["permissions"][0]["fileId"], record["folders"][0]["id"]);
}

// A Workspace domain may forbid sharing with anyone who has the link. The
// archives are all uploaded; the run says what to do, prints the folder's
// link as not shared and fails, so that the archives stay on disk.
TEST_F(GoogleUploadTest, SharingThatTheDomainForbidsLeavesTheFolderWithItsLink) {
  for (const std::string reason : {"publishOutNotPermitted", "shareOutNotPermitted"}) {
    SCOPED_TRACE(reason);
    StartWithCachedToken({"--permission-status", "403:" + reason});
    test::WriteNoise(Path("Plugin.zip"), 5000);
    LogCapture log;
    EXPECT_EQ(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()), Status(Error(kFailed)));
    const nlohmann::json record = standin->Record();
    ASSERT_EQ(record["folders"].size(), 1u);
    EXPECT_EQ(record["files"].size(), 1u);
    EXPECT_TRUE(record["permissions"].empty());
    const std::string folderId = record["folders"][0]["id"];
    const std::vector<std::string> lines = log.Lines();
    const auto sharing = std::find(lines.begin(), lines.end(),
                                   "INFO Sharing 'Release 1.2.3' with anyone with the link...");
    ASSERT_NE(sharing, lines.end());
    EXPECT_EQ(
        std::vector<std::string>(sharing + 1, lines.end()),
        (std::vector<std::string>{
            "ERROR Google Drive refused to share the file with ID " + folderId +
                ": 403 The user does not have sufficient permissions for this file. (" + reason +
                ")",
            "ERROR The administrator of this account's Google Workspace domain does not allow "
            "sharing with \"anyone with the link\": share the folder by hand in Google Drive, as "
            "the domain's rules allow, or publish with another Google account.",
            "WARN The folder 'Release 1.2.3' holds every archive but is not shared: " +
                record["folders"][0]["webViewLink"].get<std::string>()}));
    // The domain's answer is the same every time: it was asked once.
    std::size_t asked = 0;
    for (const nlohmann::json& request : record["requests"]) {
      asked += request["path"].get<std::string>().ends_with("/permissions") ? 1 : 0;
    }
    EXPECT_EQ(asked, 1u);
  }
}

// A token that Drive refuses before its time (revoked, or the clock is off)
// is renewed once and the request sent again; a chunk's session is asked how
// far it got first. A second refusal in a row fails the upload.
TEST_F(GoogleUploadTest, ARefusedAccessTokenIsRenewedOnceAndTheRequestSentAgain) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string cause;  // "" when the upload succeeds
  };
  const std::string refused =
      "401 Request had invalid authentication credentials. Expected OAuth 2 access token, login "
      "cookie or other valid authentication credential. (authError)";
  const std::vector<Case> cases = {
      {"a chunk", {"--access-token", "seed-token", "--expire-after", "2"}, ""},
      {"the folder creation", {}, ""},
      {"the folder creation twice",
       {"--refuse-issued-tokens"},
       "Google Drive refused to create the folder 'Release 1.2.3': " + refused},
      {"a chunk twice",
       {"--access-token", "seed-token", "--expire-after", "2", "--refuse-issued-tokens"},
       "Google Drive refused to take the contents of 'Plugin.zip': " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--refresh-token", "rt-seed"});
    StartStandin(options);
    WriteCredentials();
    test::WriteFile(Path("token.json"),
                    "{\"access_token\":\"seed-token\",\"token_type\":\"Bearer\","
                    "\"refresh_token\":\"rt-seed\",\"expiry\":\"0001-01-01T00:00:00Z\"}\n");
    test::WriteNoise(Path("Plugin.zip"), 5000);
    LogCapture log;
    const Status status = Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick());
    const nlohmann::json record = standin->Record();
    ASSERT_EQ(record["tokens"].size(), 1u);  // one renewal
    EXPECT_EQ(record["tokens"][0]["grant_type"], "refresh_token");
    EXPECT_THAT(LinesStartingWith(log.Lines(), "WARN"),
                ElementsAre("WARN Google Drive refused the access token, renewing it"));
    if (c.cause.empty()) {
      ASSERT_OK(status);
      EXPECT_EQ(record["folders"].size(), 1u);
      ASSERT_EQ(record["files"].size(), 1u);
      EXPECT_EQ(record["files"][0]["md5"], test::Md5Of(Path("Plugin.zip")));
      EXPECT_EQ(record["requests"].back()["bearer"], record["tokens"][0]["access_token"]);
    } else {
      ASSERT_EQ(status, Status(Error(kFailed)));
      EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR").back(), "ERROR " + c.cause);
      EXPECT_TRUE(record["files"].empty());
    }
  }
}

// Drive forgets an expired session and every byte in it, and a session that
// refuses a chunk with any other 4xx (but for 401, a rate limit and a full
// Drive) cannot go on either: the upload starts again in a new session,
// once per archive.
TEST_F(GoogleUploadTest, ALostSessionIsReplacedOnceByANewOne) {
  test::WriteNoise(Path("Plugin.zip"), 40 * kMiB, 5);
  const std::string local = test::ReadFile(Path("Plugin.zip"));
  const std::string expired =
      "WARN The upload session of 'Plugin.zip' on Google Drive has expired, "
      "uploading it again: Google Drive refused to take the contents of "
      "'Plugin.zip': ";
  const std::string refused =
      "WARN The upload session of 'Plugin.zip' on Google Drive refused a "
      "chunk, uploading it again in a new session: Google Drive refused "
      "to take the contents of 'Plugin.zip': ";
  struct Case {
    std::vector<std::string> options;
    std::size_t lost;  // the chunks sent before the new session
    std::string warning;
  };
  const std::vector<Case> cases = {
      {{"--expire-session", "2"}, 2, expired + "404 The upload session has expired. (notFound)"},
      {{"--expire-session", "2=410"}, 2, expired + "410 The upload session has expired. (gone)"},
      {{"--expire-session", "3"}, 3, expired + "404 The upload session has expired. (notFound)"},
      {{"--chunk-status", "2=403:forbidden"}, 2, refused + "403 Forbidden (forbidden)"},
      {{"--chunk-status", "1=403:insufficientFilePermissions"},
       1,
       refused + "403 Injected failure (insufficientFilePermissions)"},
      {{"--chunk-status", "3=400:invalid"}, 3, refused + "400 Injected failure (invalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    std::vector<std::string> options = c.options;
    options.push_back("--store-content");
    StartWithCachedToken(options);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));
    const nlohmann::json record = standin->Record();
    EXPECT_EQ(record["uploads"].size(), 2u);  // two sessions
    ASSERT_EQ(record["files"].size(), 1u);    // one file
    EXPECT_EQ(record["files"][0]["md5"], test::Md5Of(Path("Plugin.zip")));
    EXPECT_TRUE(test::ReadFile(record["files"][0]["content"].get<std::string>()) == local);
    const std::vector<std::string> ranges = dataRanges(record);
    ASSERT_EQ(ranges.size(), c.lost + 3);
    EXPECT_EQ(ranges[c.lost], "bytes 0-16777215/41943040");  // the whole file again
    EXPECT_THAT(LinesStartingWith(log.Lines(), "WARN"), ElementsAre(c.warning));
  }

  // A second loss fails the upload.
  StartWithCachedToken({"--expire-session", "1", "--expire-session", "2"});
  LogCapture log;
  ASSERT_EQ(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()), Status(Error(kFailed)));
  EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR"),
            std::vector<std::string>{"ERROR Google Drive refused to take the contents of "
                                     "'Plugin.zip': 404 The upload session has expired. "
                                     "(notFound)"});
  EXPECT_TRUE(standin->Record()["files"].empty());
}

// After a broken chunk Drive may hold an amount that is not whole 256 KiB
// units; every chunk but the last must still be whole units.
TEST_F(GoogleUploadTest, AfterAnUnalignedAmountHeldEveryChunkButTheLastIsWholeUnits) {
  const std::int64_t size = 48 * kMiB;
  const std::int64_t held = 16 * kMiB + 9000000;  // 87104 bytes past a whole unit
  test::WriteNoise(Path("Plugin.zip"), size, 11);
  StartWithCachedToken({"--chunk-drop", "2=9000000", "--store-content"});
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));

  const nlohmann::json record = standin->Record();
  const auto range = [&](std::int64_t first, std::int64_t end) {
    return Format("bytes %d-%d/%d", first, end - 1, size);
  };
  EXPECT_EQ(dataRanges(record), (std::vector<std::string>{
                                    range(0, 16 * kMiB), range(16 * kMiB, 32 * kMiB),
                                    range(held, held + 16 * kMiB), range(held + 16 * kMiB, size)}));
  ASSERT_EQ(record["files"].size(), 1u);
  EXPECT_EQ(record["files"][0]["md5"], test::Md5Of(Path("Plugin.zip")));
  EXPECT_TRUE(test::ReadFile(record["files"][0]["content"].get<std::string>()) ==
              test::ReadFile(Path("Plugin.zip")));
  EXPECT_THAT(
      LinesStartingWith(log.Lines(), "INFO  - Uploading  "),
      ElementsAre(::testing::HasSubstr("16.0 MB / 48.0 MB"),
                  ::testing::HasSubstr(detail::formatFileSize(held + 16 * kMiB) + " / 48.0 MB"),
                  ::testing::HasSubstr("48.0 MB / 48.0 MB  Progress 100%")));
}

// The file's digests are computed on a thread of their own, reading the
// open file in pieces, not the path again: only the bytes that go up
// count, a file put in its place meanwhile changes nothing, and a file
// shorter than what was announced fails instead of giving the digests of
// fewer bytes.
TEST_F(GoogleUploadTest, TheFilesDigestsCoverExactlyTheBytesThatGoUpOfTheOpenFile) {
  struct Case {
    std::string name;
    std::int64_t size;  // the bytes the upload announces
    std::string error;  // "" when digests are expected
  };
  const std::int64_t length = 3 * kMiB + 5;  // more than one read, and a piece of one
  const std::vector<Case> cases = {
      {"the whole file", length, ""},
      {"its first bytes", kMiB + 17, ""},
      {"nothing", 0, ""},
      {"more than the file has", length + 1,
       "read " + Path("Plugin.zip") + ": the file ended early"},
  };
  auto hexDigest = [](platform::DigestAlgorithm algorithm, std::string_view bytes) {
    Result<std::vector<unsigned char>> digest = platform::DigestOf(algorithm, bytes);
    return digest ? platform::HexText(*digest) : std::string("?");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteNoise(Path("Plugin.zip"), length, 13);
    const std::string content = test::ReadFile(Path("Plugin.zip"));
    Result<platform::File> file = platform::File::OpenForReading(Path("Plugin.zip"));
    ASSERT_TRUE(file) << file.error().message();
    test::WriteNoise(Path("other.zip"), length, 14);
    std::filesystem::rename(Path("other.zip"), Path("Plugin.zip"));
    detail::FileHashing hashing(*file, c.size);
    const Result<detail::FileDigests> digests = hashing.Digests();
    if (c.error.empty()) {
      const std::string bytes = content.substr(0, static_cast<std::size_t>(c.size));
      ASSERT_TRUE(digests) << digests.error().message();
      EXPECT_EQ(digests->md5, hexDigest(platform::DigestAlgorithm::kMd5, bytes));
      EXPECT_EQ(digests->sha256, hexDigest(platform::DigestAlgorithm::kSha256, bytes));
    } else {
      ASSERT_FALSE(digests.ok());
      EXPECT_EQ(digests.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kp::gdrive
