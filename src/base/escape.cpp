#include "base/escape.h"

namespace kp {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the UTF-8 sequence starting at text[i], or 0 when the byte does
// not start a valid one (overlong forms, surrogates and code points past
// U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  codePoint = value;
  return length;
}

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
    const std::size_t length = sequenceLength(text, i, codePoint);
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
