#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Windows path rules as pure functions over an injected environment and
// file probe, so that they are built and tested on every platform.
namespace kp::platform::windows_rules {

// The value of an environment variable, or nothing when it is not defined.
// Windows compares variable names regardless of letter case.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Whether `path` names an existing file that is not a directory.
using FileProbe = std::function<bool(const std::string& path)>;

// Environment-string expansion as ExpandEnvironmentStringsW does it: each
// "%NAME%" of a defined variable becomes its value; for an undefined one
// the first "%" is kept and the scan goes on after it, so its closing "%"
// may open the next reference. An empty text stays empty; a text holding a
// NUL character fails.
Result<std::string> ExpandEnvironment(std::string_view text, const EnvLookup& lookup);

// The "%NAME%" references of `text` that ExpandEnvironment leaves as they
// are, their variable not being defined, each once and in order. A "name"
// holding a path separator is taken for percent signs in folder names
// ("50%\x\60%"), not for a reference.
std::vector<std::string> UndefinedReferences(std::string_view text, const EnvLookup& lookup);

// Whether the path is absolute: a drive letter, ":" and a separator, or a
// UNC path starting with two separators.
bool IsAbsolute(std::string_view path);

// The length of the root that opens a path, without the separator after
// it; 0 when there is none. A root is a drive ("C:"), a UNC share
// ("\\host\share"), or the extended or device form of either
// ("\\?\C:", "\\?\UNC\host\share", "\\.\C:"), or of another name
// ("\\?\Volume{...}", "\\.\PIPE"). Both separators count; a UNC path
// without its share name ("\\host") has no root.
std::size_t RootLength(std::string_view path);

// The form of a full path (as GetFullPathNameW gives it) that the file
// calls of the system take at any length: "\\?\" before a drive path,
// "\\?\UNC\" in place of a UNC path's leading "\\". A path already in
// the extended or device form, and anything else, is returned unchanged.
std::wstring ExtendedLengthPath(std::wstring_view fullPath);

// The entries of a PATH value split at ";", a double-quoted part keeping
// its ";" and losing its quotes. Empty entries stay.
std::vector<std::string> SplitPathList(std::string_view list);

// The default search for a program file: PATH split at every ";", the
// first non-empty entry that, joined with `fileName` by `separator`, passes
// the probe; empty when none. A POSIX build joins with "/".
std::string SearchPathList(std::string_view pathList, std::string_view fileName,
                           const FileProbe& isFile, char separator = '\\');

// The executable lookup. The extensions are PATHEXT's (lower-cased, split
// at ";", "." added where missing; ".com;.exe;.bat;.cmd" when PATHEXT is
// empty). A name that ends in one of them is tried as it is, any other name
// with each extension appended in turn. A name holding ":", "\" or "/" is
// tried directly; a bare name in each absolute PATH entry in order, never
// in the working directory. Empty names are never found.
Result<std::string> LookPath(std::string_view name, const EnvLookup& lookup,
                             const FileProbe& isFile);

}  // namespace kp::platform::windows_rules
