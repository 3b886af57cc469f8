/*
 * Reads up to 64 KiB from the start of a file and lets libmagic name the MIME type of those bytes.
 * Each call opens its own magic cookie and loads the default database into it, so calls share no
 * detector.
 */
#include "gdrive/mime.h"

#include <magic.h>

#include <array>
#include <memory>

#include "base/format.h"
#include "platform/file.h"

namespace kp::gdrive::detail {

namespace {

// Enough of the start of a file for the content tests that tell the type.
constexpr std::size_t kSniffSize = 64 * 1024;

}  // namespace

Result<std::string> detectMimeType(const std::string& path) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  if (!file) {
    return file.error();
  }
  std::array<char, kSniffSize> start{};
  std::size_t filled = 0;
  // A read may give fewer bytes than asked for, so it repeats until the buffer is full or a read
  // of 0 marks the end.
  while (filled < start.size()) {
    Result<std::size_t> n = file->Read(std::span<char>(start).subspan(filled));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    filled += *n;
  }
  std::unique_ptr<magic_set, decltype(&magic_close)> cookie(magic_open(MAGIC_MIME_TYPE),
                                                            &magic_close);
  if (!cookie) {
    return Error(Format("detect the type of %s: the content detector could not start", path));
  }
  if (magic_load(cookie.get(), nullptr) != 0) {
    return Error(Format("detect the type of %s: %s", path, magic_error(cookie.get())));
  }
  const char* type = magic_buffer(cookie.get(), start.data(), filled);
  if (type == nullptr) {
    return Error(Format("detect the type of %s: %s", path, magic_error(cookie.get())));
  }
  // libmagic owns the text, so it is copied before the cookie closes.
  return std::string(type);
}

}  // namespace kp::gdrive::detail
