#include <windows.h>

#include "platform/ownership.h"
#include "platform/windows_api.h"

namespace kp::platform {

Result<EntryStatus> InspectEntry(const std::string& path) {
  EntryStatus status;
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return status;
    }
    return Error("lstat " + path + ": " + win32::ErrorText(error));
  }
  status.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
                                                                 : EntryKind::kOther;
  return status;
}

Status MakePrivateDirectory(const std::string& path) {
  if (!::CreateDirectoryW(win32::Widen(path).c_str(), nullptr)) {
    return Error("mkdir " + path + ": " + win32::ErrorText(::GetLastError()));
  }
  return {};
}

Status RestrictToOwner(const std::string&) { return {}; }

}  // namespace kp::platform
