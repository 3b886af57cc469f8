#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "config/config.h"
#include "gdrive/detail.h"
#include "log/logger.h"
#include "platform/crypto.h"

namespace kp::gdrive::detail {

namespace {

constexpr const char* kFolderType = "application/vnd.google-apps.folder";

std::mutex policyMutex;
RetryPolicy currentPolicy;

std::string toJson(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Google's error document: {"error": {"code", "message", "errors": [{"reason"}]}}.
struct DriveError {
  std::string message;
  std::vector<std::string> reasons;
};

DriveError parseDriveError(const HttpResponse& response) {
  DriveError error;
  try {
    const nlohmann::json json = nlohmann::json::parse(response.body);
    const nlohmann::json& inner = json.at("error");
    if (inner.is_object()) {
      if (inner.contains("message") && inner["message"].is_string()) {
        error.message = inner["message"].get<std::string>();
      }
      if (inner.contains("errors") && inner["errors"].is_array()) {
        for (const nlohmann::json& item : inner["errors"]) {
          if (item.is_object() && item.contains("reason") && item["reason"].is_string()) {
            error.reasons.push_back(item["reason"].get<std::string>());
          }
        }
      }
    } else if (inner.is_string()) {
      error.message = inner.get<std::string>();
    }
  } catch (const std::exception&) {
    error.message = response.body.substr(0, 200);
    std::replace(error.message.begin(), error.message.end(), '\n', ' ');
  }
  return error;
}

Error refusal(const std::string& what, const HttpResponse& response) {
  const DriveError error = parseDriveError(response);
  std::string text = Format("Google Drive refused to %s: %d", what, response.status);
  if (!error.message.empty()) {
    text += " " + error.message;
  }
  if (!error.reasons.empty()) {
    text += " (";
    for (std::size_t i = 0; i < error.reasons.size(); ++i) {
      text += (i == 0 ? "" : ", ") + error.reasons[i];
    }
    text += ")";
  }
  return Error(text);
}

bool isRetryable(const HttpResponse& response) {
  const int status = response.status;
  if (status == 408 || status == 429 || status / 100 == 5) {
    return true;
  }
  if (status == 403) {
    for (const std::string& reason : parseDriveError(response).reasons) {
      if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") {
        return true;
      }
    }
  }
  return false;
}

Result<nlohmann::json> parseObject(const HttpResponse& response, const std::string& what) {
  try {
    nlohmann::json json = nlohmann::json::parse(response.body);
    if (json.is_object()) {
      return json;
    }
  } catch (const std::exception&) {
  }
  return Error(Format("Google Drive answered %s with something other than a JSON object", what));
}

std::string textOf(const nlohmann::json& json, const char* name) {
  const auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// MD5 of a file's bytes, fed in order while they are sent. A part that is
// sent again after a failure is not fed twice.
class RunningMd5 {
 public:
  std::int64_t covered() const { return covered_; }

  // Takes the bytes at file position `position`, the part not yet fed.
  void Feed(std::int64_t position, const char* data, std::size_t size) {
    const std::int64_t end = position + static_cast<std::int64_t>(size);
    if (position > covered_ || end <= covered_) {
      return;
    }
    const auto skip = static_cast<std::size_t>(covered_ - position);
    digest_.Update(std::string_view(data + skip, size - skip));
    covered_ = end;
  }

  Result<std::string> HexDigest() {
    Result<std::vector<unsigned char>> digest = digest_.Finish();
    if (!digest) {
      return digest.error();
    }
    return platform::HexText(*digest);
  }

 private:
  platform::Digest digest_{platform::DigestAlgorithm::kMd5};
  std::int64_t covered_ = 0;
};

// What one request of an upload session came to.
struct SessionAnswer {
  enum class Kind { kCommitted, kFinished, kRetry, kFail } kind = Kind::kFail;
  std::int64_t committed = 0;  // kCommitted: bytes Drive holds
  DriveFile file;              // kFinished
  std::optional<Error> cause;  // kRetry, kFail
};

SessionAnswer interpret(const Result<HttpResponse>& response, const std::string& name) {
  SessionAnswer answer;
  if (!response) {
    answer.kind = SessionAnswer::Kind::kRetry;
    answer.cause = response.error();
    return answer;
  }
  const std::string what = Format("take the contents of '%s'", name);
  if (response->status == 200 || response->status == 201) {
    Result<nlohmann::json> json = parseObject(*response, what);
    if (!json) {
      answer.cause = json.error();
      return answer;
    }
    answer.kind = SessionAnswer::Kind::kFinished;
    answer.file.id = textOf(*json, "id");
    answer.file.md5Checksum = textOf(*json, "md5Checksum");
    answer.file.size = -1;
    if (const auto it = json->find("size"); it != json->end()) {
      if (it->is_string()) {
        answer.file.size = std::atoll(it->get<std::string>().c_str());
      } else if (it->is_number_integer()) {
        answer.file.size = it->get<std::int64_t>();
      }
    }
    return answer;
  }
  if (response->status == 308) {
    answer.kind = SessionAnswer::Kind::kCommitted;
    // "Range: bytes=0-N" names the bytes held; no Range means none.
    const std::string range = response->Header("Range");
    const std::size_t dash = range.rfind('-');
    answer.committed = dash == std::string::npos ? 0 : std::atoll(range.c_str() + dash + 1) + 1;
    return answer;
  }
  answer.kind = isRetryable(*response) ? SessionAnswer::Kind::kRetry : SessionAnswer::Kind::kFail;
  answer.cause = refusal(what, *response);
  return answer;
}

}  // namespace

void setRetryPolicy(const RetryPolicy& policy) {
  std::lock_guard lock(policyMutex);
  currentPolicy = policy;
}

RetryPolicy retryPolicy() {
  std::lock_guard lock(policyMutex);
  return currentPolicy;
}

Result<std::unique_ptr<DriveService>> newDriveService(AuthorizedClient& client,
                                                      const std::string& apiBaseUrl) {
  std::string base = apiBaseUrl.empty() ? config::kDefaultApiBaseUrl : apiBaseUrl;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  if (Status insecure = CheckSecureAddress(base); !insecure.ok()) {
    return insecure.error();
  }
  return std::make_unique<DriveService>(client, base);
}

Result<std::string> DriveService::CreateFolder(const std::string& name) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_ + "/drive/v3/files";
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
  std::string id = textOf(*json, "id");
  if (id.empty()) {
    return Error(Format("Google Drive gave no ID for the folder '%s'", name));
  }
  return id;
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
  return {};
}

Result<DriveFile> DriveService::UploadFile(const std::string& name, const std::string& parentId,
                                           const std::string& mimeType, platform::File& content,
                                           std::int64_t size, const ProgressFunction& progress) {
  // Open the session; Drive answers the last chunk with the fields named here.
  HttpRequest start;
  start.method = "POST";
  start.url = base_ + "/upload/drive/v3/files?uploadType=resumable&fields=" +
              PercentEncode("id,md5Checksum,size");
  start.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  start.headers.push_back({"X-Upload-Content-Type", mimeType});
  start.headers.push_back({"X-Upload-Content-Length", std::to_string(size)});
  start.body = toJson({{"name", name}, {"parents", {parentId}}});
  Result<HttpResponse> started = client_.Send(std::move(start));
  if (!started) {
    return started.error();
  }
  if (started->status / 100 != 2) {
    return refusal(Format("start the upload of '%s'", name), *started);
  }
  const std::string session = started->Header("Location");
  if (session.empty()) {
    return Error(Format("Google Drive opened no upload session for '%s'", name));
  }
  if (Status insecure = CheckSecureAddress(session); !insecure.ok()) {
    return insecure.error();
  }

  RunningMd5 md5;
  std::optional<Error> readError;
  // One request of the session: the bytes [from, to), or, when the range is
  // empty, the question how many bytes Drive holds.
  auto ask = [&](std::int64_t from, std::int64_t to) -> SessionAnswer {
    Result<std::string> authorization = client_.Authorization();
    if (!authorization) {
      return {SessionAnswer::Kind::kFail, 0, {}, authorization.error()};
    }
    HttpRequest put;
    put.method = "PUT";
    put.url = session;
    put.headers.push_back({"Authorization", *authorization});
    if (to > from) {
      put.headers.push_back({"Content-Range", Format("bytes %d-%d/%d", from, to - 1, size)});
      put.source = BodySource{
          to - from, [&, from](std::span<char> buffer, std::int64_t offset) -> Result<std::size_t> {
            Result<std::size_t> n = content.ReadAt(buffer, from + offset);
            if (!n) {
              readError = n.error();
              return n;
            }
            md5.Feed(from + offset, buffer.data(), *n);
            return n;
          }};
    } else {
      put.headers.push_back({"Content-Range", Format("bytes */%d", size)});
    }
    Result<HttpResponse> response = client_.Http().Send(put);
    if (readError) {
      return {SessionAnswer::Kind::kFail, 0, {}, readError};
    }
    return interpret(response, name);
  };

  const RetryPolicy policy = retryPolicy();
  std::int64_t committed = 0;  // bytes Drive holds, as far as we know
  int failures = 0;            // failed tries since the last accepted chunk
  bool asked = false;          // the last request was a question, not bytes
  bool whole = false;          // the last chunk's progress line has been written
  auto sendNext = [&] {
    asked = committed >= size;
    const std::int64_t boundary = std::min((committed / kChunkSize + 1) * kChunkSize, size);
    return asked ? ask(0, 0) : ask(committed, boundary);
  };
  SessionAnswer answer = sendNext();
  for (;;) {
    if (answer.kind == SessionAnswer::Kind::kFail) {
      return *answer.cause;
    }
    if (answer.kind == SessionAnswer::Kind::kFinished) {
      if (!whole) {
        progress(size, size);
      }
      break;
    }
    bool stalled = false;
    if (answer.kind == SessionAnswer::Kind::kCommitted) {
      if (answer.committed > size) {
        return Error(Format("Google Drive holds more bytes of '%s' than the file has", name));
      }
      // A chunk counts as accepted once Drive holds all of it.
      const std::int64_t boundary = std::min((committed / kChunkSize + 1) * kChunkSize, size);
      if (committed < boundary && answer.committed >= boundary) {
        progress(answer.committed, size);
        whole = answer.committed == size;
        failures = 0;
      }
      // Bytes sent but none taken, or everything held and still no file.
      stalled = answer.committed <= committed && (!asked || answer.committed >= size);
      committed = answer.committed;
      if (!stalled) {
        answer = sendNext();
        continue;
      }
      answer.cause = Error(Format("Google Drive took no more bytes of '%s'", name));
    }
    // Wait, then ask the session how far it got and go on from there.
    if (++failures >= policy.tries) {
      return Error(Format("%s (gave up after %d tries)", answer.cause->message(), failures));
    }
    const auto wait = std::min<std::chrono::milliseconds>(
        policy.firstWait * (1LL << std::min(failures - 1, 20)), policy.longestWait);
    log::Warn(Format("Sending '%s' to Google Drive failed, resuming in %d ms: %s", name,
                     static_cast<std::int64_t>(wait.count()), answer.cause->message()));
    std::this_thread::sleep_for(wait);
    answer = ask(0, 0);
    asked = true;
  }

  // Every byte must have gone through the checksum, even those Drive says it
  // held before they were sent.
  std::array<char, 65536> buffer{};
  while (md5.covered() < size) {
    Result<std::size_t> n = content.ReadAt(buffer, md5.covered());
    if (!n || *n == 0) {
      return n ? Error(Format("read %s: the file ended early", content.path())) : n.error();
    }
    md5.Feed(md5.covered(), buffer.data(), *n);
  }
  Result<std::string> computed = md5.HexDigest();
  if (!computed) {
    return computed.error();
  }
  const std::string& digest = *computed;
  if (answer.file.id.empty()) {
    return Error(Format("Google Drive gave no ID for the uploaded file '%s'", name));
  }
  if (answer.file.md5Checksum != digest || answer.file.size != size) {
    return Error(
        Format("the upload of '%s' arrived damaged: Google Drive holds %d bytes with MD5 '%s', "
               "the file has %d bytes with MD5 '%s'",
               name, answer.file.size, answer.file.md5Checksum, size, digest));
  }
  return answer.file;
}

}  // namespace kp::gdrive::detail
