#include "gdrive/retry.h"

#include <algorithm>

#include "base/format.h"
#include "gdrive/google_json.h"
#include "log/logger.h"

namespace kp::gdrive::detail {

bool isRetryable(const HttpResponse& response) {
  const int status = response.status;
  if (status == 408 || status == 429 || status / 100 == 5) {
    return true;
  }
  return status == 403 && (hasReason(response, "rateLimitExceeded") ||
                           hasReason(response, "userRateLimitExceeded") ||
                           hasReason(response, "sharingRateLimitExceeded"));
}

bool Backoff::Retry(const std::string& what, const std::string& again, Error& cause) {
  if (++failures_ >= policy_.tries) {
    cause = Error(Format("%s (gave up after %d tries)", cause.message(), failures_));
    return false;
  }
  const auto wait = std::min<std::chrono::milliseconds>(
      policy_.firstWait * (1LL << std::min(failures_ - 1, 20)), policy_.longestWait);
  log::Warn(Format("%s failed, %s in %d ms: %s", what, again,
                   static_cast<std::int64_t>(wait.count()), cause.message()));
  clock_.sleep(wait);
  return true;
}

Result<HttpResponse> sendRetrying(AuthorizedClient& client, const HttpRequest& request,
                                  const RetryPolicy& policy, const Clock& clock,
                                  const std::string& action, const std::string& what,
                                  HttpResponse* refused) {
  // Without a usable token no try can succeed.
  if (Result<std::string> authorization = client.Authorization(); !authorization) {
    return authorization.error();
  }
  Backoff backoff(policy, clock);
  for (;;) {
    Result<HttpResponse> response = client.Send(request);
    if (response && response->status / 100 == 2) {
      return response;
    }
    Error cause = response ? refusal(what, *response) : response.error();
    if ((response && !isRetryable(*response)) || !backoff.Retry(action, "trying again", cause)) {
      if (response && refused != nullptr) {
        *refused = *response;
      }
      return cause;
    }
  }
}

}  // namespace kp::gdrive::detail
