#include <array>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"

namespace kp::platform {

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

Result<File> File::Open(const std::string& path, Access access, unsigned mode) {
  Result<int> fd = OpenDescriptor(path, access, mode);
  if (!fd) {
    return fd.error();
  }
  return File(*fd, path);
}

Result<File> File::OpenForReading(const std::string& path) { return Open(path, Access::kRead, 0); }

Result<File> File::OpenRegularForReading(const std::string& path) {
  return Open(path, Access::kReadRegular, 0);
}

Result<File> File::OpenRegularNoFollow(const std::string& path) {
  return Open(path, Access::kReadNoFollow, 0);
}

Result<File> File::Create(const std::string& path, unsigned mode) {
  return Open(path, Access::kCreate, mode);
}

Result<File> File::CreateNew(const std::string& path, unsigned mode) {
  return Open(path, Access::kCreateNew, mode);
}

Result<File> File::OpenForAppending(const std::string& path) {
  return Open(path, Access::kAppend, 0);
}

Error File::Failure(std::string_view operation, int errorNumber) const {
  return Error(std::string(operation) + " " + path_ + ": " + ErrorText(errorNumber));
}

Status CopyContent(File& source, File& target) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return {};
    }
    if (Status written = target.WriteAll(std::string_view(buffer.data(), *n)); !written.ok()) {
      return written;
    }
  }
}

Result<std::string> ReadAll(File& file) {
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    Result<std::size_t> n = file.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return content;
    }
    content.append(buffer.data(), *n);
  }
}

}  // namespace kp::platform
