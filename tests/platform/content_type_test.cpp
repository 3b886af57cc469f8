#include "platform/content_type.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/archive.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

using std::string_literals::operator""s;

TEST(MimeSignatureTest, ZipArchivesByTheirFirstFourBytes) {
  const struct {
    const char* name;
    std::string start;
    const char* type;
  } cases[] = {
      {"local file header", "PK\x03\x04\x14\x00\x00\x00"s, "application/zip"},
      {"empty archive", "PK\x05\x06"s + std::string(18, '\0'), "application/zip"},
      {"split archive", "PK\x07\x08PK\x03\x04"s, "application/zip"},
      {"signature alone", "PK\x03\x04"s, "application/zip"},
      {"empty file", "", "application/octet-stream"},
      {"cut signature", "PK\x03"s, "application/octet-stream"},
      {"central directory first", "PK\x01\x02"s, "application/octet-stream"},
      {"signature not at the start", "xPK\x03\x04"s, "application/octet-stream"},
      {"text", "PKZIP is a name", "application/octet-stream"},
      {"gzip", "\x1f\x8b\x08\x00"s, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MimeTypeBySignature(c.start), c.type);
  }
}

class MimeTypeTest : public test::TempDirTest {};

// Whatever tells the type on this platform, the archives this program
// writes go up as zip archives.
TEST_F(MimeTypeTest, OurArchivesAreZipArchives) {
  std::filesystem::create_directories(FsPath("stage/Source"));
  std::ofstream(FsPath("stage/Source/Plugin.cpp")) << "int plugin = 1;\n";
  test::LogCapture log;
  ASSERT_OK(archive::Create(Path("Plugin.zip"), Path("stage"), 9));
  EXPECT_EQ(MimeTypeOf(Path("Plugin.zip")).value(), "application/zip");

  const Result<std::string> missing = MimeTypeOf(Path("missing.zip"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("open " + Path("missing.zip") + ": ", 0), 0u)
      << missing.error().message();
}

}  // namespace
}  // namespace kp::platform
