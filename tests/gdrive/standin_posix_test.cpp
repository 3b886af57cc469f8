// The Google stand-in refuses what Google refuses where the program depends
// on it; otherwise a test against it would prove less than it claims.

#include <gmock/gmock.h>

#include "gdrive/drive_fixture.h"
#include "gdrive/http.h"
#include "gdrive/oauth.h"

namespace kp::gdrive {
namespace {

class GoogleStandinTest : public DriveFixture {
 protected:
  // Sends a request with the stand-in's seed token.
  HttpResponse Send(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    HttpRequest request;
    request.method = method;
    request.url = standin->BaseUrl() + path;
    request.headers.push_back({"Authorization", "Bearer seed-token"});
    request.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
    request.body = body;
    Result<HttpResponse> response = HttpClient().Send(request);
    EXPECT_TRUE(response.ok());
    return response ? *response : HttpResponse{};
  }
};

TEST_F(GoogleStandinTest, FieldSelectionsAreCheckedAndApplied) {
  StartStandin({"--access-token", "seed-token"});
  struct Case {
    std::string fields;
    int status;
    std::string body;  // the answer's members, or the refusal's message
  };
  const std::string folder = R"({"name":"F","mimeType":"application/vnd.google-apps.folder"})";
  for (
      const Case& c : {
          Case{
              "", 200,
              R"({"id":"folder-1","kind":"drive#file","mimeType":"application/vnd.google-apps.folder","name":"F"})"},
          Case{"id", 200, R"({"id":"folder-2"})"},
          Case{"id,parents", 200, R"({"id":"folder-3","parents":[]})"},
          Case{"idd", 400, "Invalid field selection idd"},
          Case{"id,files(id)", 400, "Invalid field selection files"},
          Case{"id,", 400, "Invalid field selection id,"},
      }) {
    SCOPED_TRACE(c.fields);
    const HttpResponse response =
        Send("POST", "/drive/v3/files" + (c.fields.empty() ? "" : "?fields=" + c.fields), folder);
    EXPECT_EQ(response.status, c.status);
    const nlohmann::json json = nlohmann::json::parse(response.body);
    if (c.status == 200) {
      EXPECT_EQ(json, nlohmann::json::parse(c.body));
    } else {
      EXPECT_EQ(json["error"]["message"], c.body);
      EXPECT_EQ(json["error"]["errors"][0]["reason"], "invalidParameter");
    }
  }
}

TEST_F(GoogleStandinTest, HeaderNamesComeInLowerCase) {
  StartStandin({"--access-token", "seed-token"});
  const HttpResponse response =
      Send("POST", "/upload/drive/v3/files?uploadType=resumable", R"({"name":"a"})");
  ASSERT_EQ(response.status, 200);
  std::vector<std::string> names;
  for (const HttpHeader& header : response.headers) {
    names.push_back(header.name);
  }
  EXPECT_THAT(names, ::testing::Contains("location")) << ::testing::PrintToString(names);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("Location")));
}

TEST_F(GoogleStandinTest, RedirectAddressesAreCheckedAgainstTheClient) {
  struct Case {
    std::vector<std::string> options;
    std::string redirect;
    int status;  // 302: redirected with a code, 400: refused
  };
  for (const Case& c : {
           Case{{}, "http://localhost:4711/", 302},
           Case{{}, "http://127.0.0.1:1/cb", 302},
           Case{{}, "http://[::1]:8080", 302},
           Case{{}, "http://example.test:4711/", 400},
           Case{{}, "https://localhost:4711/", 400},
           Case{{"--client-type", "web", "--redirect-uri", "http://127.0.0.1:4711/"},
                "http://127.0.0.1:4711/",
                302},
           Case{{"--client-type", "web", "--redirect-uri", "http://127.0.0.1:4711/"},
                "http://127.0.0.1:4712/",
                400},
           Case{{"--client-type", "web", "--redirect-uri", "http://127.0.0.1:4711/"},
                "http://127.0.0.1:4711",
                400},
       }) {
    SCOPED_TRACE(c.redirect);
    StartStandin(c.options);
    OAuth2Config config = Config();
    config.redirectUrl = c.redirect;
    const HttpResponse response =
        Send("GET", detail::authCodeUrl(config, "s", "c").substr(standin->BaseUrl().size()));
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 302) {
      EXPECT_EQ(response.Header("Location").rfind(c.redirect + "?", 0), 0u);
    }
  }
}

// files.list's query: the terms the program uses are served as Drive serves
// them; anything else is refused, so that a query Drive would refuse cannot
// pass here.
TEST_F(GoogleStandinTest, FolderSearchesAnswerTheQueryOrRefuseIt) {
  StartStandin({"--access-token", "seed-token"});
  const std::string folderType = "application/vnd.google-apps.folder";
  for (const std::string name : {"Release 1", "It's \\ 2", "Release 1"}) {
    ASSERT_EQ(Send("POST", "/drive/v3/files",
                   nlohmann::json{{"name", name}, {"mimeType", folderType}}.dump())
                  .status,
              200);
  }
  ASSERT_EQ(
      Send("POST", "/drive/v3/files", R"({"name":"Release 1","mimeType":"text/plain"})").status,
      200);
  struct Case {
    std::string q;
    int status;
    std::vector<std::string> ids;  // oldest first
  };
  const std::string folders = " and mimeType = '" + folderType + "'";
  for (const Case& c : {
           Case{"name = 'Release 1'" + folders, 200, {"folder-1", "folder-3"}},
           Case{"name = 'Release 1'", 200, {"folder-1", "folder-3", "file-4"}},
           Case{"name = 'It\\'s \\\\ 2'" + folders, 200, {"folder-2"}},
           Case{"name = 'Release 1'" + folders + " and createdTime >= '2001-01-01T00:00:00Z'" +
                    " and trashed = false",
                200,
                {"folder-1", "folder-3"}},
           Case{"name = 'Release 1' and createdTime >= '2999-01-01T00:00:00Z'", 200, {}},
           Case{"name = 'Release 1' and createdTime >= 'yesterday'", 400, {}},
           Case{"title = 'Release 1'", 400, {}},
           Case{"name = 'Release 1' or trashed = true", 400, {}},
           Case{"name = 'Release 1", 400, {}},
       }) {
    SCOPED_TRACE(c.q);
    const HttpResponse response =
        Send("GET", "/drive/v3/files?" + EncodeForm({{"q", c.q},
                                                     {"orderBy", "createdTime"},
                                                     {"fields", "files(id,webViewLink)"}}));
    ASSERT_EQ(response.status, c.status) << response.body;
    if (c.status == 200) {
      const nlohmann::json list = nlohmann::json::parse(response.body);
      std::vector<std::string> ids;
      for (const nlohmann::json& file : list["files"]) {
        ids.push_back(file["id"]);
        EXPECT_EQ(file.size(), 2u);  // only the fields asked for
      }
      EXPECT_EQ(ids, c.ids);
    }
  }
}

}  // namespace
}  // namespace kp::gdrive
