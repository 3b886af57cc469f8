#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/windows_api.h"

namespace kp::platform {

namespace {

// The C runtime reads and writes at most INT_MAX bytes a call.
constexpr std::size_t kLargestTransfer = 1u << 30;

HANDLE systemHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// A regular file opened as itself: a reparse point (a symbolic link, a
// junction) is opened as the link, then refused. Other programs may read,
// rename or remove the file while it is open, but not write to it.
Result<int> openNoFollow(const std::string& path) {
  const std::wstring wide = windows_api::SystemPath(path);
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Error("open " + path + ": not a regular file");
    }
    return Error("open " + path + ": " + windows_api::ErrorText(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(handle);
    return Error("open " + path + ": not a regular file");
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    const int error = errno;
    ::CloseHandle(handle);
    return Error("open " + path + ": " + ErrorText(error));
  }
  return fd;
}

}  // namespace

Result<int> File::OpenDescriptor(const std::string& path, Access access, unsigned mode) {
  if (access == Access::kReadNoFollow) {
    return openNoFollow(path);
  }
  const int flags = access == Access::kRead || access == Access::kReadRegular ? _O_RDONLY
                    : access == Access::kCreate    ? _O_RDWR | _O_CREAT | _O_TRUNC
                    : access == Access::kCreateNew ? _O_RDWR | _O_CREAT | _O_EXCL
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

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  if (!::MoveFileExW(windows_api::SystemPath(from).c_str(), windows_api::SystemPath(to).c_str(),
                     0)) {
    return Error("rename " + from + " to " + to + ": " + windows_api::ErrorText(::GetLastError()));
  }
  return {};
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

Result<FileId> File::Id() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(systemHandle(fd_), &info)) {
    return Error("stat " + path_ + ": " + windows_api::ErrorText(::GetLastError()));
  }
  return idOf(info);
}

Result<FileId> EntryId(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(windows_api::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error("lstat " + path + ": " + windows_api::ErrorText(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(handle, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!known) {
    return Error("lstat " + path + ": " + windows_api::ErrorText(error));
  }
  return idOf(info);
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
