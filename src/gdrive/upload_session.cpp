#include "gdrive/upload_session.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "gdrive/google_json.h"
#include "log/logger.h"
#include "platform/crypto.h"

namespace kp::gdrive::detail {

namespace {

// Large enough that the hashing makes few system calls.
constexpr std::size_t kHashReadSize = 1024 * 1024;

}  // namespace

FileHashing::FileHashing(platform::File& file, std::int64_t size) : file_(file), size_(size) {
  for (Pass& pass : passes_) {
    try {
      pass.thread = std::thread([this, &pass] { hash(pass); });
    } catch (const std::system_error&) {
      // No thread to be had: the file is hashed when the digests are asked for.
    }
  }
}

FileHashing::~FileHashing() {
  stop_ = true;
  for (Pass& pass : passes_) {
    if (pass.thread.joinable()) {
      pass.thread.join();
    }
  }
}

Result<FileDigests> FileHashing::Digests() {
  for (Pass& pass : passes_) {
    if (pass.thread.joinable()) {
      pass.thread.join();
    } else if (!pass.result) {
      hash(pass);
    }
    if (!*pass.result) {
      return pass.result->error();
    }
  }
  return FileDigests{passes_[0].result->value(), passes_[1].result->value()};
}

void FileHashing::hash(Pass& pass) {
  platform::Digest digest(pass.algorithm);
  std::vector<char> buffer(kHashReadSize);
  std::int64_t hashed = 0;
  while (hashed < size_) {
    if (stop_) {
      return;  // the upload ended without wanting the digests
    }
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size_ - hashed));
    Result<std::size_t> n = file_.ReadAt(std::span<char>(buffer.data(), wanted), hashed);
    if (!n) {
      pass.result = n.error();
      return;
    }
    if (*n == 0) {
      pass.result = Error(Format("read %s: the file ended early", file_.path()));
      return;
    }
    digest.Update(std::string_view(buffer.data(), *n));
    hashed += static_cast<std::int64_t>(*n);
  }
  Result<std::vector<unsigned char>> bytes = digest.Finish();
  if (!bytes) {
    pass.result = bytes.error();
    return;
  }
  pass.result = platform::HexText(*bytes);
}

UploadSession::UploadSession(AuthorizedClient& client, std::string apiBase, UploadSource source,
                             const RetryPolicy& policy, const Clock& clock)
    : client_(client),
      base_(std::move(apiBase)),
      source_(std::move(source)),
      policy_(policy),
      clock_(clock),
      backoff_(policy, clock) {}

UploadSession::~UploadSession() = default;

Status UploadSession::open() {
  committed_ = 0;
  reported_ = -1;
  asked_ = false;
  renewed_ = false;
  backoff_.Reset();
  // Drive answers the last chunk with the fields named here.
  HttpRequest start;
  start.method = "POST";
  start.url = base_ + "/upload/drive/v3/files?uploadType=resumable&fields=" +
              PercentEncode("id,md5Checksum,size");
  start.headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  start.headers.push_back({"X-Upload-Content-Type", source_.mimeType});
  start.headers.push_back({"X-Upload-Content-Length", std::to_string(source_.size)});
  start.body = toJson({{"name", source_.name}, {"parents", {source_.parentId}}});
  Result<HttpResponse> started =
      sendRetrying(client_, start, policy_, clock_,
                   Format("Starting the upload of '%s' to Google Drive", source_.name),
                   Format("start the upload of '%s'", source_.name));
  if (!started) {
    return started.error();
  }
  address_ = started->Header("Location");
  if (address_.empty()) {
    return Error(Format("Google Drive opened no upload session for '%s'", source_.name));
  }
  // The token and the file go to the server the session was asked from,
  // nowhere else.
  if (Status elsewhere = CheckSameServer(address_, base_); !elsewhere.ok()) {
    return Error(Format("refusing the upload session of '%s': %s", source_.name,
                        elsewhere.error().message()));
  }
  return {};
}

std::int64_t UploadSession::chunkEnd() const {
  // Up to the next chunk mark, as long as that is whole 256 KiB units away:
  // Drive takes no other size but for the last chunk. After a broken chunk
  // Drive may hold any amount; from there on, whole chunks.
  std::int64_t end = (committed_ / kChunkSize + 1) * kChunkSize;
  if ((end - committed_) % kChunkUnit != 0) {
    end = committed_ + kChunkSize;
  }
  return std::min(end, source_.size);
}

UploadSession::Answer UploadSession::sendNext() {
  asked_ = committed_ >= source_.size;
  return asked_ ? request(0, 0) : request(committed_, chunkEnd());
}

Status UploadSession::confirmContent() {
  Result<FileDigests> digests = hashing_->Digests();
  if (!digests) {
    return digests.error();
  }
  if (digests->sha256 != source_.sha256) {
    return Error(
        Format("'%s' has changed since it was written or checked: its SHA-256 is %s, not %s",
               source_.content.path(), digests->sha256, source_.sha256));
  }
  confirmed_ = true;
  return {};
}

UploadSession::Answer UploadSession::request(std::int64_t from, std::int64_t to) {
  // Drive makes the file when its last byte arrives: not before the bytes
  // are known to be those that were written or checked.
  if (to == source_.size && to > from && !confirmed_) {
    if (Status confirmed = confirmContent(); !confirmed.ok()) {
      return {Answer::Kind::kFail, 0, {}, confirmed.error()};
    }
  }
  Result<std::string> authorization = client_.Authorization();
  if (!authorization) {
    return {Answer::Kind::kFail, 0, {}, authorization.error()};
  }
  authorization_ = *authorization;
  HttpRequest put;
  put.method = "PUT";
  put.url = address_;
  put.headers.push_back({"Authorization", *authorization});
  if (to > from) {
    put.headers.push_back({"Content-Range", Format("bytes %d-%d/%d", from, to - 1, source_.size)});
    put.source = BodySource{
        to - from,
        [this, from](std::span<char> buffer, std::int64_t offset) -> Result<std::size_t> {
          Result<std::size_t> n = source_.content.ReadAt(buffer, from + offset);
          if (!n) {
            readError_ = n.error();
          }
          return n;
        }};
  } else {
    put.headers.push_back({"Content-Range", Format("bytes */%d", source_.size)});
  }
  Result<HttpResponse> response = client_.Http().Send(put);
  if (readError_) {
    return {Answer::Kind::kFail, 0, {}, readError_};
  }
  return interpret(response);
}

UploadSession::Answer UploadSession::interpret(const Result<HttpResponse>& response) const {
  Answer answer;
  if (!response) {
    answer.kind = Answer::Kind::kRetry;
    answer.cause = response.error();
    return answer;
  }
  const std::string what = Format("take the contents of '%s'", source_.name);
  if (response->status == 200 || response->status == 201) {
    Result<nlohmann::json> json = parseObject(*response, what);
    if (!json) {
      answer.cause = json.error();
      return answer;
    }
    answer.kind = Answer::Kind::kFinished;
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
    answer.kind = Answer::Kind::kCommitted;
    // "Range: bytes=0-N" names the bytes held; no Range means none.
    const std::string range = response->Header("Range");
    const std::size_t dash = range.rfind('-');
    answer.committed = dash == std::string::npos ? 0 : std::atoll(range.c_str() + dash + 1) + 1;
    return answer;
  }
  if (response->status == 404 || response->status == 410) {
    answer.kind = Answer::Kind::kExpired;
  } else if (response->status == 401) {
    answer.kind = Answer::Kind::kRefused;
  } else if (isRetryable(*response)) {
    answer.kind = Answer::Kind::kRetry;
  } else if (hasReason(*response, "storageQuotaExceeded")) {
    answer.kind = Answer::Kind::kFail;  // no new session makes room
  } else if (response->status / 100 == 4) {
    // Google's word for any other 4xx of a resumable upload: start again.
    answer.kind = Answer::Kind::kRestart;
  } else {
    answer.kind = Answer::Kind::kFail;
  }
  answer.cause = refusal(what, *response);
  return answer;
}

Result<DriveFile> UploadSession::Run(const ProgressFunction& progress) {
  // The file is hashed while it goes up, from the same open file.
  hashing_ = std::make_unique<FileHashing>(source_.content, source_.size);
  if (Status opened = open(); !opened.ok()) {
    return opened.error();
  }
  const std::int64_t size = source_.size;
  Answer answer = sendNext();
  for (;;) {
    if (answer.kind == Answer::Kind::kFail) {
      return *answer.cause;
    }
    if (answer.kind == Answer::Kind::kRefused) {
      // One renewal of a refused token, then the question how far the
      // session got; a second refusal before the next chunk is through ends
      // the upload.
      if (renewed_ || !client_.CanRenew()) {
        return *answer.cause;
      }
      renewed_ = true;
      log::Warn("Google Drive refused the access token, renewing it");
      if (Status renewal = client_.Renew(authorization_); !renewal.ok()) {
        return renewal.error();
      }
      answer = request(0, 0);
      asked_ = true;
      continue;
    }
    if (answer.kind == Answer::Kind::kExpired || answer.kind == Answer::Kind::kRestart) {
      if (restarted_) {
        return *answer.cause;
      }
      // Drive keeps nothing of a lost session: a new one, from the first
      // byte.
      restarted_ = true;
      log::Warn(Format(answer.kind == Answer::Kind::kExpired
                           ? "The upload session of '%s' on Google Drive has expired, uploading "
                             "it again: %s"
                           : "The upload session of '%s' on Google Drive refused a chunk, "
                             "uploading it again in a new session: %s",
                       source_.name, answer.cause->message()));
      if (Status opened = open(); !opened.ok()) {
        return opened.error();
      }
      answer = sendNext();
      continue;
    }
    if (answer.kind == Answer::Kind::kFinished) {
      if (reported_ != size) {
        progress(size, size);
      }
      return verify(answer.file);
    }
    if (answer.kind == Answer::Kind::kCommitted) {
      if (answer.committed > size) {
        return Error(
            Format("Google Drive holds more bytes of '%s' than the file has", source_.name));
      }
      // A chunk counts as taken once Drive holds all of it.
      const std::int64_t end = chunkEnd();
      if (committed_ < end && answer.committed >= end) {
        progress(answer.committed, size);
        reported_ = answer.committed;
        backoff_.Reset();
        renewed_ = false;
      }
      // Bytes sent but none taken, or everything held and still no file.
      const bool stalled = answer.committed <= committed_ && (!asked_ || answer.committed >= size);
      committed_ = answer.committed;
      if (!stalled) {
        answer = sendNext();
        continue;
      }
      answer.cause = Error(Format("Google Drive took no more bytes of '%s'", source_.name));
    }
    // Wait, then ask the session how far it got and go on from there.
    Error cause = *answer.cause;
    if (!backoff_.Retry(Format("Sending '%s' to Google Drive", source_.name), "resuming", cause)) {
      return cause;
    }
    answer = request(0, 0);
    asked_ = true;
  }
}

Result<DriveFile> UploadSession::verify(const DriveFile& file) {
  const std::int64_t size = source_.size;
  Result<FileDigests> computed = hashing_->Digests();
  if (!computed) {
    return computed.error();
  }
  const std::string& digest = computed->md5;
  if (file.id.empty()) {
    return Error(Format("Google Drive gave no ID for the uploaded file '%s'", source_.name));
  }
  if (file.md5Checksum != digest || file.size != size) {
    return Error(
        Format("the upload of '%s' arrived damaged: Google Drive holds %d bytes with MD5 '%s', "
               "the file has %d bytes with MD5 '%s'",
               source_.name, file.size, file.md5Checksum, size, digest));
  }
  return file;
}

}  // namespace kp::gdrive::detail
