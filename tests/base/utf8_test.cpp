#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf8_cases.h"

namespace kp {
namespace {

TEST(Utf8Test, DecodesWellFormedSequencesAndRefusesTheRest) {
  for (const test::Utf8Case& c : test::kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(c.bytes, 0, &codePoint);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    if (c.valid) {
      EXPECT_EQ(length, c.bytes.size());
      EXPECT_EQ(codePoint, c.codePoint);
      std::string encoded;
      AppendUtf8(encoded, c.codePoint);
      EXPECT_EQ(encoded, c.bytes);
    } else {
      EXPECT_EQ(length, 0u);
    }
    // Inside a text, a sequence is read where it starts and no further.
    const std::string text = "a" + c.bytes + "z";
    EXPECT_EQ(Utf8SequenceAt(text, 1), c.valid ? c.bytes.size() : 0u);
    EXPECT_EQ(IsValidUtf8(text), c.valid);
  }
}

TEST(Utf8Test, Utf16BecomesUtf8AndItsFaultsAreReported) {
  const auto units = [](std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (const char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    Utf16AsUtf8 whole = Utf16ToUtf8(units(u"Pr\u00FCfung \u0394 \U0001F4E6", bigEndian), bigEndian);
    EXPECT_EQ(whole.text,
              "Pr\xC3\xBC"
              "fung \xCE\x94 \xF0\x9F\x93\xA6");
    EXPECT_FALSE(whole.loneSurrogateAt);
    EXPECT_FALSE(whole.oddLength);

    const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b',
                                 static_cast<char16_t>(0xDC00)};
    Utf16AsUtf8 broken = Utf16ToUtf8(units(lone, bigEndian) + "x", bigEndian);
    EXPECT_EQ(broken.text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(broken.loneSurrogateAt, 2u);
    EXPECT_TRUE(broken.oddLength);
  }
}

}  // namespace
}  // namespace kp
