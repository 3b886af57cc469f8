#pragma once

// Which of Google Drive's answers are worth another try, how long to wait
// before it, and a request sent until its answer is one to keep.

#include <chrono>
#include <string>

#include "base/error.h"
#include "gdrive/client.h"
#include "gdrive/clock.h"
#include "gdrive/http.h"

namespace kp::gdrive {

// How a Drive request is tried again after a connection failure, 408, 429,
// 5xx or a rate-limit 403 (sharing's own included): up to `tries` sends,
// waiting `firstWait`, then twice as long each time, up to `longestWait`.
struct RetryPolicy {
  int tries = 6;
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds longestWait{16000};
};

namespace detail {

// The failed tries of one request, and the waits between them.
class Backoff {
 public:
  Backoff(const RetryPolicy& policy, const Clock& clock) : policy_(policy), clock_(clock) {}

  // After a failed try of `what` ("Sending 'x' to Google Drive"): when
  // another try is allowed, logs "<what> failed, <again> in <n> ms: <cause>"
  // at WARN, waits and returns true. Otherwise returns false, and `cause`
  // says how many tries were made.
  bool Retry(const std::string& what, const std::string& again, Error& cause);
  // A try went through: the next failure is the first again.
  void Reset() { failures_ = 0; }

 private:
  const RetryPolicy policy_;
  const Clock clock_;
  int failures_ = 0;
};

// True for the answers that another try may turn: 408, 429, 5xx and a 403
// for a rate limit.
bool isRetryable(const HttpResponse& response);
// Sends `request` on `client` until Drive accepts it (2xx), trying again as
// `policy` allows after a connection failure or an answer worth another try;
// otherwise the last try's error, and its answer in `refused` when there
// was one. `action` names the request in the WARN line of each retry
// ("Creating the folder 'x' on Google Drive"), `what` in a refusal ("create
// the folder 'x'").
Result<HttpResponse> sendRetrying(AuthorizedClient& client, const HttpRequest& request,
                                  const RetryPolicy& policy, const Clock& clock,
                                  const std::string& action, const std::string& what,
                                  HttpResponse* refused = nullptr);

}  // namespace detail

}  // namespace kp::gdrive
