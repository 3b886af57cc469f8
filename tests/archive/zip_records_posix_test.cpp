#include "archive/zip_records.h"

#include <gtest/gtest.h>

#include "archive/zip_writer.h"
#include "support/program_lookup.h"
#include "support/test_support.h"
#include "support/utf8_cases.h"
#include "support/zip_reader.h"

namespace kp::archive::detail {
namespace {

using test::Get16;
using test::Get32;
using test::Get64;
using test::ZipHeader;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(ZipRecordsTest, DosDateTimeIsTheUtcTimeClampedToItsRange) {
  struct Case {
    const char* name;
    std::int64_t seconds;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"benchmark tree base time", 1714564800, 2024, 5, 1, 12, 0, 0},
      {"odd seconds round down", 1714564800 + 3600 + 45 * 60 + 59, 2024, 5, 1, 13, 45, 58},
      {"leap day", 951825600, 2000, 2, 29, 12, 0, 0},
      {"last second of a year", 1704067199, 2023, 12, 31, 23, 59, 58},
      {"first representable", 315532800, 1980, 1, 1, 0, 0, 0},
      {"before 1980", 0, 1980, 1, 1, 0, 0, 0},
      {"before 1970", -86400 * 400, 1980, 1, 1, 0, 0, 0},
      {"after 2107", 5000000000, 2107, 12, 31, 23, 59, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosDateTime dos = ToDosDateTime(c.seconds);
    EXPECT_EQ(dos.date, ((c.year - 1980) << 9) | (c.month << 5) | c.day);
    EXPECT_EQ(dos.time, (c.hour << 11) | (c.minute << 5) | (c.second / 2));
  }
  EXPECT_EQ(ToTimestamp32(1714564800), 1714564800u);
  EXPECT_EQ(ToTimestamp32(-1), 0xFFFFFFFFu);  // signed before 1970
  EXPECT_EQ(ToTimestamp32(0x100000000), 0xFFFFFFFFu);
  EXPECT_EQ(ToTimestamp32(-0x100000000), 0x80000000u);
}

TEST(ZipRecordsTest, LanguageEncodingFlagRule) {
  struct Case {
    std::string name;
    bool flag;
  };
  const Case cases[] = {
      {"Plugin/Source/a.cpp", false},
      {"Config/{braces}/x !#$%&'()*+,-.;=@[]^_`", false},
      {"tilde~", true},
      {"del\x7f", true},
      {"back\\slash", true},
      {"tab\tname", true},
      {"\xC3\x9C"
       "bersicht",
       true},
      {"\xE3\x82\xBF", true},
      {"\xF0\x9F\x93\x96 handbook", true},
      // The flag says "this name is UTF-8": never for a name that is not.
      {"invalid \xFF byte", false},
      {"Caf\xE9", false},
      {"cut \xE3\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag);
  }
}

// A name gets the UTF-8 flag only when it is well-formed UTF-8 beyond
// plain ASCII; anything else is stored as the bytes it is, unflagged.
TEST(ZipRecordsTest, TheUtf8FlagFollowsTheDecoder) {
  for (const test::Utf8Case& c : test::kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(NeedsUtf8Flag("Content/" + c.bytes), c.valid && c.bytes != "A");
  }
}

ZipEntry fileEntry(std::string name) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.host = kHostUnix;
  entry.method = kMethodDeflate;
  entry.hasModTime = true;
  entry.modTime = 1714564800;
  entry.crc = 0x12345678;
  entry.externalAttributes = 0100644u << 16;
  return entry;
}

// Records past the classic limits cannot be produced in a test run, so their
// layout is checked here, read back with the tests' own reader.
TEST(ZipRecordsTest, HeadersMoveOverflowingValuesIntoZip64Fields) {
  struct Case {
    const char* name;
    bool localZip64;
    std::uint64_t compressed, uncompressed, offset;
    std::vector<std::uint64_t> centralZip64;  // expected values, in order
  };
  const Case cases[] = {
      {"classic", false, 1000, 4000, 70000, {}},
      {"just below the limits", false, kMax32 - 1, kMax32 - 1, kMax32 - 1, {}},
      {"huge entry", true, 5 * kGiB, 6 * kGiB, 100, {6 * kGiB, 5 * kGiB}},
      {"only the uncompressed size", true, 3 * kGiB, kMax32, 0, {kMax32}},
      {"entry far into the archive", false, 10, 20, 7 * kGiB, {7 * kGiB}},
      {"all three", true, kMax32, 9 * kGiB, kMax32, {9 * kGiB, kMax32, kMax32}},
      {"local Zip64, small in the end", true, 10, 20, 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipEntry entry = fileEntry("Content/Big.uasset");
    entry.localZip64 = c.localZip64;
    entry.compressedSize = c.compressed;
    entry.uncompressedSize = c.uncompressed;
    entry.localHeaderOffset = c.offset;
    const bool zip64 = c.localZip64 || !c.centralZip64.empty();

    ZipHeader local;
    ASSERT_EQ(test::ParseLocalHeader(LocalHeader(entry), local), "");
    EXPECT_EQ(local.versionNeeded, zip64 ? 45 : 20);
    EXPECT_EQ(local.compressedSize, c.compressed);
    EXPECT_EQ(local.uncompressedSize, c.uncompressed);
    const std::vector<std::uint16_t> localIds = c.localZip64
                                                    ? std::vector<std::uint16_t>{0x5455, 0x0001}
                                                    : std::vector<std::uint16_t>{0x5455};
    EXPECT_EQ(local.ExtraIds(), localIds);

    const std::string centralBytes = CentralHeader(entry);
    ZipHeader central;
    ASSERT_EQ(test::ParseCentralHeader(centralBytes, central), "");
    EXPECT_EQ(central.recordSize, centralBytes.size());
    EXPECT_EQ(central.madeBy, (3 << 8) | (zip64 ? 45 : 20)) << "made by Unix, always";
    EXPECT_EQ(central.versionNeeded, zip64 ? 45 : 20);
    EXPECT_EQ(central.compressedSize, c.compressed);
    EXPECT_EQ(central.uncompressedSize, c.uncompressed);
    EXPECT_EQ(central.localHeaderOffset, c.offset);
    EXPECT_EQ(central.externalAttributes, 0100644u << 16);
    const test::ZipExtraField* zip64Field = central.Extra(0x0001);
    if (c.centralZip64.empty()) {
      EXPECT_EQ(zip64Field, nullptr);
    } else {
      ASSERT_NE(zip64Field, nullptr);
      ASSERT_EQ(zip64Field->data.size(), 8 * c.centralZip64.size());
      for (std::size_t i = 0; i < c.centralZip64.size(); ++i) {
        EXPECT_EQ(Get64(zip64Field->data, 8 * i), c.centralZip64[i]);
      }
    }
  }
}

TEST(ZipRecordsTest, EndRecordsUseZip64WhenCountOrOffsetsOverflow) {
  struct Case {
    const char* name;
    std::uint64_t count, offset, size;
    bool zip64;
  };
  const Case cases[] = {
      {"small", 3, 1000, 200, false},
      {"65,534 entries", 65534, 1000, 200, false},
      {"65,535 entries", 65535, 1000, 200, true},
      {"70,000 entries", 70000, 1000, 200, true},
      {"central directory past 4 GiB", 3, 5 * kGiB, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = EndRecords(c.count, c.offset, c.size);
    ASSERT_EQ(bytes.size(), c.zip64 ? 22u + 56 + 20 : 22u);
    const std::size_t end = bytes.size() - 22;
    EXPECT_EQ(Get32(bytes, end), 0x06054b50u);
    EXPECT_EQ(Get16(bytes, end + 10), std::min<std::uint64_t>(c.count, 0xFFFF));
    EXPECT_EQ(Get32(bytes, end + 16), std::min<std::uint64_t>(c.offset, 0xFFFFFFFF));
    EXPECT_EQ(Get16(bytes, end + 20), 0) << "no archive comment";
    if (c.zip64) {
      EXPECT_EQ(Get32(bytes, 0), 0x06064b50u);
      EXPECT_EQ(Get64(bytes, 24), c.count);
      EXPECT_EQ(Get64(bytes, 32), c.count);
      EXPECT_EQ(Get64(bytes, 40), c.size);
      EXPECT_EQ(Get64(bytes, 48), c.offset);
      EXPECT_EQ(Get32(bytes, 56), 0x07064b50u);
      EXPECT_EQ(Get64(bytes, 64), c.offset + c.size) << "locator points at the Zip64 record";
    }
  }
}

class ZipWriterTest : public test::TempDirTest {};

// A failure in the middle of an entry leaves a readable archive of the
// entries before it: the unfinished one is not in the central directory.
TEST_F(ZipWriterTest, UnfinishedEntryIsLeftOutOfTheCentralDirectory) {
  const std::string path = Path("out.zip");
  Result<ZipWriter> zip = ZipWriter::Create(path);
  ASSERT_TRUE(zip) << zip.error().message();
  ZipEntry done = fileEntry("done.txt");
  done.method = kMethodStored;
  ASSERT_OK(zip->BeginEntry(done));
  ASSERT_OK(zip->Append("hello"));
  ASSERT_OK(zip->EndEntry(0x3610a686, 5));  // CRC-32 of "hello"
  ASSERT_OK(zip->BeginEntry(fileEntry("cut.txt")));
  ASSERT_OK(zip->Append(std::string(3000, '\x55')));
  ASSERT_OK(zip->Finish());

  const test::ZipArchiveRead archive = test::ReadZipFile(path);
  ASSERT_EQ(archive.error, "");
  EXPECT_EQ(archive.Names(), std::vector<std::string>{"done.txt"});
  EXPECT_EQ(archive.entries[0].content, "hello");
  EXPECT_EQ(test::RunProgram({test::FindProgram("unzip"), "-tq", path}).exitStatus, 0);
}

}  // namespace
}  // namespace kp::archive::detail
