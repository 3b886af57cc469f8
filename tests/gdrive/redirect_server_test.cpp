// The local redirect server on its own, spoken to over loopback with the
// program's HTTP client: on Linux and under Wine alike.

#include "gdrive/redirect_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gdrive/http.h"
#include "support/test_support.h"

namespace kp::gdrive::detail {
namespace {

using State = RedirectRequest::State;

const std::string kCodeReceived = "Successfully acquired a Google Drive OAuth2 code from Google!";
const std::string kCodeMissing = "Failed to acquire the Google Drive OAuth2 code from Google!";
const std::string kNotTheRedirect =
    "This is not the answer to the Google Drive authorization that kelto-packager is waiting for.";

TEST(RedirectRequestTest, RequestsAreReadAsFarAsTheyHaveCome) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  const std::string form =
      "POST /cb HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 14\r\n\r\ncode=c&state=s";
  struct Case {
    std::string bytes;
    State state;
    std::string path;
    Params params;
  };
  const std::vector<Case> cases = {
      {"GET /?state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n", State::kIncomplete, "", {}},
      {"GET /?code=a%2Fb+c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       State::kComplete,
       "/",
       {{"code", "a/b c"}, {"state", "s"}}},
      {"GET /cb?x HTTP/1.0\n\n", State::kComplete, "/cb", {{"x", ""}}},
      {form.substr(0, form.size() - 1), State::kIncomplete, "", {}},
      {form, State::kComplete, "/cb", {{"code", "c"}, {"state", "s"}}},
      {"POST /cb?state=s HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\ncode=c",
       State::kComplete,
       "/cb",
       {{"state", "s"}}},
      {"GET http://elsewhere.test/ HTTP/1.1\r\n\r\n", State::kBad, "", {}},
      {"GET  / HTTP/1.1\r\n\r\n", State::kBad, "", {}},
      {"BREW /pot HTCPCP/1.0\r\n\r\n", State::kBad, "", {}},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::kBad, "", {}},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::kBad, "", {}},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", State::kBad, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const RedirectRequest request = parseRedirectRequest(c.bytes);
    EXPECT_EQ(request.state, c.state);
    if (c.state == State::kComplete) {
      EXPECT_EQ(request.path, c.path);
      EXPECT_EQ(request.params, c.params);
    }
  }
}

class RedirectServerTest : public ::testing::Test {
 protected:
  // Starts a server for the redirect to "/cb" with `state` on a port the
  // system picks.
  PendingRedirect Listen(const std::string& state) {
    Result<PendingRedirect> pending = listenForRedirect(state, "/cb", 0, servers_);
    EXPECT_TRUE(pending.ok()) << pending.error().message();
    if (!pending.ok()) {
      return PendingRedirect(nullptr, {}, 0);
    }
    EXPECT_FALSE(pending->hosts().empty());
    EXPECT_EQ(pending->hosts().front(), "127.0.0.1");
    return std::move(pending).value();
  }

  // Sends `target` to the server; its status and page.
  std::pair<int, std::string> Send(const PendingRedirect& pending, const std::string& target,
                                   const std::string& form = "") {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(pending.port()) + target;
    if (!form.empty()) {
      request.method = "POST";
      request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
      request.body = form;
    }
    Result<HttpResponse> response = http_.Send(request);
    if (!response) {
      return {0, response.error().message()};
    }
    return {response->status, response->body};
  }

 private:
  AuthServers servers_;
  HttpClient http_;
};

TEST_F(RedirectServerTest, OnlyTheRedirectWithItsStateDecidesAndOnlyOnce) {
  PendingRedirect pending = Listen("state-1");
  const std::string large(20 * 1024, 'x');
  struct Stray {
    std::string target;
    int status;
    std::string page;
  };
  for (const Stray& stray :
       {Stray{"/favicon.ico", 404, "Not Found"}, Stray{"/?code=c&state=state-1", 404, "Not Found"},
        Stray{"/cb/more?code=c&state=state-1", 404, "Not Found"},
        Stray{"/cb?code=c", 400, kNotTheRedirect},
        Stray{"/cb?code=c&state=state-2", 400, kNotTheRedirect},
        Stray{"/cb?state=state-1", 400, kNotTheRedirect},
        Stray{"/cb?code=c&state=state-1&pad=" + large, 400, "The request is too large."}}) {
    SCOPED_TRACE(stray.target.substr(0, 60));
    EXPECT_EQ(Send(pending, stray.target), std::make_pair(stray.status, stray.page));
  }
  EXPECT_FALSE(pending.Wait(std::chrono::milliseconds(50)).has_value());

  EXPECT_EQ(Send(pending, "/cb?code=the-code&state=state-1"), std::make_pair(200, kCodeReceived));
  // A reload is answered the same, and decides nothing more.
  EXPECT_EQ(Send(pending, "/cb?error=access_denied&state=state-1"),
            std::make_pair(400, kCodeMissing));
  const std::optional<Result<std::string>> code = pending.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(code->ok()) << code->error().message();
  EXPECT_EQ(**code, "the-code");
}

TEST_F(RedirectServerTest, ARedirectWithoutACodeEndsTheWaitWithItsVerdict) {
  PendingRedirect pending = Listen("state-1");
  EXPECT_EQ(Send(pending, "/cb?error=access_denied&state=state-1"),
            std::make_pair(400, kCodeMissing));
  const std::optional<Result<std::string>> code = pending.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  ASSERT_FALSE(code->ok());
  EXPECT_EQ(code->error().message(), "Invalid OAuth2 code!");
}

TEST_F(RedirectServerTest, TheRedirectMayComeAsAForm) {
  PendingRedirect pending = Listen("state-1");
  EXPECT_EQ(Send(pending, "/cb", "code=c&state=state-2"), std::make_pair(400, kNotTheRedirect));
  EXPECT_EQ(Send(pending, "/cb", "code=c%2F1&state=state-1"), std::make_pair(200, kCodeReceived));
  const std::optional<Result<std::string>> code = pending.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value() && code->ok());
  EXPECT_EQ(**code, "c/1");
}

}  // namespace
}  // namespace kp::gdrive::detail
