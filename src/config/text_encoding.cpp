#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "config/decoders.h"

namespace kp::config {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kUtf32LeMark = std::string_view("\xFF\xFE\x00\x00", 4);
constexpr std::string_view kUtf32BeMark = std::string_view("\x00\x00\xFE\xFF", 4);

constexpr const char* kSaveAsUtf8 = "save it as UTF-8";

// The UTF-16 text after its byte order mark, as UTF-8.
Result<std::string> fromUtf16(std::string_view units, bool bigEndian) {
  const char* name = bigEndian ? "UTF-16 (big-endian)" : "UTF-16 (little-endian)";
  Utf16AsUtf8 converted = Utf16ToUtf8(units, bigEndian);
  if (converted.oddLength) {
    return Error(
        Format("the file is %s by its byte order mark, but ends in half a character", name));
  }
  if (converted.loneSurrogateAt) {
    // The offset counts the byte order mark, as a hex viewer does.
    return Error(
        Format("the file is %s by its byte order mark, but holds half of a "
               "surrogate pair at byte %d",
               name, static_cast<std::int64_t>(*converted.loneSurrogateAt + 2)));
  }
  return std::move(converted.text);
}

// The line (from 1) that the byte at `offset` stands on.
std::int64_t lineOf(std::string_view text, std::size_t offset) {
  std::int64_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    line += text[i] == '\n' ? 1 : 0;
  }
  return line;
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
    const std::size_t length = Utf8SequenceAt(text, i);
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
