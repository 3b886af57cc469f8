#include <httplib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "gdrive/credentials.h"
#include "gdrive/oauth.h"
#include "gdrive/token.h"
#include "gdrive/token_cache.h"
#include "support/test_support.h"

namespace kp::gdrive {
namespace {

using test::LogCapture;

class TokenFileTest : public test::TempDirTest {};

TEST(TokenEncodingTest, MembersInOrderEmptiesLeftOutExpiryInItsOwnZone) {
  struct Case {
    std::string name;
    Token token;
    std::string text;
  };
  Token full{"ya29.a", "Bearer", "1//r", ZonedTime{1700000000, 123456000, 7200}, 3599};
  Token bare;
  Token westward{"a", "", "", ZonedTime{1700000000, 0, -7 * 3600}, 0};
  Token fine{"a", "", "r", ZonedTime{1700000000, 5, 0}, 0};
  const std::vector<Case> cases = {
      {"full", full,
       R"({"access_token":"ya29.a","token_type":"Bearer","refresh_token":"1//r",)"
       R"("expiry":"2023-11-15T00:13:20.123456+02:00","expires_in":3599})"
       "\n"},
      {"empty", bare,
       R"({"access_token":"","expiry":"0001-01-01T00:00:00Z"})"
       "\n"},
      {"west of UTC", westward,
       R"({"access_token":"a","expiry":"2023-11-14T15:13:20-07:00"})"
       "\n"},
      {"nanoseconds", fine,
       R"({"access_token":"a","refresh_token":"r","expiry":"2023-11-14T22:13:20.000000005Z"})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*detail::encodeToken(c.token), c.text);
    Result<Token> back = detail::decodeToken(c.text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*detail::encodeToken(*back), c.text);
  }
}

TEST(TokenEncodingTest, DecodingReadsTheFirstValueAndIgnoresStrangers) {
  Result<Token> token = detail::decodeToken(
      R"({"access_token":"a","refresh_token":"r","scope":"x","expiry":"2001-02-03T04:05:06Z",)"
      R"("expires_in":10} trailing {"access_token":"b"})");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token->accessToken, "a");
  EXPECT_EQ(token->tokenType, "");
  EXPECT_EQ(token->refreshToken, "r");
  ASSERT_TRUE(token->expiry);
  EXPECT_EQ(*token->expiry, (ZonedTime{981173106, 0, 0}));
  EXPECT_EQ(token->expiresIn, 10);

  for (const std::string text : {"{}", "null", R"({"expiry":"0001-01-01T00:00:00Z"})"}) {
    SCOPED_TRACE(text);
    Result<Token> empty = detail::decodeToken(text);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->accessToken, "");
    EXPECT_FALSE(empty->expiry);
  }
  for (const std::string text :
       {"", "not json", "[1]", R"({"access_token":5})", R"({"expires_in":"10"})",
        R"({"expiry":"yesterday"})", R"({"access_token":"a")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::decodeToken(text).ok());
  }
}

TEST(TokenEncodingTest, Rfc3339Times) {
  struct Case {
    std::string text;
    ZonedTime time;
  };
  for (const Case& c : {Case{"1970-01-01T00:00:00Z", {0, 0, 0}},
                        Case{"2024-02-29T23:59:59.5-01:30", {1709256599, 500000000, -5400}},
                        Case{"0001-01-01T00:00:00Z", {detail::kZeroTimeSeconds, 0, 0}},
                        Case{"1969-12-31T23:59:59.999999999Z", {-1, 999999999, 0}}}) {
    SCOPED_TRACE(c.text);
    Result<ZonedTime> parsed = detail::parseRfc3339(c.text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, c.time);
    EXPECT_EQ(detail::formatRfc3339(c.time), c.text);
  }
  EXPECT_EQ(detail::parseRfc3339("2024-01-02t03:04:05.1230z")->nanos, 123000000);
  for (const std::string text :
       {"2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00", "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00.Z",
        "2024-1-01T00:00:00Z", "2024-01-01T00:00:00Zjunk"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::parseRfc3339(text).ok());
  }
}

TEST(TokenEncodingTest, ATokenIsRenewedTenSecondsBeforeItExpires) {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto token = [](std::string access, std::optional<ZonedTime> expiry) {
    Token t;
    t.accessToken = std::move(access);
    t.expiry = expiry;
    return t;
  };
  struct Case {
    std::string name;
    Token token;
    bool renew;
  };
  for (const Case& c : {
           Case{"no expiry", token("a", std::nullopt), false},
           Case{"an hour left", token("a", ZonedTime{seconds + 3600, 0, 3600}), false},
           Case{"12 seconds left", token("a", ZonedTime{seconds + 12, 0, 0}), false},
           Case{"8 seconds left", token("a", ZonedTime{seconds + 8, 0, 0}), true},
           Case{"expired", token("a", ZonedTime{seconds - 100, 0, 0}), true},
           Case{"no access token", token("", std::nullopt), true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::needsRenewal(c.token, now), c.renew);
  }
}

TEST_F(TokenFileTest, SavingCreatesTheFileForTheOwnerOnlyEvenOverAWiderOne) {
  Token token{"a", "Bearer", "r", std::nullopt, 0};
  test::WriteFile(Path("token.json"), "old and longer content that must go");
  ::chmod(Path("token.json").c_str(), 0644);
  for (const std::string name : {"token.json", "new.json"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_OK(detail::saveToken(Path(name), token));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"INFO Saving the acquired Google Drive OAuth2 token to: " +
                                       Path(name)});
    EXPECT_EQ(test::ReadFile(Path(name)), *detail::encodeToken(token));
    struct stat info {};
    ASSERT_EQ(::stat(Path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  LogCapture log;
  const Status status = detail::saveToken(Path("missing/token.json"), token);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Unable to cache the acquired Google Drive OAuth2 token!");
  EXPECT_EQ(log.Lines().back(),
            "ERROR open " + Path("missing/token.json") + ": No such file or directory");
}

TEST_F(TokenFileTest, LoadingFailsOnAMissingOrUndecodableFile) {
  LogCapture log;
  Result<Token> missing = detail::tokenFromFile(Path("none.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message(),
      "Failed to open the cached Google Drive OAuth2 token file '" + Path("none.json") + "'!");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "INFO Loading the cached Google Drive OAuth2 token from: " + Path("none.json"),
                "ERROR open " + Path("none.json") + ": No such file or directory"}));

  test::WriteFile(Path("bad.json"), "{\"access_token\": 42}");
  log.Clear();
  Result<Token> bad = detail::tokenFromFile(Path("bad.json"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Failed to decode the cached Google Drive OAuth2 token from '" +
                                       Path("bad.json") + "'!");
  EXPECT_EQ(log.Lines().back(), "ERROR the member \"access_token\" is not a text");
}

// The token and credentials files are read only when they are regular
// files: a FIFO in their place is refused at once instead of waiting for a
// writer.
TEST_F(TokenFileTest, AFifoInPlaceOfTheTokenOrCredentialsFailsAtOnce) {
  for (const char* name : {"token.json", "credentials.json"}) {
    ASSERT_EQ(::mkfifo(Path(name).c_str(), 0600), 0) << name;
  }
  LogCapture log;
  EXPECT_FALSE(detail::tokenFromFile(Path("token.json")).ok());
  EXPECT_FALSE(detail::getCredentials(Path("credentials.json")).ok());
  EXPECT_TRUE(log.Contains("open " + Path("token.json") + ": not a regular file")) << log.Text();
  EXPECT_TRUE(log.Contains("open " + Path("credentials.json") + ": not a regular file"));
}

TEST_F(TokenFileTest, CredentialsFileVariants) {
  const std::string web =
      R"({"client_id":"web-id","client_secret":"web-secret","redirect_uris":["http://localhost:8080/","http://other/"],)"
      R"("auth_uri":"https://accounts.example/auth","token_uri":"https://oauth2.example/token"})";
  const std::string installed =
      R"({"client_id":"app-id","client_secret":"s","redirect_uris":["http://127.0.0.1:9/"],)"
      R"("auth_uri":"https://a/auth","token_uri":"https://a/token","extra":true})";
  struct Case {
    std::string name;
    std::string text;
    std::string clientId;  // empty: the file is refused
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"both members", R"({"installed":)" + installed + R"(,"web":)" + web + "}", "web-id", ""},
      {"installed only", R"({"installed":)" + installed + "}", "app-id", ""},
      {"neither member", R"({"other":)" + web + "}", "",
       "ERROR the credentials hold neither a \"web\" nor an \"installed\" client"},
      {"empty redirect list", R"({"web":{"client_id":"x","redirect_uris":[]}})", "",
       "ERROR the client in the credentials has no redirect URI"},
      {"no redirect list", R"({"web":{"client_id":"x"}})", "",
       "ERROR the client in the credentials has no redirect URI"},
      {"not JSON", "client_id=x", "", ""},
      {"wrong member type", R"({"web":{"client_id":7,"redirect_uris":["http://x/"]}})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Result<OAuth2Config> config = detail::getOAuth2Config(c.text);
    EXPECT_EQ(log.Lines().front(),
              "INFO Parsing and configuring the Google Drive OAuth2 credentials...");
    if (c.clientId.empty()) {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error().message(),
                "Failed to parse and configure the Google Drive OAuth2 credentials!");
      ASSERT_EQ(log.Lines().size(), 2u);
      EXPECT_EQ(log.Lines()[1].rfind("ERROR ", 0), 0u);
      if (!c.cause.empty()) {
        EXPECT_EQ(log.Lines()[1], c.cause);
      }
      continue;
    }
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->clientId, c.clientId);
    EXPECT_EQ(config->scopes, std::vector<std::string>{"https://www.googleapis.com/auth/drive"});
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  Result<OAuth2Config> config = detail::getOAuth2Config(R"({"web":)" + web + "}");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->clientSecret, "web-secret");
  EXPECT_EQ(config->redirectUrl, "http://localhost:8080/");
  EXPECT_EQ(config->authUrl, "https://accounts.example/auth");
  EXPECT_EQ(config->tokenUrl, "https://oauth2.example/token");

  LogCapture log;
  Result<std::string> unreadable = detail::getCredentials(Path("credentials.json"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(),
            "Failed to read the Google Drive credentials file '" + Path("credentials.json") + "'!");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO Reading the Google Drive credentials...",
                                                   "ERROR open " + Path("credentials.json") +
                                                       ": No such file or directory"}));
  test::WriteFile(Path("credentials.json"), web);
  EXPECT_EQ(*detail::getCredentials(Path("credentials.json")), web);
}

// An installed client's loopback address gets the local port when it names
// none, and the one address the server listens on when it cannot listen on
// both.
TEST(RedirectTest, AnInstalledClientsLoopbackAddressGetsTheLocalServersPortAndAddress) {
  struct Case {
    std::string kind;
    std::string redirect;
    std::string used;
    std::vector<std::string> listening = {"127.0.0.1", "::1"};
  };
  for (const Case& c : {
           Case{"installed", "http://localhost", "http://localhost:11111/"},
           Case{"installed", "http://127.0.0.1", "http://127.0.0.1:11111/"},
           Case{"installed", "http://[::1]", "http://[::1]:11111/"},
           Case{"installed", "http://LocalHost/callback", "http://LocalHost:11111/callback"},
           Case{"installed", "http://localhost:8080/", "http://localhost:8080/"},
           Case{"installed", "http://localhost:80", "http://localhost:80"},
           Case{"installed", "http://example.test", "http://example.test"},
           Case{"installed", "https://localhost", "https://localhost"},
           Case{"installed", "urn:ietf:wg:oauth:2.0:oob", "urn:ietf:wg:oauth:2.0:oob"},
           Case{"web", "http://localhost", "http://localhost"},
           Case{"web", "http://127.0.0.1:11111/", "http://127.0.0.1:11111/"},
           Case{"installed", "http://localhost", "http://[::1]:11111/", {"::1"}},
           Case{"installed", "http://127.0.0.1/cb", "http://[::1]:11111/cb", {"::1"}},
           Case{"installed", "http://localhost:8080/", "http://[::1]:8080/", {"::1"}},
           Case{"installed", "http://[::1]", "http://127.0.0.1:11111/", {"127.0.0.1"}},
           Case{"installed", "http://127.0.0.1", "http://127.0.0.1:11111/", {"127.0.0.1"}},
           Case{"installed", "https://localhost", "https://localhost", {"::1"}},
           Case{"web", "http://localhost", "http://localhost", {"::1"}},
       }) {
    SCOPED_TRACE(c.kind + " " + c.redirect + " " + c.listening.front());
    LogCapture log;
    Result<OAuth2Config> config = detail::getOAuth2Config(
        nlohmann::json({{c.kind, {{"client_id", "x"}, {"redirect_uris", {c.redirect}}}}}).dump());
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->installed, c.kind == "installed");
    EXPECT_EQ(config->redirectUrl, c.redirect);
    EXPECT_EQ(detail::redirectFor(*config, 11111, c.listening), c.used);
  }
}

// A token endpoint on loopback that gives every request the same answer.
class CannedTokenEndpoint {
 public:
  CannedTokenEndpoint() {
    server_.Post("/token", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(answer_, type_);
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port, 0);
    config_.tokenUrl = "http://127.0.0.1:" + std::to_string(port) + "/token";
    config_.scopes = {kDriveScope};
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CannedTokenEndpoint() {
    server_.stop();
    thread_.join();
  }

  // Refreshes a token at the endpoint, which answers with `answer`.
  Result<Token> Refresh(const std::string& answer, const std::string& type = "application/json",
                        detail::RenewalRefusal* refusal = nullptr) {
    {
      std::lock_guard lock(mutex_);
      answer_ = answer;
      type_ = type;
    }
    // A fresh connection, closed before the server stops.
    return detail::TokenEndpoint(config_).Refresh("rt", refusal);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::string answer_;
  std::string type_;
  OAuth2Config config_;
};

// A file or an answer that breaks off inside a secret must not put that
// secret into the log: the decoder's complaint quotes what it read last.
TEST_F(TokenFileTest, BrokenJsonNeverShowsTheSecretsItHolds) {
  const std::string secret = "SECRET-0123456789";
  const std::vector<std::string> broken = {
      "{\"access_token\":\"ya29." + secret,
      "{\"access_token\":\"a\",\"refresh_token\":\"1//" + secret + "\u0001\"}",
      "{\"installed\":{\"client_id\":\"x\",\"client_secret\":\"" + secret + "\\q\"}}",
  };
  CannedTokenEndpoint endpoint;
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    LogCapture log;
    test::WriteFile(Path("broken.json"), text);
    EXPECT_FALSE(detail::tokenFromFile(Path("broken.json")).ok());
    EXPECT_FALSE(detail::getOAuth2Config(text).ok());
    Result<Token> token = endpoint.Refresh(text);
    ASSERT_FALSE(token.ok());
    EXPECT_THAT(token.error().message(), ::testing::Not(::testing::HasSubstr(secret)));
    EXPECT_THAT(log.Text(), ::testing::Not(::testing::HasSubstr(secret)));
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("syntax error"));
  }
}

// A form-encoded answer may carry any bytes; a token that JSON cannot hold
// is an encoding failure of the cache, not a crash.
TEST_F(TokenFileTest, ATokenThatIsNotUtf8CannotBeCached) {
  CannedTokenEndpoint endpoint;
  Result<Token> token = endpoint.Refresh("access_token=ya29%FF%FE&token_type=Bearer",
                                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token->accessToken, "ya29\xFF\xFE");
  LogCapture log;
  const Status status = detail::saveToken(Path("token.json"), *token);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().message(),
      "Failed to encode the acquired Google Drive OAuth2 token to '" + Path("token.json") + "'!");
  EXPECT_THAT(log.Lines().back(), ::testing::StartsWith("ERROR "));
  EXPECT_THAT(log.Lines().back(), ::testing::HasSubstr("UTF-8"));
}

// Google's consent screen lets the user untick Drive access: a token whose
// answer names the scopes it grants must grant Drive's; one whose answer
// names none is taken as it is.
TEST(TokenAnswerTest, ATokenThatGrantsNoDriveAccessIsRefused) {
  const std::string drive = kDriveScope;
  const std::string json = "application/json";
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string answer;
    std::string type;
    std::string grants;  // "" when the token is taken
  };
  const std::vector<Case> cases = {
      {"{\"access_token\":\"a\",\"scope\":\"" + drive + "\"}", json, ""},
      {"{\"access_token\":\"a\",\"scope\":\"openid " + drive + " email\"}", json, ""},
      {"{\"access_token\":\"a\"}", json, ""},
      {"access_token=a&scope=" + PercentEncode(drive), form, ""},
      {"{\"access_token\":\"a\",\"scope\":\"\"}", json, "nothing"},
      {"{\"access_token\":\"a\",\"scope\":\"openid " + drive + ".file\"}", json,
       "only 'openid " + drive + ".file'"},
      {"access_token=a&scope=openid", form, "only 'openid'"},
  };
  CannedTokenEndpoint endpoint;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    detail::RenewalRefusal refusal = detail::RenewalRefusal::kNone;
    Result<Token> token = endpoint.Refresh(c.answer, c.type, &refusal);
    if (c.grants.empty()) {
      ASSERT_TRUE(token.ok()) << token.error().message();
      EXPECT_EQ(token->accessToken, "a");
      EXPECT_EQ(refusal, detail::RenewalRefusal::kNone);
      continue;
    }
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(),
              "Google Drive access was not granted on the consent screen (the token grants " +
                  c.grants +
                  "). The token is not kept: the next run asks again in the browser, where the "
                  "box for Google Drive must be ticked.");
    EXPECT_EQ(refusal, detail::RenewalRefusal::kNoDriveAccess);
  }
}

TEST(TokenAnswerTest, ALifetimeBeyondTheClockIsReadAsTheLongestOne) {
  constexpr std::int64_t kLongest = 2147483647;
  struct Case {
    std::string expiresIn;
    std::int64_t seconds;
  };
  CannedTokenEndpoint endpoint;
  for (const Case& c :
       {Case{"3599", 3599}, Case{"\"3599\"", 3599}, Case{"0", 0}, Case{"99999999999", kLongest},
        Case{"1e300", kLongest}, Case{"\"99999999999999999999999\"", kLongest}}) {
    SCOPED_TRACE(c.expiresIn);
    Result<Token> token =
        endpoint.Refresh("{\"access_token\":\"a\",\"expires_in\":" + c.expiresIn + "}");
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(token->expiresIn, c.seconds);
    ASSERT_EQ(token->expiry.has_value(), c.seconds > 0);
    if (token->expiry) {
      EXPECT_NEAR(static_cast<double>(token->expiry->seconds - std::time(nullptr)),
                  static_cast<double>(c.seconds), 60.0);
      EXPECT_FALSE(detail::needsRenewal(*token, std::chrono::system_clock::now()));
    }
  }
}

}  // namespace
}  // namespace kp::gdrive
