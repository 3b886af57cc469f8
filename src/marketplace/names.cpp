// Names and paths as Windows takes them.

#include <array>

#include "base/format.h"
#include "base/utf8.h"
#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {

namespace {

bool isDeviceName(std::string_view folded) {
  static constexpr std::array<std::string_view, 4> kNames = {"con", "prn", "aux", "nul"};
  for (std::string_view device : kNames) {
    if (folded == device) {
      return true;
    }
  }
  return folded.size() == 4 && (folded.starts_with("com") || folded.starts_with("lpt")) &&
         folded[3] >= '1' && folded[3] <= '9';
}

}  // namespace

std::string windowsNameProblem(std::string_view name) {
  if (name.empty()) {
    return "is empty";
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return "holds a control character";
    }
    if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
      return Format("holds '%s'", std::string(1, c));
    }
  }
  if (name.back() == '.') {
    return "ends with a dot";
  }
  if (name.back() == ' ') {
    return "ends with a blank";
  }
  // A device name stays one with any extension, and with blanks before it.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  if (isDeviceName(ToLowerAscii(base))) {
    return Format("is the device name '%s'", std::string(base));
  }
  return "";
}

std::size_t windowsPathLength(std::string_view path) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t length = Utf8SequenceAt(path, i);
    if (length == 0) {
      ++units;
      ++i;
      continue;
    }
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::string foldCase(std::string_view name) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // U+00C0 to U+00DE, but for the multiplication sign, have lower-case
      // forms 0x20 above them.
      const auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) {
        out[i + 1] = static_cast<char>(next + 0x20);
      }
      ++i;
    }
  }
  return out;
}

}  // namespace kp::marketplace::detail
