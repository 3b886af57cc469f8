#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kp::filesystem {

// The running platform's path separator.
char PathSeparator();

// Whose rules a lexical operation follows; the running platform's unless a
// caller (a test, mostly) names the other.
enum class PathStyle { kPosix, kWindows };
PathStyle NativePathStyle();

// Whether the path names the same item from any working directory: "/x";
// "C:\x", "\\host\share\x" and their extended forms ("\\?\C:\x"), but
// not "\x" (the working directory's drive) or "C:x" (relative on C:).
bool IsAbsolutePath(std::string_view path, PathStyle style = NativePathStyle());

// The cleaned path without its last name: "." for a bare name, the root for
// a root and what lies at its top ("/", "C:\", "\\host\share\").
std::string ParentPath(std::string_view path, PathStyle style = NativePathStyle());

// The last name of the cleaned path; empty for a root and for ".".
std::string BaseName(std::string_view path, PathStyle style = NativePathStyle());

// `path` relative to `base`, both absolute and clean, by whole names:
// "../x" for "/a/x" from "/a/b", "" when they are the same; "" as well when
// they lie on different roots, where no relative path leads.
std::string RelativePath(std::string_view path, std::string_view base,
                         PathStyle style = NativePathStyle());

// `path` made absolute against `workingDirectory` (itself absolute) and
// cleaned, as the system resolves it; the file system is never asked. On
// Windows "\x" takes the working directory's volume, and "D:x" the working
// directory when it is on D:, else D:'s root.
std::string AbsolutePath(std::string_view path, std::string_view workingDirectory,
                         PathStyle style = NativePathStyle());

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
// backslashes, a volume (a drive "C:", a share "\\host\share", or their
// extended and device forms "\\?\C:", "\\?\UNC\host\share", "\\.\C:") is
// kept at the front as written and the rest is cleaned. A drive root keeps
// its backslash ("C:\"); a bare drive names its current directory ("C:.").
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
