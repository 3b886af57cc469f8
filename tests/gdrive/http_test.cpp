#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "gdrive/http.h"
#include "support/test_support.h"

namespace kp::gdrive {
namespace {

// A server on 127.0.0.1 that answers GET /ping with the request's
// Authorization header.
class EchoServer {
 public:
  EchoServer() {
    server_.Get("/ping", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Authorization"), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

// A proxy elsewhere cannot reach this machine's loopback, and a plain http
// request through it would carry its token across the network in the clear.
TEST(HttpClientTest, RequestsToThisMachineNeverGoThroughAProxy) {
  EchoServer server;
  ASSERT_GT(server.port(), 0);
  const std::string deadProxy = "http://127.0.0.1:1";  // nothing listens there
  test::ScopedEnv http("http_proxy", deadProxy);
  test::ScopedEnv all("ALL_PROXY", deadProxy);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    HttpClient client;
    HttpRequest request;
    request.url = "http://" + host + ":" + std::to_string(server.port()) + "/ping";
    request.headers.push_back({"Authorization", "Bearer at-1"});
    Result<HttpResponse> response = client.Send(request);
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "Bearer at-1");
  }
}

TEST(HttpClientTest, AnAddressIsOnTheServerOfTheBaseOnlyWithItsSchemeHostAndPort) {
  const std::string base = "https://www.googleapis.com";
  const struct {
    std::string url;
    bool same;
  } cases[] = {
      {"https://www.googleapis.com/upload/drive/v3/files?upload_id=x", true},
      {"https://WWW.GoogleAPIs.com/upload", true},
      {"HTTPS://www.googleapis.com:443/upload", true},
      {"https://www.googleapis.com:8443/upload", false},
      {"http://www.googleapis.com/upload", false},
      {"https://uploads.googleapis.com/upload", false},
      {"https://www.googleapis.com.example.test/upload", false},
      {"https://www.googleapis.com@example.test/upload", false},
      {"https://127.0.0.1/upload", false},
      {"/upload/drive/v3/files?upload_id=x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CheckSameServer(c.url, base).ok(), c.same);
  }
  EXPECT_TRUE(CheckSameServer("http://[::1]:8080/upload", "http://[::1]:8080").ok());
  EXPECT_FALSE(CheckSameServer("http://[::1]:8081/upload", "http://[::1]:8080").ok());
  // The session's key stays out of the message.
  EXPECT_EQ(CheckSameServer("https://example.test/upload?upload_id=secret", base).error().message(),
            "'https://example.test/upload' is not on the server of 'https://www.googleapis.com'");
}

}  // namespace
}  // namespace kp::gdrive
