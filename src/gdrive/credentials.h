#pragma once

// The OAuth client of the program as Google's credentials file describes it:
// reading the file and turning it into the client's configuration.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::gdrive {

// Google Drive's full (read and write) access scope.
inline constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive";

// The OAuth client as the credentials file describes it.
struct OAuth2Config {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUrl;
  std::vector<std::string> scopes;
  std::string authUrl;
  std::string tokenUrl;
  // An installed (desktop) client, whose loopback redirect may use any port;
  // otherwise a web client, whose redirect is used as registered.
  bool installed = false;
};

namespace detail {

// The credentials file's bytes; "Failed to read the Google Drive credentials
// file '<path>'!" when it cannot be read.
[[nodiscard]] Result<std::string> getCredentials(const std::string& path);
// The client of the file's "web" member, or else of its "installed" one,
// with Drive's full access scope.
[[nodiscard]] Result<OAuth2Config> getOAuth2Config(std::string_view credentials);

// The redirect address of an authorisation whose local server listens on
// `port` of the loopback addresses `listening` (all of them when none are
// named). Google's file for an installed client says "http://localhost",
// without a port, and Google accepts any port on any loopback address for
// such a client: that address is given `port`, and when the server listens
// on one address only, that address as its host, so that the browser cannot
// go to the other. Any other address is used as the file has it.
std::string redirectFor(const OAuth2Config& config, std::int64_t port,
                        const std::vector<std::string>& listening = {});

}  // namespace detail

}  // namespace kp::gdrive
