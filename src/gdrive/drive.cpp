#include "gdrive/drive.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "config/config.h"
#include "gdrive/answers.h"
#include "log/logger.h"

namespace kp::gdrive::detail {

namespace {

constexpr const char* kFolderType = "application/vnd.google-apps.folder";

}  // namespace

Result<std::unique_ptr<DriveService>> newDriveService(AuthorizedClient& client,
                                                      const std::string& apiBaseUrl,
                                                      const RetryPolicy& policy,
                                                      const Clock& clock) {
  std::string base = apiBaseUrl.empty() ? config::kDefaultApiBaseUrl : apiBaseUrl;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  if (Status insecure = CheckSecureAddress(base)) {
    return *insecure;
  }
  return std::make_unique<DriveService>(client, base, policy, clock);
}

Result<DriveFolder> DriveService::CreateFolder(const std::string& name) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_ + "/drive/v3/files?fields=" + PercentEncode("id,webViewLink");
  request.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  request.body = toJson({{"name", name}, {"mimeType", kFolderType}});
  Result<HttpResponse> response = client_.Send(std::move(request));
  if (!response) {
    return response.error();
  }
  const std::string what = Format("create the folder '%s'", name);
  if (response->status / 100 != 2) {
    return refusal(what, *response);
  }
  Result<nlohmann::json> json = parseObject(*response, what);
  if (!json) {
    return json.error();
  }
  DriveFolder folder{textOf(*json, "id"), textOf(*json, "webViewLink")};
  if (folder.id.empty()) {
    return Error(Format("Google Drive gave no ID for the folder '%s'", name));
  }
  return folder;
}

Status DriveService::ShareWithAnyone(const std::string& fileId) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_ + "/drive/v3/files/" + PercentEncode(fileId) + "/permissions";
  request.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  request.body = toJson({{"type", "anyone"}, {"role", "reader"}});
  Result<HttpResponse> response = client_.Send(std::move(request));
  if (!response) {
    return response.error();
  }
  if (response->status / 100 != 2) {
    return refusal(Format("share the file with ID %s", fileId), *response);
  }
  return std::nullopt;
}

Result<DriveFile> DriveService::UploadFile(const std::string& name, const std::string& parentId,
                                           const std::string& mimeType, platform::File& content,
                                           std::int64_t size, const ProgressFunction& progress) {
  UploadSession session(client_, base_, {name, parentId, mimeType, content, size}, policy_, clock_);
  return session.Run(progress);
}

}  // namespace kp::gdrive::detail
