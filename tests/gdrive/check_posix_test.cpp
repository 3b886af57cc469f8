#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gdrive/drive_fixture.h"
#include "gdrive/gdrive.h"

namespace kp::gdrive {
namespace {

using test::LogCapture;

class GoogleCheckTest : public DriveFixture {};

// Each way the check can end, against the stand-in: the browser never
// opens, nothing on disk changes, and only a renewal is ever asked for.
TEST_F(GoogleCheckTest, CredentialsTokenAndOneRenewalWithoutTheBrowser) {
  const std::string renewable =
      "{\"access_token\":\"stale\",\"token_type\":\"Bearer\",\"refresh_token\":\"rt-seed\","
      "\"expiry\":\"2001-02-03T04:05:06Z\"}\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string outcome;
    int renewals;
  };
  const Case cases[] = {
      {"no token yet", [] {}, "browser", 0},
      {"a token that renews", [&] { test::WriteFile(Path("token.json"), renewable); }, "renewed",
       1},
      {"a token whose refresh token Google no longer knows",
       [&] {
         test::WriteFile(Path("token.json"),
                         "{\"access_token\":\"a\",\"refresh_token\":\"rt-revoked\"}\n");
       },
       "Failed to renew the cached Google Drive OAuth2 token from '" + Path("token.json") + "'!",
       1},
      {"a token without a refresh token",
       [&] { test::WriteFile(Path("token.json"), "{\"access_token\":\"a\"}\n"); },
       "The cached Google Drive OAuth2 token in '" + Path("token.json") +
           "' holds no refresh token to renew it with!",
       0},
      {"a token file cut short",
       [&] { test::WriteFile(Path("token.json"), "{\"access_token\": \"cut sh"); },
       "Failed to decode the cached Google Drive OAuth2 token from '" + Path("token.json") + "'!",
       0},
      {"a token file that cannot be opened",
       [&] { std::filesystem::create_directories(Path("token.json")); },
       "Failed to open the cached Google Drive OAuth2 token file '" + Path("token.json") + "'!", 0},
      {"no credentials file",
       [&] {
         test::WriteFile(Path("token.json"), renewable);
         std::filesystem::remove(Path("credentials.json"));
       },
       "Failed to read the Google Drive credentials file '" + Path("credentials.json") + "'!", 0},
      {"credentials that are no client",
       [&] {
         test::WriteFile(Path("token.json"), renewable);
         test::WriteFile(Path("credentials.json"), "{\"other\": {}}");
       },
       "Failed to parse and configure the Google Drive OAuth2 credentials!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartStandin({"--refresh-token", "rt-seed"});
    WriteCredentials();
    std::filesystem::remove_all(Path("token.json"));
    c.prepare();
    const std::string token = test::ReadFile(Path("token.json"));

    LogCapture log;
    const Result<Authorisation> checked = CheckAuthorisation(Settings());
    if (c.outcome == "browser" || c.outcome == "renewed") {
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(*checked,
                c.outcome == "browser" ? Authorisation::kBrowserNeeded : Authorisation::kRenewed);
      EXPECT_FALSE(log.Contains("ERROR")) << log.Text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.outcome);
    }
    const nlohmann::json record = standin->Record();
    ASSERT_EQ(record["tokens"].size(), static_cast<std::size_t>(c.renewals));
    if (c.renewals > 0) {
      EXPECT_EQ(record["tokens"][0]["grant_type"], "refresh_token");
    }
    EXPECT_TRUE(record["authorizations"].empty());
    EXPECT_TRUE(record["requests"].empty());
    EXPECT_FALSE(std::filesystem::exists(Path("browser/opened.txt")));
    EXPECT_EQ(test::ReadFile(Path("token.json")), token);
  }
}

}  // namespace
}  // namespace kp::gdrive
