// The plug-in descriptor reader and its rules: whatever the bytes, the
// answer is findings, never a crash, a hang or a leak.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marketplace/marketplace_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace kp::marketplace::detail;
  DescriptorContext context;
  context.file = "Fuzz.uplugin";
  context.engine = EngineVersion{5, 3};
  context.releaseVersion = "1.1.0";
  context.hasModuleRules = [](const std::string& module) { return module.size() % 2 == 0; };
  context.engineHasPlugin = [](const std::string& plugin) { return plugin.size() % 3 == 0; };
  for (const kp::marketplace::Finding& finding : checkDescriptor(text, context)) {
    if (finding.rule < 1 || finding.rule > 6 || finding.change.empty()) {
      __builtin_trap();
    }
  }
  std::vector<std::string> unchecked;
  context.engineHasPlugin = nullptr;
  (void)checkDescriptor(text, context, &unchecked);
  (void)isStoreUrl(text);
  (void)readBuildVersion(text);
  (void)parseEngineVersion(text);
  return 0;
}
