#include "base/escape.h"

#include "base/utf8.h"

namespace kp {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

void appendCodePoint(std::string& out, char32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(codePoint >> shift) & 0xF]);
  }
}

// Most texts hold nothing to escape: printable ASCII and tabs only.
bool plainAscii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte >= 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string EscapeControlChars(std::string_view text) {
  if (plainAscii(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text, i, &codePoint);
    if (length == 0) {
      appendByte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (codePoint == U'\n') {
      out += "\\n";
    } else if (codePoint == U'\r') {
      out += "\\r";
    } else if ((codePoint < 0x20 && codePoint != U'\t') || codePoint == 0x7F) {
      appendByte(out, static_cast<unsigned char>(codePoint));
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 ||
               codePoint == 0x2029) {
      appendCodePoint(out, codePoint);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace kp
