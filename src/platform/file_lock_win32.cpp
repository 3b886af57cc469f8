#include <windows.h>

#include "platform/file_lock.h"
#include "platform/windows_api.h"

namespace kp::platform {

// A byte-range lock of LockFileEx far past the content, so that the file
// stays readable; the system drops it when the handle is closed or the
// process ends. Windows does not tell who holds it.

namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED lockedRange() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x7FFFFFFF;
  return at;
}

}  // namespace

void FileLock::Close(std::intptr_t handle) {
  ::CloseHandle(asHandle(handle));  // closing drops the lock
}

Result<LockAttempt> TryLockFile(const std::string& path, std::string_view content) {
  const HANDLE file =
      ::CreateFileW(windows_api::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error("open " + path + ": " + windows_api::ErrorText(::GetLastError()));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED range = lockedRange();
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return Error("lock " + path + ": " + windows_api::ErrorText(error));
    }
    return LockAttempt{};
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    return Error("stat " + path + ": " + windows_api::ErrorText(::GetLastError()));
  }
  if (size.QuadPart == 0 && !content.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
      return Error("write " + path + ": " + windows_api::ErrorText(::GetLastError()));
    }
  }
  LockAttempt taken;
  taken.lock = std::move(lock);
  return taken;
}

}  // namespace kp::platform
