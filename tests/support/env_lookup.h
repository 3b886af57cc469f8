#pragma once

// An environment for the Windows rules written as a process lists it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/windows_paths.h"

namespace kp::test {

// A lookup over NAME=value entries, matching names regardless of letter
// case as Windows does; the first entry wins. Entries such as
// "=C:=C:\work" carry a drive's directory: their name starts with the "=".
inline platform::windows_rules::EnvLookup LookupIn(std::vector<std::string> entries) {
  return [entries = std::move(entries)](const std::string& name) -> std::optional<std::string> {
    for (const std::string& entry : entries) {
      const std::size_t equals = entry.find('=', 1);
      if (equals != std::string::npos &&
          EqualsIgnoringAsciiCase(std::string_view(entry).substr(0, equals), name)) {
        return entry.substr(equals + 1);
      }
    }
    return std::nullopt;
  };
}

}  // namespace kp::test
