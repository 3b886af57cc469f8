#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// The whole environment as NAME=value entries, in the system's order.
std::vector<std::string> Environment();

// Removes a variable from our environment, so that no child started later
// inherits it. Call it before other threads start.
void UnsetEnv(const std::string& name);

// Whether two environment variable names name the same variable: exactly
// equal on POSIX systems, equal regardless of ASCII letter case on Windows.
bool SameEnvName(std::string_view a, std::string_view b);

// The full path of the running executable; the error text is the system's.
Result<std::string> ExecutablePath();

// The user's home directory: HOME on POSIX systems; HOMEDRIVE and HOMEPATH,
// or USERPROFILE, on Windows. Empty when none is set.
std::string HomeDirectory();

// The system's description of an error number ("No such file or directory").
std::string ErrorText(int errorNumber);

// Writes all of `data` to standard output or standard error, retrying short
// and interrupted writes. A console that is gone is passed over: there is
// nothing sensible to do about it.
void WriteStdout(std::string_view data);
void WriteStderr(std::string_view data);

// Reads standard input up to and including the next line feed, or until it
// ends or fails; what was read is of no interest.
void SkipStdinLine();

// Whether standard input is a terminal someone can type into (a console
// window on Windows), as opposed to a file, a pipe or nothing.
bool StdinIsTerminal();

// The calendar time of `time` in the local time zone, and in UTC.
std::tm LocalTime(std::time_t time);
std::tm UtcTime(std::time_t time);

// Sets up signal handling for the whole run where the system has signals: a
// console or peer that goes away shows as a failed write instead of ending
// the process, children can be waited for even when this process was
// started with SIGCHLD ignored, and a child that touches the terminal from
// its own process group fails instead of stopping.
void PrepareSignalHandling();

}  // namespace kp::platform
