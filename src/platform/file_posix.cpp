#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/system.h"

namespace kp::platform {

namespace {

Result<int> OpenDescriptor(const std::string& path, int flags, unsigned mode) {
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

}  // namespace

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<File> File::OpenForReading(const std::string& path) {
  Result<int> fd = OpenDescriptor(path, O_RDONLY, 0);
  if (!fd) {
    return fd.error();
  }
  return File(*fd, path);
}

Result<File> File::Create(const std::string& path, unsigned mode) {
  Result<int> fd = OpenDescriptor(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!fd) {
    return fd.error();
  }
  return File(*fd, path);
}

Result<File> File::OpenForAppending(const std::string& path) {
  Result<int> fd = OpenDescriptor(path, O_WRONLY | O_APPEND, 0);
  if (!fd) {
    return fd.error();
  }
  return File(*fd, path);
}

Error File::Failure(std::string_view operation, int errorNumber) const {
  return Error(std::string(operation) + " " + path_ + ": " + ErrorText(errorNumber));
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
  return std::nullopt;
}

Status File::Sync() {
  if (::fsync(fd_) != 0) {
    return Failure("sync", errno);
  }
  return std::nullopt;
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
    return std::nullopt;
  }
  const int fd = fd_;
  fd_ = -1;
  // POSIX leaves the descriptor closed even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) {
    return Failure("close", errno);
  }
  return std::nullopt;
}

}  // namespace kp::platform
