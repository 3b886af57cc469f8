#pragma once

// One resumable upload of one file into a Drive folder.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "gdrive/client.h"
#include "gdrive/clock.h"
#include "gdrive/retry.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace kp::gdrive::detail {

// Drive takes chunks in whole units of this size, but for the last one.
inline constexpr std::int64_t kChunkUnit = 256 * 1024;
// Bytes per upload request; every chunk but the last has this size.
inline constexpr std::int64_t kChunkSize = 16 * 1024 * 1024;

struct DriveFile {
  std::string id;
  std::string md5Checksum;
  std::int64_t size = 0;
};

// What goes up: `size` bytes of `content`, as a file named `name` of type
// `mimeType` in the folder `parentId`. `sha256` is what those bytes had
// when they were written or checked; the last byte goes only when they
// still have it.
struct UploadSource {
  std::string name;
  std::string parentId;
  std::string mimeType;
  platform::File& content;
  std::int64_t size = 0;
  std::string sha256;
};

using ProgressFunction = std::function<void(std::int64_t sent, std::int64_t total)>;

// The MD5 and SHA-256 of a file's first `size` bytes, in hexadecimal.
struct FileDigests {
  std::string md5;
  std::string sha256;
};

// The digests of the first `size` bytes of an open file, each computed on
// a thread of its own with positioned reads of the same open file, so that
// hashing and sending run side by side. What is sent, sent again or sent in
// a new session does not change them: they are the file's.
class FileHashing {
 public:
  FileHashing(platform::File& file, std::int64_t size);
  // Stops the hashing if it still runs.
  ~FileHashing();
  FileHashing(const FileHashing&) = delete;
  FileHashing& operator=(const FileHashing&) = delete;

  // Waits for the hashing to end: the digests, or the read that failed.
  Result<FileDigests> Digests();

 private:
  // One digest of the file.
  struct Pass {
    platform::DigestAlgorithm algorithm;
    std::optional<Result<std::string>> result;  // set once the hashing ends
    std::thread thread;
  };

  void hash(Pass& pass);

  platform::File& file_;
  const std::int64_t size_;
  std::atomic<bool> stop_{false};
  std::array<Pass, 2> passes_{Pass{platform::DigestAlgorithm::kMd5, {}, {}},
                              Pass{platform::DigestAlgorithm::kSha256, {}, {}}};
};

// The state of one resumable upload: the session's address, how many bytes
// Drive holds, the failed tries since the last progress, and the MD5 of the
// file, which must match Drive's at the end.
class UploadSession {
 public:
  UploadSession(AuthorizedClient& client, std::string apiBase, UploadSource source,
                const RetryPolicy& policy, const Clock& clock);
  ~UploadSession();
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  // Opens the session and sends the file in chunks of kChunkSize;
  // `progress` runs after every chunk Drive has taken whole. After a
  // failed chunk the session is asked how far it got, and the upload goes
  // on from there. A session that has expired, or that refused a chunk
  // with a 4xx (other than 401, a rate limit or a full Drive), is replaced
  // once by a new one, which gets the whole file again.
  Result<DriveFile> Run(const ProgressFunction& progress);

 private:
  // What one request of the session came to.
  struct Answer {
    // kExpired: the session is gone (404 or 410), and with it every byte.
    // kRestart: the session refused a chunk for good (another 4xx): only a
    // new session can take the file.
    // kRefused: the access token was refused (401).
    enum class Kind {
      kCommitted,
      kFinished,
      kRetry,
      kExpired,
      kRestart,
      kRefused,
      kFail
    } kind = Kind::kFail;
    std::int64_t committed = 0;  // kCommitted: bytes Drive holds
    DriveFile file;              // kFinished
    std::optional<Error> cause;  // kRetry, kExpired, kRefused, kFail
  };

  // Opens a session for the whole file, from its first byte.
  Status open();
  // The next chunk from the committed offset on, or, when every byte is
  // sent, the question how many Drive holds.
  Answer sendNext();
  // The bytes [from, to) or, for an empty range, the question.
  Answer request(std::int64_t from, std::int64_t to);
  Answer interpret(const Result<HttpResponse>& response) const;
  // Where the chunk that starts at the committed offset ends.
  std::int64_t chunkEnd() const;
  Result<DriveFile> verify(const DriveFile& file);
  // Before the last byte goes: the file still holds what was written or
  // checked.
  Status confirmContent();

  AuthorizedClient& client_;
  const std::string base_;
  const UploadSource source_;
  const RetryPolicy policy_;
  const Clock clock_;
  Backoff backoff_;
  std::unique_ptr<FileHashing> hashing_;
  bool confirmed_ = false;      // confirmContent has passed
  std::string address_;         // the session, as Drive named it
  std::int64_t committed_ = 0;  // bytes Drive holds, as far as we know
  std::int64_t reported_ = -1;  // the bytes of the last progress line
  bool asked_ = false;          // the last request was the question
  bool restarted_ = false;      // a new session was opened for a lost one
  std::string authorization_;   // the Authorization value of the last request
  bool renewed_ = false;        // the token was renewed since the last chunk went through
  std::optional<Error> readError_;
};

}  // namespace kp::gdrive::detail
