#include <cstdint>
#include <string>

#include "base/format.h"
#include "config/decoders.h"

namespace kp::config {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kUtf32LeMark = std::string_view("\xFF\xFE\x00\x00", 4);
constexpr std::string_view kUtf32BeMark = std::string_view("\x00\x00\xFE\xFF", 4);

constexpr const char* kSaveAsUtf8 = "save it as UTF-8";

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The UTF-16 text after its byte order mark, as UTF-8.
Result<std::string> fromUtf16(std::string_view units, bool bigEndian) {
  const char* name = bigEndian ? "UTF-16 (big-endian)" : "UTF-16 (little-endian)";
  if (units.size() % 2 != 0) {
    return Error(
        Format("the file is %s by its byte order mark, but ends in half a character", name));
  }
  const auto unitAt = [&](std::size_t i) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(units[i]);
    const auto second = static_cast<unsigned char>(units[i + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); i += 2) {
    std::uint32_t code = unitAt(i);
    if (code >= 0xD800 && code <= 0xDFFF) {
      const bool paired = code <= 0xDBFF && i + 3 < units.size() && unitAt(i + 2) >= 0xDC00 &&
                          unitAt(i + 2) <= 0xDFFF;
      if (!paired) {
        // The offset counts the byte order mark, as a hex viewer does.
        return Error(
            Format("the file is %s by its byte order mark, but holds half of a "
                   "surrogate pair at byte %d",
                   name, static_cast<std::int64_t>(i + 2)));
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
      i += 2;
    }
    appendUtf8(out, code);
  }
  return out;
}

// The line (from 1) that the byte at `offset` stands on.
std::int64_t lineOf(std::string_view text, std::size_t offset) {
  std::int64_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    line += text[i] == '\n' ? 1 : 0;
  }
  return line;
}

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none:
// no stray or missing continuation byte, no overlong form, no surrogate,
// nothing above U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  if (byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// Without a byte order mark, UTF-16 shows as a NUL beside nearly every
// ASCII letter: at odd offsets when little-endian, at even ones when big.
const char* utf16WithoutMark(std::string_view bytes) {
  std::size_t even = 0;
  std::size_t odd = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      ++(i % 2 == 0 ? even : odd);
    }
  }
  const std::size_t pairs = bytes.size() / 2;
  if (pairs == 0) {
    return nullptr;
  }
  if (odd * 2 > pairs && even * 8 < pairs) {
    return "little-endian";
  }
  if (even * 2 > pairs && odd * 8 < pairs) {
    return "big-endian";
  }
  return nullptr;
}

}  // namespace

Result<std::string> ConfigText(std::string_view bytes) {
  if (bytes.starts_with(kUtf32LeMark) || bytes.starts_with(kUtf32BeMark)) {
    return Error(Format("the file is UTF-32 (%s) by its byte order mark, which is not read: %s",
                        bytes.starts_with(kUtf32LeMark) ? "little-endian" : "big-endian",
                        kSaveAsUtf8));
  }
  std::string text;
  if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
    Result<std::string> converted =
        fromUtf16(bytes.substr(2), /*bigEndian=*/bytes.starts_with(kUtf16BeMark));
    if (!converted) {
      return converted;
    }
    text = std::move(converted).value();
  } else {
    if (const char* order = utf16WithoutMark(bytes)) {
      return Error(Format(
          "the file looks like UTF-16 (%s) without a byte order mark, which cannot be told from "
          "other text: %s, or as UTF-16 with a byte order mark",
          order, kSaveAsUtf8));
    }
    text = std::string(bytes.starts_with(kUtf8Mark) ? bytes.substr(kUtf8Mark.size()) : bytes);
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    return Error(Format("the file holds a NUL character on line %d, which no text does: %s",
                        lineOf(text, nul), kSaveAsUtf8));
  }
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceAt(text, i);
    if (length == 0) {
      return Error(
          Format("the file is not valid UTF-8 on line %d (it may be in another encoding, such as "
                 "Windows-1252): %s",
                 lineOf(text, i), kSaveAsUtf8));
    }
    i += length;
  }
  return text;
}

}  // namespace kp::config
