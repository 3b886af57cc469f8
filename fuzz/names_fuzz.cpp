// Names, path lengths and the comments that open a source file over any
// bytes.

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
  const LeadingComments comments = leadingComments(text);
  if (comments.text.size() > text.size() + text.size() / 2 + 1) {
    __builtin_trap();  // each comment once, and one line end after it
  }
  (void)copyrightNotice(comments.text);
  (void)copyrightNotice(text);
  (void)licenceMention(text);
  return 0;
}
