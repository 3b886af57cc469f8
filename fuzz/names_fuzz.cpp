// Names, path lengths and opening comments over any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "marketplace/marketplace_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace kp::marketplace::detail;
  (void)windowsNameProblem(text);
  if (windowsPathLength(text) > text.size()) {
    __builtin_trap();  // never more units than bytes
  }
  if (foldCase(text).size() != text.size()) {
    __builtin_trap();
  }
  const std::string_view comment = openingComment(text);
  if (!comment.empty() && (comment.data() < text.data() ||
                           comment.data() + comment.size() > text.data() + text.size())) {
    __builtin_trap();
  }
  (void)copyrightNotice(text);
  return 0;
}
