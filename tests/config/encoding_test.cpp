// The encodings a configuration file may come in: UTF-8, with or without
// its byte order mark, and UTF-16 with one, as Windows PowerShell writes
// it. Anything else is refused with a message that names the problem.
// Runs under Wine too.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "config/decoders.h"
#include "config_fixture.h"
#include "support/utf8_cases.h"

namespace kp::config {
namespace {

using kp::test::LogCapture;

class EncodingTest : public testing::ConfigTest {};

// The code points of well-formed UTF-8 text.
std::vector<std::uint32_t> CodePoints(std::string_view utf8) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8SequenceAt(utf8, i, &code);
    points.push_back(code);
    i += length == 0 ? 1 : length;
  }
  return points;
}

void AppendUnit(std::string& out, std::uint32_t unit, bool bigEndian) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out.push_back(bigEndian ? high : low);
  out.push_back(bigEndian ? low : high);
}

// `utf8` in UTF-16, after its byte order mark when `mark`.
std::string Utf16(std::string_view utf8, bool bigEndian, bool mark = true) {
  std::string out;
  if (mark) {
    AppendUnit(out, 0xFEFF, bigEndian);
  }
  for (const std::uint32_t code : CodePoints(utf8)) {
    if (code < 0x10000) {
      AppendUnit(out, code, bigEndian);
    } else {
      AppendUnit(out, 0xD800 + ((code - 0x10000) >> 10), bigEndian);
      AppendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF), bigEndian);
    }
  }
  return out;
}

// Letters of two scripts and one beyond the 16-bit range (a surrogate pair
// in UTF-16).
constexpr const char* kTemplate =
    "Pr\xC3\xBC"
    "fung \xCE\x94 \xF0\x9D\x84\x9E-{BRANCH}.zip";

TEST_F(EncodingTest, UnicodeFilesOfEveryFormatAreRead) {
  const std::string name = kTemplate;
  const struct {
    const char* extension;
    std::string content;
  } files[] = {
      {"json",
       R"({"Archive": {"NameTemplate": ")" + name + R"("}, "Deploy": {"Branches": ["main"]}})"},
      {"toml",
       "[Archive]\r\nNameTemplate = \"" + name + "\"\r\n[Deploy]\r\nBranches = [\"main\"]\r\n"},
      {"yaml", "Archive:\r\n  NameTemplate: \"" + name + "\"\r\nDeploy:\r\n  Branches: [main]\r\n"},
      {"env", "Archive.NameTemplate=" + name + "\r\nDeploy.Branches=main\r\n"},
  };
  const struct {
    const char* name;
    std::string (*encode)(const std::string&);
  } encodings[] = {
      {"UTF-8", [](const std::string& text) { return text; }},
      {"UTF-8 with its byte order mark",
       [](const std::string& text) { return "\xEF\xBB\xBF" + text; }},
      {"UTF-16 little-endian", [](const std::string& text) { return Utf16(text, false); }},
      {"UTF-16 big-endian", [](const std::string& text) { return Utf16(text, true); }},
  };
  for (const auto& encoding : encodings) {
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(encoding.name) + " " + file.extension);
      LogCapture log;
      Result<Configuration> config = ReadText(file.extension, encoding.encode(file.content));
      ASSERT_TRUE(config) << log.Text();
      EXPECT_EQ(config->Archive.NameTemplate, name);
      EXPECT_EQ(config->Deploy.Branches, std::vector<std::string>{"main"});
    }
  }
}

TEST_F(EncodingTest, OtherEncodingsAreRefusedByName) {
  const std::string json = R"({"Deploy": {"Branches": ["main"]}})";
  const std::string yaml = "Deploy:\n  Branches: [main]\n";
  const struct {
    const char* name;
    const char* extension;
    std::string content;
    std::string message;
  } cases[] = {
      {"UTF-16 LE without a byte order mark", "json", Utf16(json, false, false),
       "the file looks like UTF-16 (little-endian) without a byte order mark, which cannot be "
       "told from other text: save it as UTF-8, or as UTF-16 with a byte order mark"},
      {"UTF-16 BE without a byte order mark", "yaml", Utf16(yaml, true, false),
       "the file looks like UTF-16 (big-endian) without a byte order mark, which cannot be told "
       "from other text: save it as UTF-8, or as UTF-16 with a byte order mark"},
      {"UTF-32 LE", "json", std::string("\xFF\xFE\0\0{\0\0\0}\0\0\0", 12),
       "the file is UTF-32 (little-endian) by its byte order mark, which is not read: save it as "
       "UTF-8"},
      {"UTF-32 BE", "yaml", std::string("\0\0\xFE\xFF\0\0\0a", 8),
       "the file is UTF-32 (big-endian) by its byte order mark, which is not read: save it as "
       "UTF-8"},
      {"UTF-16 cut in half a character", "env", Utf16("A=1\n", false) + "B",
       "the file is UTF-16 (little-endian) by its byte order mark, but ends in half a character"},
      {"UTF-16 with half a surrogate pair", "env",
       Utf16("A=", true) + "\xD8\x34" + Utf16("x", true, false),
       "the file is UTF-16 (big-endian) by its byte order mark, but holds half of a surrogate "
       "pair at byte 6"},
      {"Windows-1252", "env",
       "Deploy.Branches=main\nArchive.NameTemplate=Pr\xFC"
       "fung.zip\n",
       "the file is not valid UTF-8 on line 2 (it may be in another encoding, such as "
       "Windows-1252): save it as UTF-8"},
      {"an overlong form", "yaml", "Deploy:\n  Branches: [ma\xC0\xAFin]\n",
       "the file is not valid UTF-8 on line 2 (it may be in another encoding, such as "
       "Windows-1252): save it as UTF-8"},
      {"a surrogate in UTF-8", "toml", "A = 1\nB = 2\nC = '\xED\xA0\x80'\n",
       "the file is not valid UTF-8 on line 3 (it may be in another encoding, such as "
       "Windows-1252): save it as UTF-8"},
      {"a NUL byte", "env", std::string("A=1\nB=2\0\n", 9),
       "the file holds a NUL character on line 2, which no text does: save it as UTF-8"},
      {"a NUL character in UTF-16", "env", Utf16(std::string("A=1\0", 4), false),
       "the file holds a NUL character on line 1, which no text does: save it as UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Result<Configuration> config = ReadText(c.extension, c.content);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Failed to read the configuration file!");
    const std::vector<std::string> errors = testing::Errors(log);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("While parsing config: ", 0), 0u) << errors[0];
    const std::string tail = std::string(".") + c.extension + ": " + c.message;
    EXPECT_TRUE(errors[0].ends_with(tail)) << errors[0];
  }
}

// A configuration's text is well-formed UTF-8 exactly where the program's
// one decoder says so.
TEST_F(EncodingTest, Utf8IsCheckedByTheOneDecoder) {
  for (const kp::test::Utf8Case& c : kp::test::kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const Result<std::string> text = ConfigText("A=1\nB=" + c.bytes + "\n");
    EXPECT_EQ(text.ok(), c.valid);
    if (!text) {
      EXPECT_EQ(text.error().message().rfind("the file is not valid UTF-8 on line 2 ", 0), 0u)
          << text.error().message();
    }
  }
}

// A file of an extension that has no decoder says so, whatever it holds.
TEST_F(EncodingTest, AFormatWithoutADecoderIsNamedBeforeTheEncoding) {
  LogCapture log;
  Result<Configuration> config = ReadText("ini", Utf16("[Deploy]\n", false, false));
  ASSERT_FALSE(config);
  const std::vector<std::string> errors = testing::Errors(log);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(": decoder not found for this format")) << errors[0];
}

}  // namespace
}  // namespace kp::config
