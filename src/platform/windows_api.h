#pragma once

// Helpers for the Windows sources only: the Windows API speaks UTF-16,
// everything else here UTF-8.

#include <string>
#include <string_view>

namespace kp::platform::windows_api {

// UTF-8 to UTF-16 and back; embedded NULs are kept.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The UTF-16 form in which a path reaches the system's file calls: made
// full (against the working directory, the way the system cleans a path)
// and then extended-length ("\\?\C:\...", "\\?\UNC\host\share\..."), so
// that no call stops at 260 characters. A path already in the extended or
// device form is passed as written. Messages never show this form: they
// name the path as the user wrote it.
std::wstring SystemPath(std::string_view path);

// The system's description of a Windows error code ("Access is denied."),
// or "Windows error N" when it has none.
std::string ErrorText(unsigned long code);

// The full path of a program in the system directory (System32's cmd.exe,
// say), so that a program of the same name in the working directory is
// never started instead; empty when the system directory is unknown.
std::wstring SystemProgram(std::wstring_view name);

}  // namespace kp::platform::windows_api
