#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/system.h"

namespace kp::platform {

namespace {

// Keeps `fd` only when it is a regular file, then lets it block again: a
// FIFO or a device opened without waiting is closed and refused.
Result<int> keepRegular(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Error("open " + path + ": " + ErrorText(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error("open " + path + ": not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

Result<int> File::OpenDescriptor(const std::string& path, Access access, unsigned mode) {
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
  switch (access) {
    case Access::kRead:
      flags = O_RDONLY;
      break;
    case Access::kReadRegular:
      flags = O_RDONLY | O_NONBLOCK;
      break;
    case Access::kReadNoFollow:
      flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
      break;
    case Access::kCreate:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Access::kCreateNew:
      // With O_EXCL a link at the path counts as taken, never as followed.
      flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Access::kAppend:
      break;
  }
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      if (access == Access::kReadRegular || access == Access::kReadNoFollow ||
          access == Access::kAppend) {
        return keepRegular(fd, path);
      }
      return fd;
    }
    // A link, or a FIFO that no one reads.
    if ((errno == ELOOP && access == Access::kReadNoFollow) ||
        ((errno == ELOOP || errno == ENXIO) && access == Access::kAppend)) {
      return Error("open " + path + ": not a regular file");
    }
    if (errno != EINTR) {
      return Error("open " + path + ": " + ErrorText(errno));
    }
  }
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  int error = errno;
  // A file system that cannot rename without replacing may still make a
  // second name, which never replaces either.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    if (::link(from.c_str(), to.c_str()) != 0) {
      error = errno;
    } else if (::unlink(from.c_str()) != 0) {
      error = errno;
      (void)::unlink(to.c_str());
    } else {
      return {};
    }
  }
  return Error("rename " + from + " to " + to + ": " + ErrorText(error));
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

Result<FileId> File::Id() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    return Failure("stat", errno);
  }
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

Result<FileId> EntryId(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return Error("lstat " + path + ": " + ErrorText(errno));
  }
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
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
