#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/windows_api.h"

namespace kp::platform {

namespace {

// The C runtime reads and writes at most INT_MAX bytes a call.
constexpr std::size_t kLargestTransfer = 1u << 30;

HANDLE systemHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Result<int> File::OpenDescriptor(const std::string& path, Access access, unsigned mode) {
  const int flags = access == Access::kRead || access == Access::kReadRegular ? _O_RDONLY
                    : access == Access::kCreate ? _O_RDWR | _O_CREAT | _O_TRUNC
                                                : _O_WRONLY | _O_APPEND;
  // Windows knows one permission: a file without the owner's write bit is
  // created read-only.
  const int permission = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = -1;
  const errno_t failed = ::_wsopen_s(&fd, windows_api::SystemPath(path).c_str(),
                                     flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, permission);
  if (failed != 0) {
    return Error("open " + path + ": " + ErrorText(failed));
  }
  // A pipe or a device (a console, NUL) is no file to read or append to.
  if ((access == Access::kReadRegular || access == Access::kAppend) &&
      ::GetFileType(systemHandle(fd)) != FILE_TYPE_DISK) {
    ::_close(fd);
    return Error("open " + path + ": not a regular file");
  }
  return fd;
}

Result<std::size_t> File::Read(std::span<char> buffer) {
  const int n =
      ::_read(fd_, buffer.data(), static_cast<unsigned>(std::min(buffer.size(), kLargestTransfer)));
  if (n < 0) {
    return Failure("read", errno);
  }
  return static_cast<std::size_t>(n);
}

Result<std::size_t> File::ReadAt(std::span<char> buffer, std::int64_t offset) {
  // A positioned read moves the file pointer of a synchronous handle, so
  // the position of Read is put back afterwards.
  const HANDLE handle = systemHandle(fd_);
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return Error("read " + path_ + ": " + windows_api::ErrorText(::GetLastError()));
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD n = 0;
  const BOOL read =
      ::ReadFile(handle, buffer.data(),
                 static_cast<DWORD>(std::min(buffer.size(), kLargestTransfer)), &n, &at);
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (!read && error != ERROR_HANDLE_EOF) {
    return Error("read " + path_ + ": " + windows_api::ErrorText(error));
  }
  return static_cast<std::size_t>(read ? n : 0);
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const int n =
        ::_write(fd_, data.data(), static_cast<unsigned>(std::min(data.size(), kLargestTransfer)));
    if (n < 0) {
      return Failure("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::WriteAt(std::string_view data, std::int64_t offset) {
  // A positioned write moves the file pointer of a synchronous handle: the
  // appends of WriteAll go on from where they were, so it is put back.
  const HANDLE handle = systemHandle(fd_);
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return Error("write " + path_ + ": " + windows_api::ErrorText(::GetLastError()));
  }
  Status status;
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(),
                     static_cast<DWORD>(std::min(data.size(), kLargestTransfer)), &written, &at)) {
      status = Error("write " + path_ + ": " + windows_api::ErrorText(::GetLastError()));
      break;
    }
    data.remove_prefix(written);
    offset += written;
  }
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && status.ok()) {
    status = Error("write " + path_ + ": " + windows_api::ErrorText(::GetLastError()));
  }
  return status;
}

Status File::Sync() {
  if (::_commit(fd_) != 0) {
    return Failure("sync", errno);
  }
  return {};
}

Result<std::int64_t> File::Size() const {
  struct _stat64 info {};
  if (::_fstat64(fd_, &info) != 0) {
    return Failure("stat", errno);
  }
  return static_cast<std::int64_t>(info.st_size);
}

Status File::Close() {
  if (fd_ < 0) {
    return {};
  }
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) {
    return Failure("close", errno);
  }
  return {};
}

}  // namespace kp::platform
