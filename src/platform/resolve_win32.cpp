#include <windows.h>

#include <string_view>

#include "platform/resolve.h"
#include "platform/windows_api.h"

namespace kp::platform::detail {

namespace {

// The final path's "\\?\" prefix, and its UNC form "\\?\UNC\host\share".
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

}  // namespace

Resolution resolveExisting(const std::string& path) {
  const std::wstring wide = windows_api::SystemPath(path);
  // Opening follows every link and junction on the way, as any open does.
  const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) {
      // A link that leads nowhere is still there itself.
      if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return {Resolution::Kind::kMissing, {}, {}};
      }
      return {Resolution::Kind::kFailed, {}, "a link that leads nowhere"};
    }
    return {Resolution::Kind::kFailed, {}, windows_api::ErrorText(error)};
  }
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      return {Resolution::Kind::kFailed, {}, windows_api::ErrorText(error)};
    }
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length);  // the size it needs, its terminating NUL included
  }
  ::CloseHandle(handle);
  std::wstring_view view = final;
  std::wstring result;
  if (view.substr(0, kLongUncPrefix.size()) == kLongUncPrefix) {
    result = L"\\\\" + std::wstring(view.substr(kLongUncPrefix.size()));
  } else if (view.substr(0, kLongPrefix.size()) == kLongPrefix) {
    result = std::wstring(view.substr(kLongPrefix.size()));
  } else {
    result = std::wstring(view);
  }
  return {Resolution::Kind::kResolved, windows_api::Narrow(result), {}};
}

}  // namespace kp::platform::detail
