#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "gdrive/auth_flow.h"
#include "gdrive/credentials.h"
#include "gdrive/drive.h"
#include "gdrive/gdrive.h"
#include "platform/system.h"
#include "support/gdrive_support.h"
#include "support/test_support.h"

namespace kp::gdrive {

// A temporary directory with the browser stand-in first on PATH, a free
// local port for the redirect, and (once started) the Google
// stand-in keeping its state in "standin/".
class DriveFixture : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    env_.push_back(std::make_unique<test::ScopedEnv>(
        "PATH", Path("bin") + ":" + test::BrowserDir() + ":" +
                    platform::GetEnv("PATH").value_or("/usr/bin:/bin")));
    env_.push_back(std::make_unique<test::ScopedEnv>("KP_BROWSER_DIR", Path("browser")));
    for (const char* name : {"KP_BROWSER_EXTRA", "KP_BROWSER_POST"}) {
      env_.push_back(
          std::make_unique<test::ScopedEnv>(name, static_cast<const std::string*>(nullptr)));
    }
    localPort = test::FreePort();
  }

  void TearDown() override {
    servers.StopAll();
    standin.reset();
    env_.clear();
    TempDirTest::TearDown();
  }

  void SetEnv(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }

  void StartStandin(const std::vector<std::string>& options = {}) {
    standin.reset();
    std::filesystem::remove_all(Path("standin"));
    standin = std::make_unique<test::GoogleStandin>(Path("standin"), options);
  }

  std::string Redirect() const { return "http://127.0.0.1:" + std::to_string(localPort) + "/"; }

  void WriteCredentials(const std::string& redirect = "") {
    test::WriteFile(Path("credentials.json"),
                    standin->Credentials(redirect.empty() ? Redirect() : redirect));
  }

  // A cached token the stand-in accepts (start it with --access-token seed-token).
  void WriteCachedToken() {
    test::WriteFile(Path("token.json"),
                    "{\"access_token\":\"seed-token\",\"token_type\":\"Bearer\","
                    "\"expiry\":\"0001-01-01T00:00:00Z\"}\n");
  }

  OAuth2Config Config() {
    Result<OAuth2Config> config = detail::getOAuth2Config(standin->Credentials(Redirect()));
    EXPECT_TRUE(config.ok());
    return config.ok() ? *config : OAuth2Config{};
  }

  config::GoogleDriveSection Settings() const {
    config::GoogleDriveSection settings;
    settings.LocalAuthServerPort = localPort;
    settings.CredentialsFileP = Path("credentials.json");
    settings.TokenFileP = Path("token.json");
    settings.FolderNameTemplate = "Release {VERSION}";
    settings.ApiBaseUrl = standin ? standin->BaseUrl() : "";
    settings.UnattendedAuthTimeout = config::kDefaultUnattendedAuthTimeout;
    return settings;
  }

  std::vector<std::string> Opened() const { return test::FileLines(Path("browser/opened.txt")); }

  // Quick retries on the system clock, with someone at the console.
  static UploadOptions Quick() {
    UploadOptions options;
    options.retry = {6, std::chrono::milliseconds(10), std::chrono::milliseconds(80)};
    options.attended = [] { return true; };
    return options;
  }

  int localPort = 0;
  std::unique_ptr<test::GoogleStandin> standin;
  // The local servers of the flows a test starts by itself.
  detail::AuthServers servers;

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// The lines of `lines` that start with `prefix`.
inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                                  const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace kp::gdrive
