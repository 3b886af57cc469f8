#pragma once

// The one place where a path's text changes form. Paths are UTF-8 text
// everywhere in the program; std::filesystem holds them in the system's own
// form, which on Windows is UTF-16. A std::filesystem::path is made from a
// text, or read back into one, only through these calls: a path built from
// a narrow std::string (or read with .string()) is taken byte by byte in the
// system's code page on Windows, and any letter outside ASCII is garbled.

#include <filesystem>
#include <string>
#include <string_view>

namespace kp::platform {

// The path that the UTF-8 text `utf8` names.
std::filesystem::path ToFsPath(std::string_view utf8);

// The UTF-8 text of `path`, with the system's separators as they stand.
std::string FromFsPath(const std::filesystem::path& path);

// The UTF-8 text of `path` with "/" between its names (the generic form).
std::string FromFsPathGeneric(const std::filesystem::path& path);

}  // namespace kp::platform
