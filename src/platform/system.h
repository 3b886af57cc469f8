#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::platform {

// Whether this program is built for Windows rather than a POSIX system: the
// one answer to which system it runs on, fixed when it is built. Code that
// differs only in a name or a rule asks this; code that calls the system
// differs by file (*_posix.cpp, *_win32.cpp).
bool IsWindows();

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

// Whether two paths, or two names, name the same item as the file system
// compares them: byte for byte on POSIX systems; on Windows regardless of
// letter case, with the system's own upper-casing of each UTF-16 unit, as
// NTFS compares names ("Prüfung" and "PRÜFUNG" are one name).
bool SamePathName(std::string_view a, std::string_view b);

// The process's working directory; the error text is the system's.
Result<std::string> CurrentDirectory();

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

// Writes `data` where the person at the console sees it: to standard output
// when that is a terminal (a console window on Windows), else to the
// process's own terminal (/dev/tty) or console window (CONOUT$) while
// standard output goes to a file or a pipe; to standard output all the same
// when there is neither.
void WriteToConsole(std::string_view data);

// Reads standard input up to and including the next line feed, or until it
// ends or fails; what was read is of no interest.
void SkipStdinLine();

// Whether standard input is a terminal someone can type into (a console
// window on Windows), as opposed to a file, a pipe or nothing.
bool StdinIsTerminal();

// The calendar time of `time` in the local time zone, and in UTC.
std::tm LocalTime(std::time_t time);
std::tm UtcTime(std::time_t time);

// The local zone's offset from UTC at an instant, in seconds; 0 when the
// system cannot tell.
std::int32_t LocalUtcOffset(std::int64_t unixSeconds);

// The number of processors this process may run on (its affinity), at least 1.
unsigned UsableProcessorCount();

// Keeps the C library's allocator from holding much more memory than is in
// use when many threads allocate and free large buffers: few pools shared
// by the threads instead of one per thread, and large blocks taken from the
// system and handed back as soon as they are freed. Applies to the whole
// process from then on; nothing where the allocator keeps no such pools.
void LimitAllocatorPools();

// Sets up signal handling for the whole run where the system has signals: a
// console or peer that goes away shows as a failed write instead of ending
// the process, children can be waited for even when this process was
// started with SIGCHLD ignored, and a child that touches the terminal from
// its own process group fails instead of stopping.
void PrepareSignalHandling();

}  // namespace kp::platform
