#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "base/format.h"
#include "gdrive/auth_flow.h"
#include "gdrive/client.h"
#include "gdrive/drive_fixture.h"
#include "gdrive/gdrive.h"
#include "gdrive/oauth.h"

namespace kp::gdrive {
namespace {

using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kCodeReceived =
    "Successfully acquired a Google Drive OAuth2 code from Google!";
constexpr const char* kCodeMissing = "Failed to acquire the Google Drive OAuth2 code from Google!";

// Holds a TCP port on a loopback address while it lives.
class PortHolder {
 public:
  // With `sharing`, the holder lets others bind the port too (SO_REUSEPORT),
  // as a server built on the same library would.
  explicit PortHolder(int port, const std::string& host = "127.0.0.1", bool sharing = false) {
    const bool v6 = host == "::1";
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (sharing) {
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<std::uint16_t>(port));
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(static_cast<std::uint16_t>(port));
      in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    }
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Tries a TCP connection; the error number, 0 when it was accepted.
int connectTo(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

std::string nonLoopbackAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  if (::getifaddrs(&list) != 0) {
    return found;
  }
  for (ifaddrs* item = list; item != nullptr && found.empty(); item = item->ifa_next) {
    if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET) {
      std::array<char, INET_ADDRSTRLEN> text{};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr, text.data(),
                  text.size());
      if (std::string(text.data()).rfind("127.", 0) != 0) {
        found = text.data();
      }
    }
  }
  ::freeifaddrs(list);
  return found;
}

std::string queryValue(const std::string& address, const std::string& name) {
  for (const auto& [key, value] : DecodeForm(address.substr(address.find('?') + 1))) {
    if (key == name) {
      return value;
    }
  }
  return "<missing>";
}

class GoogleAuthTest : public DriveFixture {
 protected:
  // A browser stand-in that runs `firstLines` of its own, then notes the
  // address (whole, by renaming its file into place), so that the test can
  // play the browser by hand.
  void WriteHandPlayedBrowser(const std::string& firstLines) {
    test::WriteScript(Path("bin/xdg-open"),
                      "#!/bin/sh\n" + firstLines +
                          "printf '%s\\n' \"$1\" >\"$KP_BROWSER_DIR/url.tmp\"\n"
                          "mv \"$KP_BROWSER_DIR/url.tmp\" \"$KP_BROWSER_DIR/url\"\n");
    std::filesystem::create_directories(Path("browser"));
  }

  // Follows the noted address as a browser would; the page it ends on.
  std::string PlayBrowser() {
    const std::string address = test::FileLines(Path("browser/url")).at(0);
    return test::RunProgram({"/usr/bin/curl", "-sS", "--noproxy", "*", "-L", address}).stdoutText;
  }
};

// The authorisation flow on a thread of its own. However the test ends, the
// flow is stopped (it would wait forever for a browser that never came) and
// joined.
class FlowThread {
 public:
  FlowThread(detail::AuthServers& servers, std::function<Result<Token>()> flow)
      : servers_(servers), thread_([this, flow = std::move(flow)] { token_ = flow(); }) {}
  FlowThread(const FlowThread&) = delete;
  FlowThread& operator=(const FlowThread&) = delete;
  ~FlowThread() {
    servers_.StopAll();
    Join();
  }

  // Waits for the flow to end on its own.
  const Result<Token>& Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
    return token_;
  }

 private:
  detail::AuthServers& servers_;
  Result<Token> token_ = Error("not finished");
  std::thread thread_;
};

TEST_F(GoogleAuthTest, FirstRunAuthorisesInTheBrowserAndTheNextRunUsesTheCachedToken) {
  test::ScopedEnv zone("TZ", std::string("KPT-05:30"));
  StartStandin();
  const std::string redirect = "http://localhost:" + std::to_string(localPort) + "/";
  WriteCredentials(redirect);
  const std::string tokenFile = Path("token.json");

  LogCapture first;
  ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  EXPECT_EQ(test::ReadFile(Path("browser/page-1.txt")), kCodeReceived);

  nlohmann::json record = standin->Record();
  ASSERT_EQ(Opened().size(), 1u);
  const std::string address = Opened()[0];
  const std::string folderId = record["folders"][0]["id"];
  EXPECT_THAT(first.Lines(),
              ElementsAre("INFO Uploading to Google Drive...", "INFO  - Folder: Release 1.2.3",
                          "INFO Reading the Google Drive credentials...",
                          "INFO Parsing and configuring the Google Drive OAuth2 credentials...",
                          "INFO Initializing the Google Drive client...",
                          "INFO Loading the cached Google Drive OAuth2 token from: " + tokenFile,
                          "ERROR open " + tokenFile + ": No such file or directory",
                          "INFO Acquiring the Google Drive OAuth2 token from Google...",
                          "INFO Openning URL '" + address + "'...",
                          "INFO Saving the acquired Google Drive OAuth2 token to: " + tokenFile,
                          "INFO Creating folder 'Release 1.2.3' on Google Drive...",
                          "INFO All files have been successfully uploaded to 'Release 1.2.3' on "
                          "Google Drive!",
                          "INFO Sharing 'Release 1.2.3' with anyone with the link...",
                          "INFO You could now share the following link with Epic Market Place:",
                          "INFO  - " + record["folders"][0]["webViewLink"].get<std::string>(),
                          "INFO Done!"));

  // The authorisation address: every member, a fresh state, a PKCE challenge.
  EXPECT_EQ(address.substr(0, address.find('?')), standin->BaseUrl() + "/o/oauth2/auth");
  EXPECT_EQ(queryValue(address, "response_type"), "code");
  EXPECT_EQ(queryValue(address, "client_id"), "kp-client-id");
  EXPECT_EQ(queryValue(address, "redirect_uri"), redirect);
  EXPECT_EQ(queryValue(address, "scope"), "https://www.googleapis.com/auth/drive");
  EXPECT_EQ(queryValue(address, "access_type"), "offline");
  EXPECT_EQ(queryValue(address, "prompt"),
            "<missing>");  // an installed client gets a refresh token every time
  EXPECT_EQ(queryValue(address, "code_challenge_method"), "S256");
  EXPECT_TRUE(std::regex_match(queryValue(address, "state"), std::regex("[A-Za-z0-9_-]{22,}")));
  EXPECT_TRUE(
      std::regex_match(queryValue(address, "code_challenge"), std::regex("[A-Za-z0-9_-]{43}")));
  ASSERT_EQ(record["tokens"].size(), 1u);
  EXPECT_EQ(record["tokens"][0]["grant_type"], "authorization_code");
  EXPECT_EQ(record["tokens"][0]["verifier_ok"], true);
  EXPECT_EQ(record["tokens"][0]["code"], record["authorizations"][0]["code"]);
  const std::string issued = record["tokens"][0]["access_token"];

  // The token file: members in order, RFC 3339 expiry in the local zone,
  // a line break at the end, readable by the owner only.
  const std::string cached = test::ReadFile(tokenFile);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(cached, match,
                       std::regex("\\{\"access_token\":\"" + issued +
                                  "\",\"token_type\":\"Bearer\",\"refresh_token\":\"rt-[0-9]+\","
                                  "\"expiry\":\"([^\"]+)\",\"expires_in\":3599\\}\n")))
      << cached;
  const std::string expiry = match[1];
  EXPECT_TRUE(std::regex_match(
      expiry, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d*[1-9])?\\+05:30")))
      << expiry;
  Result<ZonedTime> parsed = detail::parseRfc3339(expiry);
  ASSERT_TRUE(parsed.ok());
  EXPECT_NEAR(static_cast<double>(parsed->seconds), static_cast<double>(std::time(nullptr) + 3599),
              60.0);
  struct stat info {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The next run takes the cached token: no browser, no new grant.
  LogCapture second;
  ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_TRUE(LinesStartingWith(second.Lines(), "INFO Acquiring").empty());
  EXPECT_TRUE(LinesStartingWith(second.Lines(), "ERROR").empty());
  EXPECT_EQ(test::ReadFile(tokenFile), cached);
  record = standin->Record();
  EXPECT_EQ(record["tokens"].size(), 1u);
  EXPECT_EQ(record["folders"].size(), 2u);  // every run makes its own folder
  for (const nlohmann::json& request : record["requests"]) {
    EXPECT_EQ(request["bearer"], issued);
  }
  EXPECT_TRUE(LinesStartingWith(first.Lines(), "WARN").empty());
}

// A cached token that cannot be used and has no refresh token to renew it
// with (an empty object, or a token without one that has expired, as a web
// client's second authorisation used to leave) leads to the browser
// authorisation, whose token replaces it. One that has not expired is used.
TEST_F(GoogleAuthTest, AnExpiredTokenWithoutARefreshTokenIsReplacedThroughTheBrowser) {
  struct Case {
    std::string name;
    std::string cached;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"an empty object", "{}", true},
      {"expired", "{\"access_token\":\"seed-token\",\"expiry\":\"2001-02-03T04:05:06Z\"}\n", true},
      {"expiring within a minute",
       "{\"access_token\":\"seed-token\",\"expiry\":\"" +
           detail::formatRfc3339(ZonedTime{std::time(nullptr) + 30, 0, 0}) + "\"}\n",
       true},
      {"valid for an hour",
       "{\"access_token\":\"seed-token\",\"expiry\":\"" +
           detail::formatRfc3339(ZonedTime{std::time(nullptr) + 3600, 0, 0}) + "\"}\n",
       false},
      {"without expiry", "{\"access_token\":\"seed-token\"}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartStandin({"--access-token", "seed-token"});
    WriteCredentials();
    std::filesystem::remove_all(Path("browser"));
    test::WriteFile(Path("token.json"), c.cached);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
    const nlohmann::json record = standin->Record();
    if (!c.replaced) {
      EXPECT_TRUE(LinesStartingWith(log.Lines(), "ERROR").empty());
      EXPECT_FALSE(std::filesystem::exists(Path("browser/opened.txt")));
      EXPECT_EQ(test::ReadFile(Path("token.json")), c.cached);
      continue;
    }
    EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR"),
              std::vector<std::string>{
                  "ERROR The Google Drive OAuth2 token cached in '" + Path("token.json") +
                  "' has expired and holds no refresh token to renew it with. Authorizing in the "
                  "browser again."});
    EXPECT_EQ(Opened().size(), 1u);
    ASSERT_EQ(record["tokens"].size(), 1u);
    Result<Token> cached = detail::decodeToken(test::ReadFile(Path("token.json")));
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(cached->accessToken, record["tokens"][0]["access_token"]);
    EXPECT_FALSE(cached->refreshToken.empty());
    for (const nlohmann::json& request : record["requests"]) {
      EXPECT_EQ(request["bearer"], cached->accessToken);
    }
  }
}

// The user may untick Drive access on the consent screen. Such a token is
// not cached (and one cached before is removed when its renewal shows it),
// the run fails saying so, and the next run asks again.
TEST_F(GoogleAuthTest, ATokenWithoutDriveAccessIsNeverKeptAndTheNextRunAsksAgain) {
  const std::string refused =
      "ERROR Google Drive access was not granted on the consent screen (the token grants "
      "nothing). The token is not kept: the next run asks again in the browser, where the box "
      "for Google Drive must be ticked.";
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "a cached token's renewal" : "the consent");
    StartStandin({"--drive-unticked", cached ? "0" : "1", "--driveless-refresh-token", "rt-old"});
    WriteCredentials();
    std::filesystem::remove_all(Path("browser"));
    std::filesystem::remove(Path("token.json"));
    if (cached) {
      test::WriteFile(Path("token.json"),
                      "{\"access_token\":\"stale\",\"refresh_token\":\"rt-old\","
                      "\"expiry\":\"2001-02-03T04:05:06Z\"}\n");
    }
    LogCapture log;
    EXPECT_EQ(Upload("1.2.3", {}, Settings(), Quick()),
              Status(Error("Failed to upload the archives to 'Release 1.2.3' on Google Drive!")));
    const std::vector<std::string> errors = LinesStartingWith(log.Lines(), "ERROR");
    EXPECT_THAT(errors, ::testing::Contains(refused));
    EXPECT_EQ(errors.back(), "ERROR Failed to initialize the Google Drive client!");
    EXPECT_FALSE(std::filesystem::exists(Path("token.json")));
    EXPECT_TRUE(standin->Record()["folders"].empty());
    EXPECT_EQ(std::filesystem::exists(Path("browser/opened.txt")), !cached);

    log.Clear();
    ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
    EXPECT_EQ(Opened().size(), cached ? 1u : 2u);
    EXPECT_EQ(standin->Record()["folders"].size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(Path("token.json")));
  }
}

TEST_F(GoogleAuthTest, AnExpiredTokenIsRenewedInMemoryOnEveryRun) {
  StartStandin({"--refresh-token", "rt-seed"});
  WriteCredentials();
  const std::string cached =
      "{\"access_token\":\"stale\",\"token_type\":\"Bearer\",\"refresh_token\":\"rt-seed\","
      "\"expiry\":\"2001-02-03T04:05:06.5+01:00\",\"expires_in\":3599}\n";
  test::WriteFile(Path("token.json"), cached);
  test::WriteNoise(Path("Plugin.zip"), 1000);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));
    const nlohmann::json record = standin->Record();
    ASSERT_EQ(record["tokens"].size(), static_cast<std::size_t>(run));
    const nlohmann::json& grant = record["tokens"][run - 1];
    EXPECT_EQ(grant["grant_type"], "refresh_token");
    EXPECT_EQ(grant["refresh_token"], "rt-seed");
    for (const nlohmann::json& request : record["requests"]) {
      EXPECT_NE(request["bearer"], "stale");
    }
    EXPECT_EQ(record["requests"].back()["bearer"], grant["access_token"]);
    EXPECT_EQ(test::ReadFile(Path("token.json")), cached);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("browser/opened.txt")));
}

// A cached token is renewed before the first Drive request when it expires
// within a minute; one with more time left is used as it is.
TEST_F(GoogleAuthTest, ACachedTokenExpiringWithinAMinuteIsRenewedBeforeTheFirstDriveRequest) {
  for (const int secondsLeft : {30, 3600}) {
    SCOPED_TRACE(secondsLeft);
    StartStandin({"--access-token", "cached", "--refresh-token", "rt-seed"});
    WriteCredentials();
    test::WriteFile(Path("token.json"),
                    "{\"access_token\":\"cached\",\"refresh_token\":\"rt-seed\",\"expiry\":\"" +
                        detail::formatRfc3339(ZonedTime{std::time(nullptr) + secondsLeft, 0, 0}) +
                        "\"}\n");
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
    const nlohmann::json record = standin->Record();
    ASSERT_EQ(record["tokens"].size(), secondsLeft < 60 ? 1u : 0u);
    const std::string bearer =
        secondsLeft < 60 ? record["tokens"][0]["access_token"].get<std::string>() : "cached";
    for (const nlohmann::json& request : record["requests"]) {
      EXPECT_EQ(request["bearer"], bearer);
    }
    EXPECT_TRUE(LinesStartingWith(log.Lines(), "ERROR").empty());
  }
}

// Google stops renewing a refresh token after 7 days for an app in testing,
// after 6 months unused, or when access is withdrawn: the run then
// authorises in the browser as without a token file, and caches the new
// token. Any other failed renewal fails the run.
TEST_F(GoogleAuthTest, ARefreshTokenGoogleNoLongerHonoursIsReplacedThroughTheBrowser) {
  const std::string expired =
      "{\"access_token\":\"stale\",\"refresh_token\":\"rt-seed\","
      "\"expiry\":\"2001-02-03T04:05:06Z\"}\n";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> errors;
    std::string outcome;  // of the renewal at the stand-in
  };
  const std::vector<Case> cases = {
      {"expired or revoked",
       {"--refresh-token", "rt-seed", "--expire-refresh-tokens"},
       {"ERROR oauth2: cannot fetch token: 400 invalid_grant: Token has been expired or revoked.",
        "ERROR Google no longer accepts the refresh token cached in '" + Path("token.json") +
            "': it has expired or been revoked (an OAuth app in \"Testing\" publishing status "
            "gets refresh tokens that last 7 days; any is revoked after 6 months unused or when "
            "access is withdrawn). Authorizing in the browser again."},
       "unknown refresh token"},
      // The user replaced the credentials file with another OAuth client's.
      {"made with another OAuth client",
       {"--foreign-refresh-token", "rt-seed"},
       {"ERROR oauth2: cannot fetch token: 401 unauthorized_client: Unauthorized",
        "ERROR Google does not renew the token cached in '" + Path("token.json") +
            "' for the OAuth client of the credentials file: the token was made with another "
            "OAuth client (the credentials file has been replaced since). Authorizing in the "
            "browser again."},
       "another client's refresh token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartStandin(c.options);
    WriteCredentials();
    std::filesystem::remove_all(Path("browser"));
    test::WriteFile(Path("token.json"), expired);
    ::chmod(Path("token.json").c_str(), 0644);
    test::WriteNoise(Path("Plugin.zip"), 1000);
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {Path("Plugin.zip")}, Settings(), Quick()));
    EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR"), c.errors);
    ASSERT_EQ(Opened().size(), 1u);
    ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
    EXPECT_EQ(test::ReadFile(Path("browser/page-1.txt")), kCodeReceived);
    const nlohmann::json record = standin->Record();
    ASSERT_GE(record["tokens"].size(), 2u);
    EXPECT_EQ(record["tokens"][0]["outcome"], c.outcome);
    EXPECT_EQ(record["tokens"].back()["grant_type"], "authorization_code");
    const std::string issued = record["tokens"].back()["access_token"];
    Result<Token> cached = detail::decodeToken(test::ReadFile(Path("token.json")));
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(cached->accessToken, issued);
    EXPECT_NE(cached->refreshToken, "rt-seed");
    struct stat info {};
    ASSERT_EQ(::stat(Path("token.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(record["files"].size(), 1u);
    for (const nlohmann::json& request : record["requests"]) {
      EXPECT_EQ(request["bearer"], issued);
    }
  }

  // A token endpoint that cannot be reached is no reason to authorise again.
  const int closed = test::FreePort();
  nlohmann::json credentials = nlohmann::json::parse(standin->Credentials(Redirect()));
  credentials["installed"]["token_uri"] = "http://127.0.0.1:" + std::to_string(closed) + "/token";
  test::WriteFile(Path("credentials.json"), credentials.dump());
  test::WriteFile(Path("token.json"), expired);
  LogCapture log;
  EXPECT_EQ(Upload("1.2.3", {}, Settings(), Quick()),
            Status(Error("Failed to upload the archives to 'Release 1.2.3' on Google Drive!")));
  const std::vector<std::string> errors = LinesStartingWith(log.Lines(), "ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], HasSubstr("/token: Failed to connect"));
  EXPECT_EQ(errors[1], "ERROR Failed to initialize the Google Drive client!");
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_EQ(test::ReadFile(Path("token.json")), expired);
}

TEST_F(GoogleAuthTest, ConcurrentRequestsRenewTheTokenOnce) {
  StartStandin({"--refresh-token", "rt-seed"});
  Token expired;
  expired.accessToken = "stale";
  expired.refreshToken = "rt-seed";
  expired.expiry = ZonedTime{std::time(nullptr) - 5, 0, 0};
  AuthorizedClient client(Config(), expired);
  std::vector<std::string> headers(8);
  std::vector<std::thread> threads;
  for (std::string& header : headers) {
    threads.emplace_back([&client, &header] {
      Result<std::string> value = client.Authorization();
      header = value ? *value : value.error().message();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const nlohmann::json record = standin->Record();
  ASSERT_EQ(record["tokens"].size(), 1u);
  const std::string renewed = record["tokens"][0]["access_token"];
  for (const std::string& header : headers) {
    EXPECT_EQ(header, "Bearer " + renewed);
  }
  // The renewal's answer held no refresh token: the one there was is kept
  // and renews the token again.
  ASSERT_OK(client.Renew("Bearer " + renewed));
  const nlohmann::json again = standin->Record();
  ASSERT_EQ(again["tokens"].size(), 2u);
  EXPECT_EQ(again["tokens"][1]["refresh_token"], "rt-seed");
  EXPECT_EQ(again["tokens"][1]["status"], 200);
}

TEST_F(GoogleAuthTest, AnAuthorisationTheUserDeniesFailsTheFlow) {
  StartStandin({"--auth-mode", "deny"});
  WriteCredentials();
  LogCapture log;
  const Status status = Upload("1.2.3", {}, Settings(), Quick());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "Failed to upload the archives to 'Release 1.2.3' on Google Drive!");
  EXPECT_EQ(LinesStartingWith(log.Lines(), "ERROR"),
            (std::vector<std::string>{
                "ERROR open " + Path("token.json") + ": No such file or directory",
                "ERROR Invalid OAuth2 code!",
                "ERROR Failed to acquire the Google Drive OAuth2 token from Google!",
                "ERROR Failed to initialize the Google Drive client!"}));
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  EXPECT_EQ(test::ReadFile(Path("browser/page-1.txt")), kCodeMissing);
  EXPECT_FALSE(std::filesystem::exists(Path("token.json")));
  EXPECT_TRUE(standin->Record()["tokens"].empty());
}

// Any local program, or a web page the user has open, can reach the local
// port. Only the redirect to the redirect address's path with this
// authorisation's state decides the flow; everything else is answered with
// a plain 404 or 400 and changes nothing, before the redirect and after it.
TEST_F(GoogleAuthTest, OnlyTheRedirectWithTheAuthorisationsStateDecidesTheFlow) {
  StartStandin();
  WriteHandPlayedBrowser("");
  LogCapture log;
  FlowThread flow(servers, [&] { return detail::getTokenFromWeb(Config(), localPort, servers); });
  ASSERT_TRUE(test::WaitForFile(Path("browser/url")))
      << "the browser was never asked to open the authorisation address";
  const std::string state = queryValue(test::FileLines(Path("browser/url")).at(0), "state");
  const std::string local = "http://127.0.0.1:" + std::to_string(localPort);
  HttpClient http;
  struct Stray {
    std::string method;
    std::string target;
    int status;
    std::string page;
  };
  const std::string notTheRedirect =
      "This is not the answer to the Google Drive authorization that kelto-packager is waiting "
      "for.";
  const std::vector<Stray> strays = {
      {"GET", "/favicon.ico", 404, "Not Found"},
      {"GET", "/favicon.ico?code=intruder&state=" + state, 404, "Not Found"},
      {"GET", "/?code=intruder", 400, notTheRedirect},
      {"GET", "/?code=intruder&state=forged", 400, notTheRedirect},
      {"GET", "/?error=access_denied&state=forged", 400, notTheRedirect},
      {"POST", "/", 400, notTheRedirect},
      {"GET", "/?state=" + state, 400, notTheRedirect},
  };
  auto send = [&](const Stray& stray) {
    SCOPED_TRACE(stray.method + " " + stray.target);
    HttpRequest request;
    request.method = stray.method;
    request.url = local + stray.target;
    if (stray.method == "POST") {
      request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
      request.body = "code=intruder&state=forged";
    }
    Result<HttpResponse> response = http.Send(request);
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, stray.status);
    EXPECT_EQ(response->body, stray.page);
  };
  for (const Stray& stray : strays) {
    send(stray);
  }

  EXPECT_EQ(PlayBrowser(), kCodeReceived);
  const Result<Token>& token = flow.Join();
  ASSERT_TRUE(token.ok()) << token.error().message();
  nlohmann::json record = standin->Record();
  ASSERT_EQ(record["tokens"].size(), 1u);
  EXPECT_EQ(record["tokens"][0]["code"], record["authorizations"][0]["code"]);
  EXPECT_EQ(token->accessToken, record["tokens"][0]["access_token"]);

  // After the redirect the server still answers (a page icon, a reload),
  // and a second redirect delivers nothing.
  send({"GET", "/favicon.ico", 404, "Not Found"});
  send({"GET", "/?code=intruder&state=" + state, 200, kCodeReceived});
  EXPECT_EQ(standin->Record()["tokens"].size(), 1u);
}

// Connections that bring their request byte by byte, or nothing at all,
// held open for as long as the test lasts.
class SlowClients {
 public:
  SlowClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        fds_.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    dripping_ = std::thread([this] {
      const std::string request = "GET /?state=";
      for (std::size_t i = 0; !stop_; ++i) {
        for (const int fd : fds_) {
          ::send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SlowClients() {
    stop_ = true;
    dripping_.join();
    for (const int fd : fds_) {
      ::close(fd);
    }
  }
  std::size_t connected() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread dripping_;
};

// Slow clients on the local port, more than the server keeps, cannot hold
// it: the oldest give way to new connections, and each has a few seconds
// to bring its request.
TEST_F(GoogleAuthTest, SlowConnectionsCannotHoldTheLocalServer) {
  StartStandin();
  WriteHandPlayedBrowser("");
  LogCapture log;
  FlowThread flow(servers, [&] { return detail::getTokenFromWeb(Config(), localPort, servers); });
  ASSERT_TRUE(test::WaitForFile(Path("browser/url")))
      << "the browser was never asked to open the authorisation address";
  SlowClients slow(localPort, 2 * static_cast<int>(detail::RedirectLimits{}.connections));
  ASSERT_GT(slow.connected(), detail::RedirectLimits{}.connections);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them taken in
  const std::string address = test::FileLines(Path("browser/url")).at(0);
  const test::ProgramResult browser = test::RunProgram(
      {"/usr/bin/curl", "-sS", "--noproxy", "*", "-L", "--max-time", "20", address});
  EXPECT_EQ(browser.stdoutText, kCodeReceived) << browser.stderrText;
  EXPECT_TRUE(flow.Join().ok());
}

// A connection that brings no whole request in time is answered 408 and
// closed.
TEST_F(GoogleAuthTest, AConnectionIsClosedWhenItsRequestTakesTooLong) {
  detail::RedirectLimits limits;
  limits.requestTime = std::chrono::milliseconds(200);
  Result<detail::PendingRedirect> pending =
      detail::listenForRedirect("state-1", "/", localPort, servers, limits);
  ASSERT_TRUE(pending.ok()) << pending.error().message();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(localPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::send(fd, "GET /?sta", 9, MSG_NOSIGNAL);
  // Waits for the server's answer and end, a minute at most.
  const timeval wait{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string answer;
  std::array<char, 512> buffer{};
  for (ssize_t n = 0; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nThe request took too long.")) << answer;
}

// Nobody can answer a run whose standard input is not a terminal (a build
// server, a scheduled job): when Google shows an error page instead of
// redirecting, or no browser opens at all, its wait for the redirect ends
// after GoogleDrive.UnattendedAuthTimeout, saying how to authorise such a
// machine. With someone at the console it waits as long as it takes.
TEST_F(GoogleAuthTest, AnUnattendedRunWaitsForTheBrowserOnlySoLong) {
  StartStandin({"--auth-mode", "error-page"});
  WriteCredentials();
  config::GoogleDriveSection settings = Settings();
  settings.UnattendedAuthTimeout = 1;
  UploadOptions unattended = Quick();
  unattended.attended = [] { return false; };
  LogCapture log;
  EXPECT_EQ(Upload("1.2.3", {}, settings, unattended),
            Status(Error("Failed to upload the archives to 'Release 1.2.3' on Google Drive!")));
  EXPECT_EQ(
      LinesStartingWith(log.Lines(), "ERROR"),
      (std::vector<std::string>{
          "ERROR open " + Path("token.json") + ": No such file or directory",
          "ERROR No answer came back from the browser within 1 seconds, and nobody can be asked "
          "at this console (its standard input is not a terminal). To authorize a machine that "
          "runs unattended, run kelto-packager once in a console, where the browser opens and "
          "you can allow access, or copy the token file from a machine that has authorized, as "
          "doc/google-drive.md says under \"Unattended machines\".",
          "ERROR Failed to acquire the Google Drive OAuth2 token from Google!",
          "ERROR Failed to initialize the Google Drive client!"}));
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  EXPECT_THAT(test::ReadFile(Path("browser/page-1.txt")), HasSubstr("admin_policy_enforced"));
  EXPECT_FALSE(std::filesystem::exists(Path("token.json")));

  // Attended, the same bound does not end the wait.
  StartStandin();
  WriteCredentials();
  WriteHandPlayedBrowser("");
  settings.ApiBaseUrl = standin->BaseUrl();
  std::atomic<bool> finished{false};
  Status attended = Error("not finished");
  std::thread upload([&] {
    attended = Upload("1.2.3", {}, settings, Quick());
    finished = true;
  });
  ASSERT_TRUE(test::WaitForFile(Path("browser/url")));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(finished);
  EXPECT_EQ(PlayBrowser(), kCodeReceived);
  upload.join();
  EXPECT_OK(attended);
}

// The browser may post the redirect's query as a form, and ask for a page
// icon right after it.
TEST_F(GoogleAuthTest, TheCodeMayArriveAsAFormBody) {
  StartStandin();
  SetEnv("KP_BROWSER_POST", "1");
  SetEnv("KP_BROWSER_EXTRA", "/favicon.ico");
  LogCapture log;
  Result<Token> token = detail::getTokenFromWeb(Config(), localPort, servers);
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  EXPECT_EQ(test::ReadFile(Path("browser/page-1.txt")), kCodeReceived);
  EXPECT_EQ(test::ReadFile(Path("browser/extra-1.txt")), "Not Found");
}

TEST_F(GoogleAuthTest, ATakenPortEndsTheFlowPromptly) {
  StartStandin();
  WriteCredentials();
  const struct {
    std::string host;
    bool sharing;
  } holders[] = {{"127.0.0.1", false}, {"::1", false}, {"127.0.0.1", true}};
  for (const auto& [host, sharing] : holders) {
    SCOPED_TRACE(host + (sharing ? " shared" : ""));
    localPort = test::FreePort();
    PortHolder holder(localPort, host, sharing);
    if (!holder.held()) {
      ASSERT_EQ(host, "::1") << "cannot hold a port on " << host;
      continue;  // no IPv6 loopback here
    }
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    Result<std::unique_ptr<AuthorizedClient>> client =
        detail::getClient(Config(), Path("token.json"), localPort, servers);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().message(), "Failed to initialize the Google Drive client!");
    const std::string port = std::to_string(localPort);
    const std::string address = host == "::1" ? "[::1]:" + port : host + ":" + port;
    EXPECT_THAT(LinesStartingWith(log.Lines(), "FATAL"),
                ElementsAre("FATAL listen tcp " + address + ": bind: Address already in use"));
    EXPECT_THAT(LinesStartingWith(log.Lines(), "ERROR"),
                ElementsAre("ERROR open " + Path("token.json") + ": No such file or directory",
                            "ERROR Failed to start the local http authentication server on port '" +
                                port + "'!",
                            "ERROR Failed to acquire the Google Drive OAuth2 token from Google!"));
    EXPECT_FALSE(std::filesystem::exists(Path("browser/opened.txt")));
    servers.StopAll();
  }
}

TEST_F(GoogleAuthTest, ARedirectToAnotherLocalPortIsWarnedAbout) {
  StartStandin();
  PortHolder holder(localPort);  // ends the flow, which would otherwise wait forever
  struct Case {
    std::string redirect;
    bool installed;
    int port;  // where the redirect goes; 0: to the local server, no warning
  };
  for (const Case& c : {Case{"http://localhost", false, 80}, Case{"http://127.0.0.1:1/cb", true, 1},
                        Case{"http://localhost:1/", false, 1}, Case{Redirect(), true, 0},
                        Case{"http://localhost", true, 0}, Case{"http://[::1]", true, 0},
                        Case{"https://example.test/callback", false, 0}}) {
    SCOPED_TRACE(c.redirect + (c.installed ? " installed" : " web"));
    OAuth2Config config = Config();
    config.redirectUrl = c.redirect;
    config.installed = c.installed;
    LogCapture log;
    EXPECT_FALSE(detail::getTokenFromWeb(config, localPort, servers).ok());
    if (c.port == 0) {
      EXPECT_TRUE(LinesStartingWith(log.Lines(), "WARN").empty());
      continue;
    }
    EXPECT_EQ(LinesStartingWith(log.Lines(), "WARN"),
              std::vector<std::string>{Format(
                  "WARN The redirect address '%s' of the Google Drive credentials goes to port "
                  "%d, but the local authentication server listens on port %d: the browser "
                  "could never hand over the authorization code and the authorization would "
                  "wait forever. Make the first entry of \"redirect_uris\" in the credentials "
                  "file 'http://localhost:%d/' (or set GoogleDrive.LocalAuthServerPort to %d).",
                  c.redirect, c.port, localPort, localPort, c.port)});
  }
}

// Google's file for a desktop app names no port in its redirect address; the
// local server's port goes into the address, the same in the authorisation
// and in the code exchange, and the file is used as it is.
TEST_F(GoogleAuthTest, ADesktopClientFileAsGoogleHandsItOutNeedsNoEdit) {
  StartStandin();
  std::filesystem::copy_file(Path("standin/credentials.json"), Path("credentials.json"));
  const nlohmann::json file = nlohmann::json::parse(test::ReadFile(Path("credentials.json")));
  ASSERT_EQ(file["installed"]["redirect_uris"], nlohmann::json::array({"http://localhost"}));
  LogCapture log;
  ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
  ASSERT_TRUE(test::WaitForFile(Path("browser/done-1")));
  EXPECT_EQ(test::ReadFile(Path("browser/page-1.txt")), kCodeReceived);
  EXPECT_TRUE(LinesStartingWith(log.Lines(), "WARN").empty());
  const nlohmann::json record = standin->Record();
  const std::string redirect = "http://localhost:" + std::to_string(localPort) + "/";
  EXPECT_EQ(record["authorizations"][0]["redirect_uri"], redirect);
  ASSERT_EQ(record["tokens"].size(), 1u);
  EXPECT_EQ(record["tokens"][0]["outcome"], "issued");  // the same address in the exchange
  EXPECT_EQ(queryValue(Opened().at(0), "redirect_uri"), redirect);
}

// A web client's address is used exactly as registered. Google gives such
// a client a refresh token on its first consent only, unless it asks for
// consent again: every authorisation asks, so that the second one's token
// can be renewed too.
TEST_F(GoogleAuthTest, AWebClientIsRedirectedToItsRegisteredAddressAndAsksForConsent) {
  StartStandin({"--client-type", "web", "--redirect-uri", Redirect()});
  test::WriteFile(Path("credentials.json"), standin->Credentials(Redirect(), "web"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove(Path("token.json"));
    LogCapture log;
    ASSERT_OK(Upload("1.2.3", {}, Settings(), Quick()));
    const nlohmann::json record = standin->Record();
    const nlohmann::json& authorization = record["authorizations"][run - 1];
    EXPECT_EQ(authorization["redirect_uri"], Redirect());
    EXPECT_EQ(authorization["prompt"], "consent");
    EXPECT_EQ(record["tokens"][run - 1]["outcome"], "issued");
    Result<Token> cached = detail::decodeToken(test::ReadFile(Path("token.json")));
    ASSERT_TRUE(cached.ok());
    EXPECT_FALSE(cached->refreshToken.empty());
  }
}

TEST_F(GoogleAuthTest, TheLocalServerListensOnLoopbackOnly) {
  const std::string outside = nonLoopbackAddress();
  if (outside.empty()) {
    GTEST_SKIP() << "this machine has no address besides loopback";
  }
  StartStandin();
  WriteHandPlayedBrowser("");
  LogCapture log;
  FlowThread flow(servers, [&] { return detail::getTokenFromWeb(Config(), localPort, servers); });
  ASSERT_TRUE(test::WaitForFile(Path("browser/url")))
      << "the browser was never asked to open the authorisation address";
  EXPECT_EQ(connectTo(outside, localPort), ECONNREFUSED);
  EXPECT_EQ(connectTo("127.0.0.1", localPort), 0);
  EXPECT_EQ(PlayBrowser(), kCodeReceived);
  EXPECT_TRUE(flow.Join().ok());
}

// A machine whose loopback has ::1 only: the local server listens there,
// and the browser is sent there by its address, as "localhost" may not
// name it. Played in a network namespace of the test's own, which only a
// privileged user can make.
TEST_F(GoogleAuthTest, ALoopbackWithOnlyIpv6IsListenedOnAndRedirectedTo) {
  std::string skipped;
  Result<Token> token = Error("the flow did not run");
  nlohmann::json record;
  std::vector<std::string> fatal;
  // A network namespace belongs to the thread that makes it, and to what
  // that thread starts: the stand-ins, the local server and the browser.
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "cannot make a network namespace: " + std::string(std::strerror(errno));
      return;
    }
    std::string ip;
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (::access(candidate, X_OK) == 0) {
        ip = candidate;
        break;
      }
    }
    if (ip.empty()) {
      skipped = "no ip command to set up the namespace's loopback";
      return;
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{ip, "link", "set", "lo", "up"},
          std::vector<std::string>{ip, "addr", "del", "127.0.0.1/8", "dev", "lo"}}) {
      const test::ProgramResult result = test::RunProgram(command);
      if (result.exitStatus != 0) {
        skipped = "cannot set up the namespace's loopback: " + result.stderrText;
        return;
      }
    }
    if (PortHolder(localPort, "::1").held() == false || PortHolder(localPort).held()) {
      skipped = "the namespace's loopback is not ::1 alone";
      return;
    }
    test::GoogleStandin google(Path("standin"), {"--host", "::1"});
    Result<OAuth2Config> config = detail::getOAuth2Config(google.Credentials("http://localhost"));
    ASSERT_TRUE(config.ok());
    LogCapture log;
    token = detail::getTokenFromWeb(*config, localPort, servers);
    record = google.Record();
    fatal = LinesStartingWith(log.Lines(), "FATAL");
    servers.StopAll();
  });
  inside.join();
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_TRUE(fatal.empty()) << fatal.front();
  const std::string redirect = "http://[::1]:" + std::to_string(localPort) + "/";
  EXPECT_EQ(record["authorizations"][0]["redirect_uri"], redirect);
  ASSERT_EQ(record["tokens"].size(), 1u);
  EXPECT_EQ(record["tokens"][0]["outcome"], "issued");
  EXPECT_EQ(queryValue(Opened().at(0), "redirect_uri"), redirect);
}

TEST_F(GoogleAuthTest, TheBrowserInheritsNoSocketOfTheLocalServer) {
  StartStandin();
  // The browser notes its open descriptors first.
  WriteHandPlayedBrowser("ls -l /proc/$$/fd >\"$KP_BROWSER_DIR/fds\"\n");
  LogCapture log;
  FlowThread flow(servers, [&] { return detail::getTokenFromWeb(Config(), localPort, servers); });
  ASSERT_TRUE(test::WaitForFile(Path("browser/url")))
      << "the browser was never asked to open the authorisation address";
  const std::string descriptors = test::ReadFile(Path("browser/fds"));
  EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
  EXPECT_EQ(PlayBrowser(), kCodeReceived);
  EXPECT_TRUE(flow.Join().ok());
}

TEST_F(GoogleAuthTest, ThePkceVerifierMustMatchTheChallenge) {
  StartStandin();
  const OAuth2Config config = Config();
  HttpClient http;
  auto authorise = [&](const std::string& verifier) {
    HttpRequest request;
    request.url = detail::authCodeUrl(config, "state-1", detail::pkceChallenge(verifier).value());
    Result<HttpResponse> response = http.Send(request);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response->status, 302);
    return queryValue(response->Header("Location"), "code");
  };
  detail::TokenEndpoint endpoint(config);
  Result<Token> refused = endpoint.ExchangeCode(authorise("right"), "wrong");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "oauth2: cannot fetch token: 400 invalid_grant: Invalid code verifier.");
  Result<Token> token = endpoint.ExchangeCode(authorise("right"), "right");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_FALSE(token->accessToken.empty());
  EXPECT_FALSE(token->refreshToken.empty());
  EXPECT_EQ(token->tokenType, "Bearer");
  EXPECT_EQ(token->expiresIn, 3599);
  ASSERT_TRUE(token->expiry);
  EXPECT_NEAR(static_cast<double>(token->expiry->seconds),
              static_cast<double>(std::time(nullptr) + 3599), 60.0);
}

TEST_F(GoogleAuthTest, TheClientLogsInWithFormMembersWhenBasicIsRefused) {
  StartStandin({"--client-auth", "form"});
  const OAuth2Config config = Config();
  HttpClient http;
  HttpRequest request;
  request.url = detail::authCodeUrl(config, "s", detail::pkceChallenge("v").value());
  Result<HttpResponse> response = http.Send(request);
  ASSERT_TRUE(response.ok());
  detail::TokenEndpoint endpoint(config);
  Result<Token> token =
      endpoint.ExchangeCode(queryValue(response->Header("Location"), "code"), "v");
  ASSERT_TRUE(token.ok()) << token.error().message();
  ASSERT_TRUE(endpoint.Refresh(token->refreshToken).ok());
  const nlohmann::json tokens = standin->Record()["tokens"];
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0]["client_auth"], "basic");
  EXPECT_EQ(tokens[0]["outcome"], "invalid_client");
  EXPECT_EQ(tokens[1]["client_auth"], "form");
  EXPECT_EQ(tokens[1]["outcome"], "issued");
  EXPECT_EQ(tokens[2]["client_auth"], "form");  // remembered, not probed again
  EXPECT_EQ(tokens[2]["grant_type"], "refresh_token");
}

TEST_F(GoogleAuthTest, PlainHttpAwayFromThisMachineIsRefused) {
  struct Case {
    std::string address;
    bool accepted;
  };
  for (const Case& c :
       {Case{"https://oauth2.googleapis.com/token", true},
        Case{"http://127.0.0.1:8080/token", true}, Case{"http://localhost/x", true},
        Case{"http://LOCALHOST:1/x", true}, Case{"http://[::1]:8080/x", true},
        Case{"http://oauth2.googleapis.com/token", false}, Case{"http://127.0.0.2/x", false},
        Case{"ftp://127.0.0.1/x", false}, Case{"not an address", false}}) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(CheckSecureAddress(c.address).ok(), c.accepted);
  }
  // Nothing is sent to such an endpoint, and no browser opens for it.
  OAuth2Config config;
  config.authUrl = "http://accounts.example.test/auth";
  config.tokenUrl = "http://accounts.example.test/token";
  LogCapture log;
  EXPECT_FALSE(detail::getTokenFromWeb(config, localPort, servers).ok());
  EXPECT_THAT(log.Lines(), ::testing::Contains(HasSubstr(
                               "ERROR refusing to contact 'http://accounts.example.test/auth'")));
  EXPECT_FALSE(std::filesystem::exists(Path("browser/opened.txt")));
  Result<Token> token = detail::TokenEndpoint(config).Refresh("rt");
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().message(), HasSubstr("refusing to contact"));
}

TEST_F(GoogleAuthTest, ATokenThatCannotBeCachedIsNotUsed) {
  StartStandin();
  LogCapture log;
  Result<std::unique_ptr<AuthorizedClient>> client =
      detail::getClient(Config(), Path("missing/token.json"), localPort, servers);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), "Failed to initialize the Google Drive client!");
  EXPECT_THAT(
      LinesStartingWith(log.Lines(), "ERROR"),
      ElementsAre("ERROR open " + Path("missing/token.json") + ": No such file or directory",
                  "ERROR open " + Path("missing/token.json") + ": No such file or directory",
                  "ERROR Unable to cache the acquired Google Drive OAuth2 token!"));
}

}  // namespace
}  // namespace kp::gdrive
