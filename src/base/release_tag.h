#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kp {

// The numbers of a release tag: "v", then at least two dot-separated runs
// of digits ("v1.10.0"), each returned without its leading zeros; nothing
// for any other text ("v2.0.0-rc1", "1.2.3", "vendor/zlib-v1.2.13").
std::optional<std::vector<std::string_view>> ReleaseTagNumbers(std::string_view name);

}  // namespace kp
