#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "gdrive/detail.h"
#include "log/logger.h"
#include "platform/crypto.h"

namespace kp::gdrive {

namespace detail {

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

enum class AuthStyle { kUnknown, kBasic, kForm };

// The client-authentication style that worked, per token endpoint and
// client, for the life of the process.
std::mutex authStylesMutex;
std::map<std::string, AuthStyle> authStyles;

AuthStyle knownAuthStyle(const std::string& key) {
  std::lock_guard lock(authStylesMutex);
  const auto it = authStyles.find(key);
  return it == authStyles.end() ? AuthStyle::kUnknown : it->second;
}

void rememberAuthStyle(const std::string& key, AuthStyle style) {
  std::lock_guard lock(authStylesMutex);
  authStyles[key] = style;
}

HttpRequest tokenRequest(const OAuth2Config& config, Form form, AuthStyle style) {
  HttpRequest request;
  request.method = "POST";
  request.url = config.TokenURL;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.headers.push_back({"Accept", "application/json"});
  if (style == AuthStyle::kBasic) {
    request.headers.push_back(
        {"Authorization", "Basic " + Base64(PercentEncode(config.ClientID) + ":" +
                                            PercentEncode(config.ClientSecret))});
  } else {
    form.emplace_back("client_id", config.ClientID);
    if (!config.ClientSecret.empty()) {
      form.emplace_back("client_secret", config.ClientSecret);
    }
  }
  request.body = EncodeForm(form);
  return request;
}

// Why the token endpoint said no, in one line.
Error tokenRefusal(const HttpResponse& response) {
  std::string detail;
  try {
    const nlohmann::json json = nlohmann::json::parse(response.body);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
      detail = json["error"].get<std::string>();
      if (json.contains("error_description") && json["error_description"].is_string()) {
        detail += ": " + json["error_description"].get<std::string>();
      }
    }
  } catch (const std::exception&) {
  }
  if (detail.empty()) {
    detail = response.body.substr(0, 200);
    for (char& c : detail) {
      if (c == '\n' || c == '\r') {
        c = ' ';
      }
    }
  }
  return Error(Format("oauth2: cannot fetch token: %d %s", response.status, detail));
}

// A lifetime in whole seconds, at most about 68 years either way: a longer
// one means the same in practice, and the expiry stays within the clock.
std::int64_t boundedLifetime(double seconds) {
  constexpr double kLongest = std::numeric_limits<std::int32_t>::max();
  return std::isnan(seconds) ? 0
                             : static_cast<std::int64_t>(std::clamp(seconds, -kLongest, kLongest));
}

Result<Token> parseTokenResponse(const HttpResponse& response) {
  Token token;
  const std::string type = ToLowerAscii(response.Header("Content-Type"));
  if (type.find("application/x-www-form-urlencoded") != std::string::npos ||
      type.find("text/plain") != std::string::npos) {
    for (const auto& [name, value] : DecodeForm(response.body)) {
      if (name == "access_token") {
        token.AccessToken = value;
      } else if (name == "token_type") {
        token.TokenType = value;
      } else if (name == "refresh_token") {
        token.RefreshToken = value;
      } else if (name == "expires_in") {
        token.ExpiresIn = boundedLifetime(std::strtod(value.c_str(), nullptr));
      }
    }
  } else {
    try {
      const nlohmann::json json = nlohmann::json::parse(response.body);
      auto text = [&](const char* name) {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      token.AccessToken = text("access_token");
      token.TokenType = text("token_type");
      token.RefreshToken = text("refresh_token");
      if (const auto it = json.find("expires_in"); it != json.end()) {
        if (it->is_number()) {
          token.ExpiresIn = boundedLifetime(it->get<double>());
        } else if (it->is_string()) {
          token.ExpiresIn = boundedLifetime(std::strtod(it->get<std::string>().c_str(), nullptr));
        }
      }
    } catch (const std::exception& failure) {
      return Error(
          Format("oauth2: cannot parse the token response: %s", describeJsonFailure(failure)));
    }
  }
  if (token.AccessToken.empty()) {
    return Error("oauth2: server response missing access_token");
  }
  if (token.ExpiresIn > 0) {
    token.Expiry = localTimeFromNow(std::chrono::seconds(token.ExpiresIn));
  }
  return token;
}

// True when the endpoint did not accept how the client logged in (as
// opposed to refusing the grant, whose code must not be spent twice).
bool refusedClient(const HttpResponse& response) {
  if (response.status == 401) {
    return true;
  }
  if (response.status / 100 != 4) {
    return false;
  }
  try {
    const nlohmann::json json = nlohmann::json::parse(response.body);
    return json.is_object() && json.value("error", "") == "invalid_client";
  } catch (const std::exception&) {
    return false;
  }
}

Result<Token> retrieveToken(HttpClient& http, const OAuth2Config& config, const Form& form) {
  const std::string key = config.TokenURL + "\n" + config.ClientID;
  const AuthStyle known = knownAuthStyle(key);
  AuthStyle style = known == AuthStyle::kUnknown ? AuthStyle::kBasic : known;
  Result<HttpResponse> response = http.Send(tokenRequest(config, form, style));
  if (response && known == AuthStyle::kUnknown && refusedClient(*response)) {
    // Some endpoints want the client's credentials among the form members.
    style = AuthStyle::kForm;
    response = http.Send(tokenRequest(config, form, style));
  }
  if (!response) {
    return response.error();
  }
  if (response->status / 100 != 2) {
    return tokenRefusal(*response);
  }
  if (known == AuthStyle::kUnknown) {
    rememberAuthStyle(key, style);
  }
  return parseTokenResponse(*response);
}

}  // namespace

Result<std::string> randomUrlSafe(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (Status filled = platform::RandomBytes(random); !filled.ok()) {
    return filled.error();
  }
  return Base64Url(random);
}

Result<std::string> pkceChallenge(std::string_view verifier) {
  Result<std::vector<unsigned char>> digest =
      platform::DigestOf(platform::DigestAlgorithm::kSha256, verifier);
  if (!digest) {
    return digest.error();
  }
  return Base64Url(*digest);
}

std::string authCodeUrl(const OAuth2Config& config, const std::string& state,
                        const std::string& challenge) {
  std::string scopes;
  for (const std::string& scope : config.Scopes) {
    scopes += (scopes.empty() ? "" : " ") + scope;
  }
  const std::string query = EncodeForm({{"response_type", "code"},
                                        {"client_id", config.ClientID},
                                        {"redirect_uri", config.RedirectURL},
                                        {"scope", scopes},
                                        {"state", state},
                                        {"access_type", "offline"},
                                        {"code_challenge", challenge},
                                        {"code_challenge_method", "S256"}});
  return config.AuthURL + (config.AuthURL.find('?') == std::string::npos ? "?" : "&") + query;
}

Result<Token> exchangeCode(HttpClient& http, const OAuth2Config& config, const std::string& code,
                           const std::string& verifier) {
  return retrieveToken(http, config,
                       {{"grant_type", "authorization_code"},
                        {"code", code},
                        {"redirect_uri", config.RedirectURL},
                        {"code_verifier", verifier}});
}

Result<Token> refreshAccessToken(HttpClient& http, const OAuth2Config& config,
                                 const std::string& refreshToken) {
  return retrieveToken(http, config,
                       {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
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
    for (const char* kind : {"web", "installed"}) {
      if (const auto it = json.find(kind); it != json.end() && !it->is_null()) {
        client = &*it;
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
    config.ClientID = text("client_id");
    config.ClientSecret = text("client_secret");
    config.AuthURL = text("auth_uri");
    config.TokenURL = text("token_uri");
    std::vector<std::string> redirects;
    if (const auto it = client->find("redirect_uris"); it != client->end() && !it->is_null()) {
      redirects = it->get<std::vector<std::string>>();
    }
    if (redirects.empty()) {
      return fail("the client in the credentials has no redirect URI");
    }
    config.RedirectURL = redirects.front();
    config.Scopes = {kDriveScope};
    return config;
  } catch (const std::exception& failure) {
    return fail(describeJsonFailure(failure));
  }
}

}  // namespace detail

AuthorizedClient::AuthorizedClient(OAuth2Config config, Token token)
    : config_(std::move(config)), token_(std::move(token)) {}

Result<std::string> AuthorizedClient::Authorization() {
  std::lock_guard lock(mutex_);
  if (detail::needsRenewal(token_, std::chrono::system_clock::now())) {
    if (token_.RefreshToken.empty()) {
      return Error("oauth2: token expired and refresh token is not set");
    }
    Result<Token> renewed = detail::refreshAccessToken(http_, config_, token_.RefreshToken);
    if (!renewed) {
      return renewed.error();
    }
    if (renewed->RefreshToken.empty()) {
      renewed->RefreshToken = token_.RefreshToken;
    }
    token_ = std::move(renewed).value();
  }
  return (token_.TokenType.empty() ? std::string("Bearer") : token_.TokenType) + " " +
         token_.AccessToken;
}

Result<HttpResponse> AuthorizedClient::Send(HttpRequest request) {
  Result<std::string> authorization = Authorization();
  if (!authorization) {
    return authorization.error();
  }
  request.headers.push_back({"Authorization", *authorization});
  return http_.Send(request);
}

Token AuthorizedClient::CurrentToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

}  // namespace kp::gdrive
