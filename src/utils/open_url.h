#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kp::utils {

// Opens `address` in the user's default browser and returns without waiting
// for the browser. On Windows the URL protocol handler does it; elsewhere
// xdg-open from PATH. Where no xdg-open exists (a build server reached over
// SSH), the address is logged for the user to open by hand, and that counts
// as success: whoever called can still wait for what the browser sends back.
[[nodiscard]] Status OpenUrl(const std::string& address);

namespace detail {

// Starts the platform's browser opener for `address`; the error is the
// system's cause, ready to be logged.
[[nodiscard]] Status startBrowser(const std::string& address);

// Starts `opener`, the full path of the platform's browser opener (xdg-open,
// or the rundll32.exe that runs the Windows URL protocol handler), for
// `address`, without waiting for it: what it does then, and how it ends, is
// the browser's business. The error is the system's cause, as above.
[[nodiscard]] Status startOpener(const std::string& opener, const std::string& address);

// The command line that hands `address` to the Windows URL protocol handler.
std::string rundll32CommandLine(const std::string& address);

}  // namespace detail

}  // namespace kp::utils
