#pragma once

#include <string>

#include "base/error.h"

namespace kp::platform {

// Expands the environment references of a configured path the way users of
// this platform write them. Linux: a leading "~" (alone or before "/")
// becomes $HOME, "$NAME" and "${NAME}" become the value of a defined
// variable; Windows: "%NAME%" of a defined variable is replaced. A reference
// to an undefined variable stays as written, an empty text stays empty. A
// text holding a NUL character cannot be handed to the system and fails.
Result<std::string> ExpandPath(const std::string& path);

// Looks for `fileName` in every entry of PATH split at ";": the first entry
// that, joined with the name, gives an existing file (anything but a
// directory) yields that joined path, not made absolute. No extension is
// added and no permission tested; empty when no entry matches. Gives the
// Windows defaults of the program paths, on every platform.
std::string SearchWindowsPath(const std::string& fileName);

// Looks for an executable regular file named `name` in the absolute entries
// of PATH split at ":"; the first one gives the joined path, empty when none.
// Relative entries ("", ".", "bin") depend on the working directory and are
// skipped. Gives the Linux defaults of the program paths; a Windows build
// has no Linux programs to look for and returns empty.
std::string SearchPosixPath(const std::string& name);

// The platform's executable lookup. A name with a directory part (a drive
// too, on Windows) names the file directly; a bare name is searched along
// PATH, trying the PATHEXT extensions on Windows. A program reachable only
// through the working directory counts as not found, and an empty name is
// never found. The value is the path found; the error says why not.
Result<std::string> FindExecutable(const std::string& name);

}  // namespace kp::platform
