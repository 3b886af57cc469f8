#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kp::platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// The whole environment as NAME=value entries, in the system's order.
std::vector<std::string> Environment();

// The full path of the running executable; the error text is the system's.
Result<std::string> ExecutablePath();

// The user's home directory: HOME on POSIX systems; HOMEDRIVE and HOMEPATH,
// or USERPROFILE, on Windows. Empty when none is set.
std::string HomeDirectory();

// The system's description of an error number ("No such file or directory").
std::string ErrorText(int errorNumber);

}  // namespace kp::platform
