#include "gdrive/credentials.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "gdrive/http.h"
#include "gdrive/token.h"
#include "log/logger.h"
#include "platform/file.h"

namespace kp::gdrive::detail {

Result<std::string> getCredentials(const std::string& path) {
  log::Info("Reading the Google Drive credentials...");
  // A FIFO or a device in its place fails at once rather than waiting.
  Result<platform::File> file = platform::File::OpenRegularForReading(path);
  Result<std::string> content = file ? platform::ReadAll(*file) : Result<std::string>(file.error());
  if (!content) {
    log::Err(content.error());
    return Error(Format("Failed to read the Google Drive credentials file '%s'!", path));
  }
  return content;
}

Result<OAuth2Config> getOAuth2Config(std::string_view credentials) {
  log::Info("Parsing and configuring the Google Drive OAuth2 credentials...");
  auto fail = [](const std::string& cause) -> Result<OAuth2Config> {
    log::Err(cause);
    return Error("Failed to parse and configure the Google Drive OAuth2 credentials!");
  };
  try {
    const nlohmann::json json = nlohmann::json::parse(credentials);
    if (!json.is_object()) {
      return fail("the credentials are not a JSON object");
    }
    const nlohmann::json* client = nullptr;
    bool installed = false;
    for (const char* kind : {"web", "installed"}) {
      if (const auto it = json.find(kind); it != json.end() && !it->is_null()) {
        client = &*it;
        installed = std::string(kind) == "installed";
        break;
      }
    }
    if (client == nullptr) {
      return fail("the credentials hold neither a \"web\" nor an \"installed\" client");
    }
    if (!client->is_object()) {
      return fail("the client in the credentials is not a JSON object");
    }
    auto text = [&](const char* name) {
      const auto it = client->find(name);
      if (it == client->end() || it->is_null()) {
        return std::string();
      }
      return it->get<std::string>();  // throws on a member of another type
    };
    OAuth2Config config;
    config.clientId = text("client_id");
    config.clientSecret = text("client_secret");
    config.authUrl = text("auth_uri");
    config.tokenUrl = text("token_uri");
    std::vector<std::string> redirects;
    if (const auto it = client->find("redirect_uris"); it != client->end() && !it->is_null()) {
      redirects = it->get<std::vector<std::string>>();
    }
    if (redirects.empty()) {
      return fail("the client in the credentials has no redirect URI");
    }
    config.redirectUrl = redirects.front();
    config.scopes = {kDriveScope};
    config.installed = installed;
    return config;
  } catch (const std::exception& failure) {
    return fail(describeJsonFailure(failure));
  }
}

std::string redirectFor(const OAuth2Config& config, std::int64_t port,
                        const std::vector<std::string>& listening) {
  Result<UrlParts> parts = ParseUrl(config.redirectUrl);
  if (!config.installed || !parts || parts->scheme != "http" || !IsLoopbackHost(parts->host) ||
      port < 1 || port > 65535) {
    return config.redirectUrl;
  }
  Result<std::string> composed = parts->portGiven
                                     ? Result<std::string>(config.redirectUrl)
                                     : WithPort(config.redirectUrl, static_cast<int>(port));
  if (composed && listening.size() == 1 && ToLowerAscii(parts->host) != listening.front()) {
    composed = WithHost(*composed, listening.front());
  }
  return composed ? *composed : config.redirectUrl;
}

}  // namespace kp::gdrive::detail
