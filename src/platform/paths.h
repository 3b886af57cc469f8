#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::platform {

// Expands the environment references of a configured path the way users of
// this platform write them. Linux: a leading "~" (alone or before "/")
// becomes $HOME, "$NAME" and "${NAME}" become the value of a defined
// variable; Windows: "%NAME%" of a defined variable is replaced. A reference
// to an undefined variable stays as written, an empty text stays empty. A
// text holding a NUL character cannot be handed to the system and fails.
Result<std::string> ExpandPath(const std::string& path);

// Replaces every "$NAME" and "${NAME}" (a letter or "_", then letters,
// digits or "_") by the value `lookup` gives for NAME. A reference to a
// variable that `lookup` does not know stays as written with
// `keepUndefined`, and becomes empty without it; a "$" that starts no
// reference stays. Portable: the configuration reader uses it everywhere.
std::string ExpandDollarReferences(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    bool keepUndefined);

// The references that `text`, a path after ExpandPath, still holds to
// variables that are not defined, in this platform's form: "%NAME%" on
// Windows, "$NAME" and "${NAME}" elsewhere. Each is written as it stands
// in the text, in order, once.
std::vector<std::string> UndefinedVariables(std::string_view text);

// The "$NAME" and "${NAME}" references of `text` (as ExpandDollarReferences
// reads them) to variables that `lookup` does not know, each once, in order.
// Portable, like the expansion.
std::vector<std::string> UndefinedDollarReferences(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup);

// `directory` and `name` joined with `separator`: an empty directory gives
// the name alone, and a directory that already ends in `separator` or "/"
// takes no other. Nothing is cleaned. Every path built from a directory and
// a name is joined by this one function, whichever system's rules it follows.
std::string JoinPath(std::string_view directory, std::string_view name, char separator);

// Looks for `fileName` in every entry of PATH split at ";": the first entry
// that, joined with the name, gives an existing file (anything but a
// directory) yields that joined path, not made absolute. No extension is
// added and no permission tested; empty when no entry matches. Gives the
// Windows defaults of the program paths, on every platform, joined with the
// platform's separator: windows_rules::SearchPathList on the real PATH.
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
Result<std::string> FindProgram(const std::string& name);

}  // namespace kp::platform
