#include <windows.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

#include "base/format.h"
#include "platform/system.h"
#include "platform/windows_api.h"

namespace kp::platform {

bool IsWindows() { return true; }

bool SameEnvName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

bool SamePathName(std::string_view a, std::string_view b) {
  const std::wstring wideA = windows_api::Widen(a);
  const std::wstring wideB = windows_api::Widen(b);
  return ::CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

Result<std::string> CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      return Error("getcwd: " + windows_api::ErrorText(::GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows_api::Narrow(buffer);
    }
    buffer.resize(length);  // the size it needs, its NUL included
  }
}

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wideName = windows_api::Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return windows_api::Narrow(value);
    }
    value.resize(length);  // the size asked for, its NUL included
  }
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) {
    return entries;
  }
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(windows_api::Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

void UnsetEnv(const std::string& name) {
  // Both copies: the system's, which children receive, and the C runtime's.
  const std::wstring wideName = windows_api::Widen(name);
  ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
  ::_wputenv_s(wideName.c_str(), L"");
}

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return Error("GetModuleFileName: " + windows_api::ErrorText(::GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows_api::Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the name was cut short
  }
}

std::string HomeDirectory() {
  const std::string drive = GetEnv("HOMEDRIVE").value_or("");
  const std::string path = GetEnv("HOMEPATH").value_or("");
  if (!drive.empty() && !path.empty()) {
    return drive + path;
  }
  return GetEnv("USERPROFILE").value_or("");
}

std::string ErrorText(int errorNumber) {
  std::array<char, 256> buffer{};
  if (::strerror_s(buffer.data(), buffer.size(), errorNumber) != 0) {
    return "error " + std::to_string(errorNumber);
  }
  return buffer.data();
}

namespace {

// Our text is UTF-8. A console shows it right only as UTF-16, whatever its
// code page; a file or pipe gets the bytes unchanged.
void writeAll(HANDLE handle, std::string_view data) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = windows_api::Widen(data);
    std::wstring_view text = wide;
    while (!text.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16 * 1024));
      if (!::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) {
        return;
      }
      text.remove_prefix(written);
    }
    return;
  }
  while (!data.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(handle, data.data(), chunk, &written, nullptr)) {
      return;
    }
    data.remove_prefix(written);
  }
}

}  // namespace

void WriteStdout(std::string_view data) { writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), data); }

void WriteStderr(std::string_view data) { writeAll(::GetStdHandle(STD_ERROR_HANDLE), data); }

void WriteToConsole(std::string_view data) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode)) {
    writeAll(output, data);
    return;
  }
  // The console window of the process, whatever its standard output is.
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    writeAll(output, data);
    return;
  }
  writeAll(console, data);
  ::CloseHandle(console);
}

void SkipStdinLine() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::array<char, 4096> buffer{};
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) ||
        n == 0) {
      return;
    }
    if (std::string_view(buffer.data(), n).find('\n') != std::string_view::npos) {
      return;
    }
  }
}

// A console input handle has a console mode; a file, a pipe or the null
// device has none.
bool StdinIsTerminal() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
}

std::tm LocalTime(std::time_t time) {
  std::tm parts{};
  ::localtime_s(&parts, &time);
  return parts;
}

std::tm UtcTime(std::time_t time) {
  std::tm parts{};
  ::gmtime_s(&parts, &time);
  return parts;
}

std::int32_t LocalUtcOffset(std::int64_t unixSeconds) {
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  std::tm utc{};
  if (::localtime_s(&local, &time) != 0 || ::gmtime_s(&utc, &time) != 0) {
    return 0;
  }
  // Both broken-down times read as UTC: their distance is the offset.
  return static_cast<std::int32_t>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
}

unsigned UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// The process heap has no per-thread pools and hands large blocks back to
// the system when they are freed.
void LimitAllocatorPools() {}

// A closed console or peer already shows as a failed write, and a child's
// end can always be waited for: nothing to set up.
void PrepareSignalHandling() {}

}  // namespace kp::platform
