#include "gdrive/drive.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "config/config.h"
#include "gdrive/google_json.h"
#include "gdrive/retry.h"
#include "log/logger.h"
#include "platform/crypto.h"

namespace kp::gdrive::detail {

namespace {

constexpr const char* kFolderType = "application/vnd.google-apps.folder";
// The app property that marks a folder as the one a creation made.
constexpr const char* kCreationMark = "keltoPackagerCreation";

// `text` quoted for a search, with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out + "'";
}

// The folder in files.create's answer.
Result<DriveFolder> folderOf(const HttpResponse& response, const std::string& what,
                             const std::string& name) {
  Result<nlohmann::json> json = parseObject(response, what);
  if (!json) {
    return json.error();
  }
  DriveFolder folder{textOf(*json, "id"), textOf(*json, "webViewLink")};
  if (folder.id.empty()) {
    return Error(Format("Google Drive gave no ID for the folder '%s'", name));
  }
  return folder;
}

// The first folder of files.list's answer, if any.
Result<std::optional<DriveFolder>> firstFolder(const HttpResponse& response,
                                               const std::string& what) {
  Result<nlohmann::json> json = parseObject(response, what);
  if (!json) {
    return json.error();
  }
  const auto files = json->find("files");
  if (files == json->end() || !files->is_array()) {
    return Error(Format("Google Drive answered %s without a list of files", what));
  }
  for (const nlohmann::json& file : *files) {
    if (file.is_object() && !textOf(file, "id").empty()) {
      return std::optional<DriveFolder>(
          DriveFolder{textOf(file, "id"), textOf(file, "webViewLink")});
    }
  }
  return std::optional<DriveFolder>();
}

}  // namespace

Result<std::unique_ptr<DriveService>> newDriveService(AuthorizedClient& client,
                                                      const std::string& apiBaseUrl,
                                                      const RetryPolicy& policy,
                                                      const Clock& clock) {
  std::string base = apiBaseUrl.empty() ? config::kDefaultApiBaseUrl : apiBaseUrl;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  if (Status insecure = CheckSecureAddress(base); !insecure.ok()) {
    return insecure.error();
  }
  return std::make_unique<DriveService>(client, base, policy, clock);
}

Result<DriveFolder> DriveService::CreateFolder(const std::string& name) {
  if (Result<std::string> authorization = client_.Authorization(); !authorization) {
    return authorization.error();
  }
  std::vector<unsigned char> random(16);
  if (Status drawn = platform::RandomBytes(random); !drawn.ok()) {
    return drawn.error();
  }
  const std::string mark = Base64Url(random);
  HttpRequest create;
  create.method = "POST";
  create.url = base_ + "/drive/v3/files?fields=" + PercentEncode("id,webViewLink");
  create.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  create.body = toJson(
      {{"name", name}, {"mimeType", kFolderType}, {"appProperties", {{kCreationMark, mark}}}});

  Backoff backoff(policy_, clock_);
  bool mayExist = false;  // a failed try may have made the folder all the same
  for (;;) {
    std::string what;
    Result<HttpResponse> response = Error("no request sent");
    if (mayExist) {
      // Look before making a second folder of the same name.
      what = Format("look for the folder '%s'", name);
      response = client_.Send(folderSearch(mark));
      if (response && response->status / 100 == 2) {
        Result<std::optional<DriveFolder>> found = firstFolder(*response, what);
        if (!found) {
          return found.error();
        }
        if (*found) {
          return **found;
        }
        mayExist = false;  // not there: make it
      }
    }
    if (!mayExist) {
      what = Format("create the folder '%s'", name);
      response = client_.Send(create);
      if (response && response->status / 100 == 2) {
        return folderOf(*response, what, name);
      }
      // After a server error or a lost answer the folder may exist.
      mayExist = !response || response->status / 100 == 5;
    }
    Error cause = response ? refusal(what, *response) : response.error();
    if ((response && !isRetryable(*response)) ||
        !backoff.Retry(Format("Creating the folder '%s' on Google Drive", name), "trying again",
                       cause)) {
      return cause;
    }
  }
}

HttpRequest DriveService::folderSearch(const std::string& mark) const {
  HttpRequest request;
  request.url = base_ + "/drive/v3/files?" +
                EncodeForm({{"q", Format("appProperties has { key=%s and value=%s } and mimeType = "
                                         "'%s' and trashed = false",
                                         quoted(kCreationMark), quoted(mark), kFolderType)},
                            {"fields", "files(id,webViewLink)"}});
  return request;
}

Status DriveService::ShareWithAnyone(const std::string& fileId, bool* forbidden) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_ + "/drive/v3/files/" + PercentEncode(fileId) + "/permissions";
  request.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  request.body = toJson({{"type", "anyone"}, {"role", "reader"}});
  HttpResponse refused;
  Result<HttpResponse> response =
      sendRetrying(client_, request, policy_, clock_,
                   Format("Sharing the file with ID %s on Google Drive", fileId),
                   Format("share the file with ID %s", fileId), &refused);
  if (!response) {
    if (forbidden != nullptr) {
      // A Workspace domain's rules for sharing outside it.
      *forbidden = hasReason(refused, "publishOutNotPermitted") ||
                   hasReason(refused, "shareOutNotPermitted");
    }
    return response.error();
  }
  return {};
}

Result<DriveFile> DriveService::UploadFile(const std::string& name, const std::string& parentId,
                                           const std::string& mimeType, platform::File& content,
                                           std::int64_t size, const std::string& sha256,
                                           const ProgressFunction& progress) {
  UploadSession session(client_, base_, {name, parentId, mimeType, content, size, sha256}, policy_,
                        clock_);
  return session.Run(progress);
}

}  // namespace kp::gdrive::detail
