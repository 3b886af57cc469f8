#include "gdrive/oauth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/format.h"
#include "platform/crypto.h"

namespace kp::gdrive {

namespace detail {

namespace {

HttpRequest tokenRequest(const OAuth2Config& config, TokenEndpoint::Form form, bool basic) {
  HttpRequest request;
  request.method = "POST";
  request.url = config.tokenUrl;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.headers.push_back({"Accept", "application/json"});
  if (basic) {
    request.headers.push_back(
        {"Authorization", "Basic " + Base64(PercentEncode(config.clientId) + ":" +
                                            PercentEncode(config.clientSecret))});
  } else {
    form.emplace_back("client_id", config.clientId);
    if (!config.clientSecret.empty()) {
      form.emplace_back("client_secret", config.clientSecret);
    }
  }
  request.body = EncodeForm(form);
  return request;
}

// Why the token endpoint said no, in one line; `code` gets its error code
// ("invalid_grant", say) when it gave one.
Error tokenRefusal(const HttpResponse& response, std::string& code) {
  code.clear();
  std::string detail;
  try {
    const nlohmann::json json = nlohmann::json::parse(response.body);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
      code = json["error"].get<std::string>();
      detail = code;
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

// The token of an answer, and the scopes it grants when the answer names
// them.
Result<Token> parseTokenResponse(const HttpResponse& response, std::optional<std::string>& scope) {
  Token token;
  const std::string type = ToLowerAscii(response.Header("Content-Type"));
  if (type.find("application/x-www-form-urlencoded") != std::string::npos ||
      type.find("text/plain") != std::string::npos) {
    for (const auto& [name, value] : DecodeForm(response.body)) {
      if (name == "access_token") {
        token.accessToken = value;
      } else if (name == "token_type") {
        token.tokenType = value;
      } else if (name == "refresh_token") {
        token.refreshToken = value;
      } else if (name == "expires_in") {
        token.expiresIn = boundedLifetime(std::strtod(value.c_str(), nullptr));
      } else if (name == "scope") {
        scope = value;
      }
    }
  } else {
    try {
      const nlohmann::json json = nlohmann::json::parse(response.body);
      auto text = [&](const char* name) {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      token.accessToken = text("access_token");
      token.tokenType = text("token_type");
      token.refreshToken = text("refresh_token");
      if (const auto it = json.find("scope"); it != json.end() && it->is_string()) {
        scope = it->get<std::string>();
      }
      if (const auto it = json.find("expires_in"); it != json.end()) {
        if (it->is_number()) {
          token.expiresIn = boundedLifetime(it->get<double>());
        } else if (it->is_string()) {
          token.expiresIn = boundedLifetime(std::strtod(it->get<std::string>().c_str(), nullptr));
        }
      }
    } catch (const std::exception& failure) {
      return Error(
          Format("oauth2: cannot parse the token response: %s", describeJsonFailure(failure)));
    }
  }
  if (token.accessToken.empty()) {
    return Error("oauth2: server response missing access_token");
  }
  if (token.expiresIn > 0) {
    token.expiry = localTimeFromNow(std::chrono::seconds(token.expiresIn));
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

// The scopes of `wanted` that `granted` (separated by blanks) lacks.
std::vector<std::string> missingScopes(const std::vector<std::string>& wanted,
                                       const std::string& granted) {
  std::vector<std::string> have;
  for (const std::string& scope : Split(granted, ' ')) {
    if (!scope.empty()) {
      have.push_back(scope);
    }
  }
  std::vector<std::string> missing;
  for (const std::string& scope : wanted) {
    if (std::find(have.begin(), have.end(), scope) == have.end()) {
      missing.push_back(scope);
    }
  }
  return missing;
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
  for (const std::string& scope : config.scopes) {
    scopes += (scopes.empty() ? "" : " ") + scope;
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"response_type", "code"},
                                                             {"client_id", config.clientId},
                                                             {"redirect_uri", config.redirectUrl},
                                                             {"scope", scopes},
                                                             {"state", state},
                                                             {"access_type", "offline"}};
  if (!config.installed) {
    fields.emplace_back("prompt", "consent");
  }
  fields.emplace_back("code_challenge", challenge);
  fields.emplace_back("code_challenge_method", "S256");
  const std::string query = EncodeForm(fields);
  return config.authUrl + (config.authUrl.find('?') == std::string::npos ? "?" : "&") + query;
}

TokenEndpoint::TokenEndpoint(OAuth2Config config, HttpLimits limits)
    : config_(std::move(config)), http_(limits) {}

Result<Token> TokenEndpoint::ExchangeCode(const std::string& code, const std::string& verifier) {
  RenewalRefusal refusal = RenewalRefusal::kNone;
  return retrieve({{"grant_type", "authorization_code"},
                   {"code", code},
                   {"redirect_uri", config_.redirectUrl},
                   {"code_verifier", verifier}},
                  refusal);
}

Result<Token> TokenEndpoint::Refresh(const std::string& refreshToken, RenewalRefusal* refusal) {
  RenewalRefusal why = RenewalRefusal::kNone;
  Result<Token> token =
      retrieve({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, why);
  if (refusal != nullptr) {
    *refusal = why;
  }
  return token;
}

Result<Token> TokenEndpoint::retrieve(const Form& form, RenewalRefusal& refusal) {
  refusal = RenewalRefusal::kNone;
  AuthStyle known = AuthStyle::kUnknown;
  {
    std::lock_guard lock(mutex_);
    known = style_;
  }
  AuthStyle style = known == AuthStyle::kUnknown ? AuthStyle::kBasic : known;
  Result<HttpResponse> response =
      http_.Send(tokenRequest(config_, form, style == AuthStyle::kBasic));
  if (response && known == AuthStyle::kUnknown && refusedClient(*response)) {
    // Some endpoints want the client's credentials among the form members.
    style = AuthStyle::kForm;
    response = http_.Send(tokenRequest(config_, form, false));
  }
  if (!response) {
    return response.error();
  }
  if (response->status / 100 != 2) {
    std::string code;
    Error refused = tokenRefusal(*response, code);
    if (code == "invalid_grant") {
      refusal = RenewalRefusal::kExpiredGrant;
    } else if (code == "unauthorized_client" || code == "invalid_client") {
      refusal = RenewalRefusal::kOtherClient;
    }
    return refused;
  }
  if (known == AuthStyle::kUnknown) {
    std::lock_guard lock(mutex_);
    style_ = style;
  }
  std::optional<std::string> scope;
  Result<Token> token = parseTokenResponse(*response, scope);
  if (token && scope && !missingScopes(config_.scopes, *scope).empty()) {
    refusal = RenewalRefusal::kNoDriveAccess;
    return Error(Format(
        "Google Drive access was not granted on the consent screen (the token grants %s). The "
        "token is not kept: the next run asks again in the browser, where the box for Google "
        "Drive must be ticked.",
        scope->empty() ? std::string("nothing") : "only '" + *scope + "'"));
  }
  return token;
}

}  // namespace detail

}  // namespace kp::gdrive
