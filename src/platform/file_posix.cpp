#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/system.h"

namespace kp::platform {

Result<int> File::OpenDescriptor(const std::string& path, Access access, unsigned mode) {
  const int flags = access == Access::kRead     ? O_RDONLY
                    : access == Access::kCreate ? O_RDWR | O_CREAT | O_TRUNC
                                                : O_WRONLY | O_APPEND;
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      return fd;
    }
    if (errno != EINTR) {
      return Error("open " + path + ": " + ErrorText(errno));
    }
  }
}

Result<std::size_t> File::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return Failure("read", errno);
    }
  }
}

Result<std::size_t> File::ReadAt(std::span<char> buffer, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return Failure("read", errno);
    }
  }
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::WriteAt(std::string_view data, std::int64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Status File::Sync() {
  if (::fsync(fd_) != 0) {
    return Failure("sync", errno);
  }
  return {};
}

Result<std::int64_t> File::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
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
  // POSIX leaves the descriptor closed even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) {
    return Failure("close", errno);
  }
  return {};
}

}  // namespace kp::platform
