#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kp::platform {

struct LockAttempt;

// An exclusive lock on a file, held until the object goes or the process
// ends, however it ends: the system drops the lock of a process that
// crashed or was killed, so such a lock never outlives its holder.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return handle_ != kNone; }

 private:
  friend Result<LockAttempt> TryLockFile(const std::string&, std::string_view);
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void Release();
  static void Close(std::intptr_t handle);  // the platform's own release

  std::intptr_t handle_ = kNone;  // a descriptor, or a Windows handle
};

// What came of one attempt to take a lock.
struct LockAttempt {
  FileLock lock;  // held when the lock was taken
  // Otherwise the id of the process that holds it, where the system tells.
  std::optional<std::int64_t> holder;
};

// Opens the file at `path` (created with mode 0600 when missing; a link is
// not followed) and takes an exclusive lock on it without waiting. When the
// file is empty once the lock is ours, `content` is written into it. A lock
// held by someone else is no error: the attempt says so. Errors read
// "<operation> <path>: <reason>".
Result<LockAttempt> TryLockFile(const std::string& path, std::string_view content);

}  // namespace kp::platform
