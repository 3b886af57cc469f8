#include "base/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf8_cases.h"

namespace kp {
namespace {

// Every byte of an ill-formed sequence is shown on its own (an ASCII one
// after it stays); a well-formed character that is no control stays as it
// is.
TEST(EscapeControlCharsTest, DrawsTheLineOfUtf8WhereTheDecoderDoes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const test::Utf8Case& c : test::kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::string want = c.bytes;
    if (!c.valid) {
      want.clear();
      for (const char byte : c.bytes) {
        const auto value = static_cast<unsigned char>(byte);
        want += value < 0x80 ? std::string(1, byte)
                             : std::string("\\x") + kHex[value >> 4] + kHex[value & 0xF];
      }
    } else if (c.codePoint == 0x7F) {
      want = "\\x7f";
    } else if (c.codePoint >= 0x80 && c.codePoint <= 0x9F) {
      want = "\\u0080";
    }
    EXPECT_EQ(EscapeControlChars(c.bytes), want);
  }
}

TEST(EscapeControlCharsTest, MakesControlsAndBrokenBytesVisibleAndKeepsLetters) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"Content/x\nINFO 2027/01/02 12:00:00 Have a good day :)",
       "Content/x\\nINFO 2027/01/02 12:00:00 Have a good day :)"},
      {"cr\r", "cr\\r"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"bell\x07 backspace\x08 vt\x0b ff\x0c", "bell\\x07 backspace\\x08 vt\\x0b ff\\x0c"},
      {"del\x7f", "del\\x7f"},
      // C1 controls (NEL, CSI) and the Unicode line and paragraph separators.
      {"c1 \xc2\x85 next-line", "c1 \\u0085 next-line"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\u009b2J"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u2028 ps \\u2029"},
      // Letters and symbols of any script stay, right next to the controls.
      {"nbsp \xc2\xa0 kept", "nbsp \xc2\xa0 kept"},
      {"/home/J\xc3\xbcrgen/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xae\x1b",
       "/home/J\xc3\xbcrgen/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xae\\x1b"},
      {"C:\\Users\\me\\repo", "C:\\Users\\me\\repo"},
      // Bytes that start no valid UTF-8 sequence, one escape each.
      {"bad \xff byte", "bad \\xff byte"},
      {"truncated \xe2\x82", "truncated \\xe2\\x82"},
      {"overlong \xc0\x8d", "overlong \\xc0\\x8d"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"lone continuation \x85", "lone continuation \\x85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EscapeControlChars(c.in), c.want);
  }
}

}  // namespace
}  // namespace kp
