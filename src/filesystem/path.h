#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kp::filesystem {

// The running platform's path separator.
char PathSeparator();

// Lexical cleaning with the running platform's rules (CleanPosixPath or
// CleanWindowsPath); the file system is never asked.
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with the running platform's separator and
// cleans the result; no element, or only empty ones, give "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// POSIX rules: repeated separators collapse, "." elements go, ".." removes
// the element before it (and is dropped at the root), and no separator
// closes the result unless it is the root itself. An empty path gives ".".
std::string CleanPosixPath(std::string_view path);

// Windows rules, the same with the backslash: forward slashes become
// backslashes, a volume ("C:" or "\\host\share") is kept at the front and
// the rest is cleaned. A drive root keeps its backslash ("C:\"); a bare
// drive names its current directory ("C:.").
std::string CleanWindowsPath(std::string_view path);

std::string JoinPosixPath(std::initializer_list<std::string_view> elements);

// A first element that ends with a drive's colon is joined without a
// separator ("C:" and "f" give "C:f"), keeping the path drive-relative.
std::string JoinWindowsPath(std::initializer_list<std::string_view> elements);

// Checks for names taken from the configuration. Both separators count on
// every system: one configuration file serves Linux and Windows alike, and
// a backslash in a name on Linux becomes a folder in a zip tool.

// One plain name, as a file name inside a given directory must be: not
// empty, not "." or "..", no slash or backslash, no NUL, no drive ("C:name").
bool IsPlainName(std::string_view name);

// A relative path that stays below the directory it is joined to: not
// empty, not rooted (a leading slash or backslash, or a drive "C:"), no ".."
// element, no NUL.
bool IsRelativeInside(std::string_view path);

}  // namespace kp::filesystem
