#include <windows.h>

#include <string>

#include "platform/windows_api.h"
#include "utils/open_url.h"

namespace kp::utils::detail {

Status startOpener(const std::string& opener, const std::string& address) {
  namespace windows_api = platform::windows_api;
  std::wstring commandLine = windows_api::Widen(rundll32CommandLine(address));
  const std::wstring program = windows_api::Widen(opener);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return Error("exec: rundll32: " + windows_api::ErrorText(::GetLastError()));
  }
  // The handler runs on by itself; nothing waits for it.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Status startBrowser(const std::string& address) {
  namespace windows_api = platform::windows_api;
  // The handler is started from the system directory by its full path: a
  // bare name would be looked up in the working directory first.
  const std::wstring program = windows_api::SystemProgram(L"rundll32.exe");
  if (program.empty()) {
    return Error("exec: rundll32: " + windows_api::ErrorText(::GetLastError()));
  }
  return startOpener(windows_api::Narrow(program), address);
}

}  // namespace kp::utils::detail
