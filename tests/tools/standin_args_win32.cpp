#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include "platform/windows_api.h"
#include "tools/standin_args.h"

namespace kp::test {

// The command line as Windows split it, in UTF-16, not main's copy in the
// code page.
std::vector<std::string> StandinArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    args.push_back(platform::win32::Narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace kp::test
