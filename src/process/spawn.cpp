#include "process/spawn.h"

#include "platform/system.h"

namespace kp::process {

std::vector<std::string> OverlayEnvironment(std::vector<std::string> base,
                                            const std::vector<std::string>& overrides) {
  for (const std::string& entry : overrides) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (std::string& existing : base) {
      if (existing.size() > name.size() && existing[name.size()] == '=' &&
          platform::SameEnvName(std::string_view(existing).substr(0, name.size()), name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      base.push_back(entry);
    }
  }
  return base;
}

}  // namespace kp::process
