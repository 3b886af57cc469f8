// Names and paths as Windows takes them.

#include <array>

#include "base/format.h"
#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {

namespace {

// How many bytes the UTF-8 sequence at `at` takes, 0 when it is not a
// valid one.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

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
    const std::size_t length = sequenceLength(path, i);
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

std::string escapeInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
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
