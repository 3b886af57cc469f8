#pragma once

// The OAuth client of the program as Google's credentials file describes it:
// reading the file and turning it into the client's configuration.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::gdrive {

// Google Drive's full (read and write) access scope.
inline constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive";

// The OAuth client as the credentials file describes it.
struct OAuth2Config {
  std::string ClientID;
  std::string ClientSecret;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
  std::string AuthURL;
  std::string TokenURL;
};

namespace detail {

// The credentials file's bytes; "Failed to read the Google Drive credentials
// file '<path>'!" when it cannot be read.
[[nodiscard]] Result<std::string> getCredentials(const std::string& path);
// The client of the file's "web" member, or else of its "installed" one,
// with Drive's full access scope.
[[nodiscard]] Result<OAuth2Config> getOAuth2Config(std::string_view credentials);

}  // namespace detail

}  // namespace kp::gdrive
