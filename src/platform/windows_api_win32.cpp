#include "platform/windows_api.h"

#include <windows.h>

#include "platform/windows_paths.h"

namespace kp::platform::windows_api {

std::wstring Widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  }
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

std::wstring SystemPath(std::string_view path) {
  std::wstring wide = Widen(path);
  // A NUL would cut the path short; the system's call refuses it whole.
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
    return wide;
  }
  const bool special = wide.size() >= 4 && (wide[0] == L'\\' || wide[0] == L'/') &&
                       (wide[1] == L'\\' || wide[1] == L'/') &&
                       (wide[2] == L'?' || wide[2] == L'.') &&
                       (wide[3] == L'\\' || wide[3] == L'/');
  if (special) {
    return wide;
  }
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return wide;  // the call that follows reports what is wrong with it
    }
    if (length < full.size()) {
      full.resize(length);
      return windows_rules::ExtendedLengthPath(full);
    }
    full.resize(length);  // the size it needs, its NUL included
  }
}

std::string ErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Windows error " + std::to_string(code);
  }
  std::string text = Narrow(std::wstring_view(buffer, length));
  ::LocalFree(buffer);
  // The system's messages end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::wstring SystemProgram(std::wstring_view name) {
  std::wstring path(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  if (length == 0 || length >= path.size()) {
    return {};
  }
  path.resize(length);
  path += L'\\';
  path += name;
  return path;
}

}  // namespace kp::platform::windows_api
