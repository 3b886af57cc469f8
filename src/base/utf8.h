#pragma once

// The one UTF-8 decoder and encoder of the program. Strict: a well-formed
// sequence has no overlong form, no surrogate (U+D800 to U+DFFF) and nothing
// above U+10FFFF, so that every text it accepts has exactly one spelling.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `text[at]`, 0 when none does (a stray continuation byte, a lead byte that
// no sequence takes, a sequence cut short or ill-formed). `codePoint`, when
// given, receives the character.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t* codePoint = nullptr);

// Whether the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, char32_t codePoint);

// A UTF-16 text as UTF-8. `bytes` are its code units, two bytes each in the
// order given; a surrogate without its pair becomes U+FFFD and an odd last
// byte is dropped, and both are reported.
struct Utf16AsUtf8 {
  std::string text;
  std::optional<std::size_t> loneSurrogateAt;  // byte offset of the first one
  bool oddLength = false;
};
Utf16AsUtf8 Utf16ToUtf8(std::string_view bytes, bool bigEndian);

}  // namespace kp
