// Archive entries from a Windows folder: names with "/" whatever the system
// separates with, names beyond ASCII in UTF-8, the mode from the read-only
// attribute and the times of the files. Run under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/file.h"
#include "platform/items.h"
#include "platform/windows_api.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

namespace kp::archive {
namespace {

using platform::windows_api::Widen;

constexpr std::int64_t kTime = 1714564800;  // 2024-05-01 12:00:00 UTC
constexpr std::uint16_t kTimeDosDate = ((2024 - 1980) << 9) | (5 << 5) | 1;
constexpr std::uint16_t kTimeDosTime = 12 << 11;
constexpr std::uint16_t kUtf8Flag = 0x0800;

bool setTime(const std::string& path, std::int64_t unixSeconds) {
  const HANDLE handle = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600) * 10000000u;
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &time);
  ::CloseHandle(handle);
  return set;
}

bool setReadOnly(const std::string& path, bool readOnly) {
  return ::SetFileAttributesW(Widen(path).c_str(),
                              readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

class WindowsArchiveTest : public test::TempDirTest {};

TEST_F(WindowsArchiveTest, EntriesTakeSlashesUtf8NamesTheReadOnlyAttributeAndTheTimes) {
  const std::string stage = Path("stage");
  const std::string cafe = "caf\xC3\xA9.pdf";
  const std::string street =
      "Stra\xC3\x9F"
      "e";
  struct File {
    std::string name;  // below the stage, separated the Windows way
    bool readOnly;
    std::int64_t time;
  };
  const std::vector<File> files = {
      {"Content\\Locked.uasset", true, kTime},
      {"Content\\Writable.txt", false, kTime + 60},
      {street + "\\" + cafe, false, kTime},
  };
  for (const File& file : files) {
    // Through the wide name: a narrow one would be taken in the ANSI code page.
    test::WriteFile(std::filesystem::path(Widen(stage + "\\" + file.name)),
                    "content of " + file.name);
    ASSERT_TRUE(setTime(stage + "\\" + file.name, file.time)) << file.name;
    ASSERT_TRUE(setReadOnly(stage + "\\" + file.name, file.readOnly)) << file.name;
  }
  const std::string archive = Path("Quarrystone.zip");
  {
    test::LogCapture log;
    ASSERT_OK(Create(archive, stage, 6));
  }
  ASSERT_TRUE(setReadOnly(stage + "\\Content\\Locked.uasset", false));  // so that it can go

  const test::ZipArchiveRead zip = test::ReadZipFile(archive);
  ASSERT_EQ(zip.error, "");
  ASSERT_EQ(zip.Names(),
            (std::vector<std::string>{"Content/", "Content/Locked.uasset", "Content/Writable.txt",
                                      street + "/", street + "/" + cafe}));
  struct Expected {
    std::string name;
    std::string content;
    std::uint16_t flags;
    std::uint32_t attributes;
    std::uint16_t dosTime;
    std::int64_t time;
  };
  const std::vector<Expected> expected = {
      {"Content/Locked.uasset", "content of Content\\Locked.uasset", 0,
       (0100444u << 16) | 1,  // the MS-DOS read-only bit too
       kTimeDosTime, kTime},
      {"Content/Writable.txt", "content of Content\\Writable.txt", 0, 0100666u << 16,
       kTimeDosTime | (1 << 5), kTime + 60},
      {street + "/" + cafe, "content of " + street + "\\" + cafe, kUtf8Flag, 0100666u << 16,
       kTimeDosTime, kTime},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const test::ZipEntryRead* entry = zip.Find(e.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->content, e.content);
    EXPECT_EQ(entry->central.flags, e.flags);
    EXPECT_EQ(entry->local.flags, e.flags);
    EXPECT_EQ(entry->central.madeBy, 0x0314) << "made by Unix, for the mode";
    EXPECT_EQ(entry->central.externalAttributes, e.attributes);
    EXPECT_EQ(entry->central.dosDate, kTimeDosDate);
    EXPECT_EQ(entry->central.dosTime, e.dosTime);
    ASSERT_EQ(entry->central.ExtraIds(), std::vector<std::uint16_t>{0x5455});
    EXPECT_EQ(test::Get32(entry->central.extras[0].data, 1), static_cast<std::uint32_t>(e.time));
  }
  for (const std::string& directory : {std::string("Content/"), street + "/"}) {
    SCOPED_TRACE(directory);
    const test::ZipEntryRead* entry = zip.Find(directory);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->central.flags, directory == "Content/" ? 0 : kUtf8Flag);
    EXPECT_EQ(entry->central.madeBy, 0x0014) << "made by MS-DOS";
    EXPECT_EQ(entry->central.externalAttributes, 0u);
  }
}

// A stage deeper than 260 characters is walked and archived whole, under a
// name beyond ASCII, and a source in the extended form gives the same
// entries as its plain spelling.
TEST_F(WindowsArchiveTest, DeepStagesAndExtendedPathsAreArchivedWhole) {
  const std::string notes =
      "Notizen f\xC3\xBC"
      "r \xCE\x94.txt";
  std::string deep = "Content";
  while (Path("stage").size() + deep.size() < 300) {
    deep += "\\Ordner \xC3\xA9t\xC3\xA9 " + std::to_string(deep.size());
  }
  const std::string file = Path("stage") + "\\" + deep + "\\" + notes;
  ASSERT_GT(file.size(), 300u);
  ASSERT_OK(platform::CreateDirectories(Path("stage") + "\\" + deep));
  {
    Result<platform::File> created = platform::File::Create(file);
    ASSERT_TRUE(created);
    ASSERT_OK(created->WriteAll("Notizen"));
  }
  std::string entry = deep + "/" + notes;
  std::replace(entry.begin(), entry.end(), '\\', '/');

  for (const std::string& source : {Path("stage"), "\\\\?\\" + Path("stage")}) {
    SCOPED_TRACE(source);
    const std::string archive = Path("Quarrystone-\xC3\x89-ue5.3.zip");
    {
      test::LogCapture log;
      ASSERT_OK(Create(archive, source, 6));
      EXPECT_TRUE(log.Contains("[F] " + source + "\\" + deep + "\\" + notes)) << log.Text();
    }
    const test::ZipArchiveRead zip = test::ReadZipFile(archive);
    ASSERT_EQ(zip.error, "");
    const test::ZipEntryRead* read = zip.Find(entry);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->content, "Notizen");
    EXPECT_EQ(zip.Names().size(),
              static_cast<std::size_t>(std::count(deep.begin(), deep.end(), '\\') + 2));
  }
}

}  // namespace
}  // namespace kp::archive
