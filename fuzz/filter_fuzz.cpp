// FilterPlugin.ini and its patterns over any bytes: the reader and the
// matcher end, whatever the entries, and a pattern that matches a file
// can match below that file's folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "marketplace/marketplace_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace kp::marketplace::detail;
  static constexpr std::string_view kPaths[] = {
      "README.md", "Extras/Samples/Quarry.umap", "Config/DefaultQuarrystone.ini",
      "Binaries/ThirdParty/Win64/noise.dll", "Source/Quarrystone/Private/Rock.cpp"};
  // The input as a path of its own too, the first line of it.
  const std::string_view own = bytes.substr(0, bytes.find('\n'));
  for (const FilterRule& rule : readFilterPlugin(bytes)) {
    for (const std::string_view path : kPaths) {
      if (filterMatches(rule, path)) {
        const std::string_view folder = path.substr(0, path.rfind('/'));
        if (folder != path && !filterMayMatchBelow(rule, folder)) {
          __builtin_trap();
        }
      }
    }
    (void)filterMatches(rule, own);
    (void)filterMayMatchBelow(rule, own);
  }
  (void)filterMatches(makeFilterRule(own, true), "Extras/a/b.txt");
  return 0;
}
