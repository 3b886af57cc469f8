#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/system.h"

namespace kp::platform {

// A record lock of fcntl: the system reports who holds it, and drops it
// when its process ends. It is also dropped when the process closes any
// other descriptor of the same file, so the file is opened nowhere else.

void FileLock::Close(std::intptr_t handle) {
  ::close(static_cast<int>(handle));  // closing drops the lock
}

namespace {

flock wholeFile(short type) {
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long it grows
  return range;
}

Status writeAllAt0(int fd, std::string_view content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n =
        ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error("write " + path + ": " + ErrorText(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<LockAttempt> TryLockFile(const std::string& path, std::string_view content) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Error("open " + path + ": " + ErrorText(errno));
  }
  FileLock lock(fd);
  flock wanted = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &wanted) != 0) {
    if (errno != EACCES && errno != EAGAIN) {
      return Error("lock " + path + ": " + ErrorText(errno));
    }
    LockAttempt busy;
    flock holder = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
      busy.holder = static_cast<std::int64_t>(holder.l_pid);
    }
    return busy;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Error("stat " + path + ": " + ErrorText(errno));
  }
  if (info.st_size == 0) {
    if (Status written = writeAllAt0(fd, content, path); !written.ok()) {
      return written.error();
    }
  }
  LockAttempt taken;
  taken.lock = std::move(lock);
  return taken;
}

}  // namespace kp::platform
