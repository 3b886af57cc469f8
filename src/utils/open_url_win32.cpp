#include <windows.h>

#include <string>

#include "base/format.h"
#include "utils/open_url.h"

namespace kp::utils::detail {

Status startBrowser(const std::string& address) {
  std::string commandLine = rundll32CommandLine(address);
  std::wstring wide(static_cast<std::size_t>(
                        ::MultiByteToWideChar(CP_UTF8, 0, commandLine.c_str(), -1, nullptr, 0)),
                    L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, commandLine.c_str(), -1, wide.data(),
                        static_cast<int>(wide.size()));
  // The handler is started from the system directory by its full path: a
  // bare name would be looked up in the working directory first.
  std::wstring program(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(program.data(), static_cast<UINT>(program.size()));
  if (length == 0 || length >= program.size()) {
    return Error(Format("exec: rundll32: Windows error %d", static_cast<int>(::GetLastError())));
  }
  program.resize(length);
  program += L"\\rundll32.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return Error(Format("exec: rundll32: Windows error %d", static_cast<int>(::GetLastError())));
  }
  // The handler runs on by itself; nothing waits for it.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return std::nullopt;
}

}  // namespace kp::utils::detail
