#include "archive/archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/archive_detail.h"
#include "base/escape.h"
#include "filesystem/path.h"
#include "support/archive_data.h"
#include "support/program_lookup.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

namespace kp::archive {
namespace {

namespace fs = std::filesystem;
using detail::createArchive;
using detail::fileMetadata;
using detail::kWholeFileLimit;
using detail::readFilesMetadata;
using test::LogCapture;
using test::RandomBytes;
using test::SourceText;
using test::ZipArchiveRead;
using test::ZipEntryRead;

constexpr std::int64_t kTime = 1714564800;  // 2024-05-01 12:00:00 UTC
constexpr std::uint16_t kTimeDosDate = ((2024 - 1980) << 9) | (5 << 5) | 1;
constexpr std::uint16_t kTimeDosTime = 12 << 11;

void SetTime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void MakeFile(const std::string& path, std::string_view content, mode_t mode = 0644,
              std::int64_t time = kTime) {
  test::WriteFile(path, content);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  SetTime(path, time);
}

void MakeDir(const std::string& path) { fs::create_directories(path); }

// A raw Deflate stream of `data` made by zlib in one go.
std::string ZlibDeflate(std::string_view data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The first block of a large file as the block pipeline makes it: zlib
// from a fresh stream, ended by a sync flush.
std::string ZlibFirstBlock(std::string_view data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A raw Deflate stream of `data` made by libdeflate in one go.
std::string LibdeflateDeflate(std::string_view data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  EXPECT_NE(compressor, nullptr);
  std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
  out.resize(
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// True when the log holds this line ("LEVEL message").
bool HasLine(const LogCapture& log, const std::string& line) {
  const std::vector<std::string> lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Info-ZIP's own test of the archive, quietly.
void ExpectUnzipAccepts(const std::string& path) {
  const test::ProgramResult result = test::RunProgram({test::FindProgram("unzip"), "-tq", path});
  EXPECT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
}

ZipArchiveRead ReadBack(const std::string& path) {
  ZipArchiveRead archive = test::ReadZipFile(path);
  EXPECT_EQ(archive.error, "") << path;
  return archive;
}

class ArchiveTest : public test::TempDirTest {};

TEST(ArchiveNameTest, FillsTheBranchFirstThenTheVersion) {
  struct Case {
    std::string nameTemplate, branch, version, expected;
  };
  const Case cases[] = {
      {"Quarrystone-{BRANCH}-{VERSION}.zip", "UE5.4", "v1.2.3", "Quarrystone-UE5.4-v1.2.3.zip"},
      {"{VERSION}/{BRANCH}-{VERSION}.zip", "main", "v2", "v2/main-v2.zip"},
      {"plain.zip", "main", "v2", "plain.zip"},
      {"{BRANCH}.zip", "x-{VERSION}", "v3", "x-v3.zip"},
      {"{BRANCH}{BRANCH}", "a b\\c", "v", "a b\\ca b\\c"},
      {"{branch}-{Version}", "main", "v1", "{branch}-{Version}"},
      {"{VERSION}", "main", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameTemplate + " / " + c.branch);
    EXPECT_EQ(GetArchiveName(c.nameTemplate, c.branch, c.version), c.expected);
  }
}

// The name made with the real branch and version must still be one file
// name inside the archive directory.
TEST(ArchiveNameTest, OnlyAPlainFileNameNamesAnArchive) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"Quarrystone-ue5.4-v1.2.3.zip", true},
      {"Quarrystone-release-5.3-v1.2.3.zip", true},
      {"..zip", true},
      {"Quarrystone-release/5.3-v1.2.3.zip", false},
      {"../../victim/keep.txt", false},
      {"Quarrystone-a\\b.zip", false},
      {"..", false},
      {".", false},
      {"", false},
      {std::string("a\0b.zip", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Status status = CheckArchiveName(c.name);
    EXPECT_EQ(status.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(status.error().message(), "Invalid archive name '" + c.name + "'!");
      EXPECT_EQ(log.Lines(),
                std::vector<std::string>{"ERROR archive name " + EscapeControlChars(c.name) +
                                         ": not a single file name inside the "
                                         "archive directory"});
    }
  }
}

// An archive by that name would take the place of the archive directory's
// marker and its lock.
TEST(ArchiveNameTest, TheWorkDirectoryMarkersNameIsNoArchiveName) {
  LogCapture log;
  const Status status = CheckArchiveName(".kelto-packager-work");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Invalid archive name '.kelto-packager-work'!");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR archive name .kelto-packager-work: the "
                                                  "name of the file that marks the archive "
                                                  "directory as the program's own"});
  // Linux tells names apart by letter case.
  EXPECT_OK(CheckArchiveName(".Kelto-Packager-Work"));
}

TEST_F(ArchiveTest, WritesEachItemAsTheEntryItsKindCallsFor) {
  const std::string stage = Path("stage");
  const std::string archive = Path("out/Quarrystone.zip");
  const std::string code = SourceText(20000, 1);
  MakeFile(stage + "/Plugin/Source/a.cpp", code);
  MakeDir(stage + "/Plugin/Empty");
  MakeFile(stage + "/README.md", "# Quarrystone");
  MakeDir(Path("out"));

  LogCapture log;
  ASSERT_OK(Create(archive, stage, 9));

  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Creating a zip archive...",
                             "INFO  - Archive Path: " + archive,
                             "INFO  - Source Path: " + stage,
                             "INFO Reading the files metadata from '" + stage + "'...",
                             "INFO [D] " + stage + "/Plugin",
                             "INFO [D] " + stage + "/Plugin/Empty",
                             "INFO [D] " + stage + "/Plugin/Source",
                             "INFO [F] " + stage + "/Plugin/Source/a.cpp",
                             "INFO [F] " + stage + "/README.md",
                             "INFO Creating archive file '" + archive + "'...",
                             "INFO [+D] Plugin/",
                             "INFO [+D] Plugin/Empty/",
                             "INFO [+D] Plugin/Source/",
                             "INFO [+F] Plugin/Source/a.cpp",
                             "INFO [+F] README.md",
                             "INFO Closing the archive file '" + archive + "'...",
                         }));

  const ZipArchiveRead zip = ReadBack(archive);
  ASSERT_EQ(zip.Names(), (std::vector<std::string>{"Plugin/", "Plugin/Empty/", "Plugin/Source/",
                                                   "Plugin/Source/a.cpp", "README.md"}));
  EXPECT_FALSE(zip.hasZip64End);
  EXPECT_EQ(zip.commentSize, 0u);
  for (const ZipEntryRead& entry : zip.entries) {
    SCOPED_TRACE(entry.central.name);
    EXPECT_EQ(entry.central.comment, "");
    EXPECT_EQ(entry.central.flags, 0) << "plain names, no data descriptor";
    EXPECT_EQ(entry.central.versionNeeded, 20);
    EXPECT_EQ(entry.local.versionNeeded, 20);
    EXPECT_EQ(entry.central.internalAttributes, 0);
    if (entry.central.name.ends_with('/')) {
      EXPECT_EQ(entry.central.method, 0);
      EXPECT_EQ(entry.central.madeBy, 0x0014) << "made by MS-DOS";
      EXPECT_EQ(entry.central.crc, 0u);
      EXPECT_EQ(entry.central.compressedSize, 0u);
      EXPECT_EQ(entry.central.uncompressedSize, 0u);
      EXPECT_EQ(entry.central.dosDate, 0);
      EXPECT_EQ(entry.central.dosTime, 0);
      EXPECT_TRUE(entry.central.extras.empty());
      EXPECT_TRUE(entry.local.extras.empty());
      EXPECT_EQ(entry.central.externalAttributes, 0u);
    } else {
      EXPECT_EQ(entry.central.method, 8);
      EXPECT_EQ(entry.central.madeBy, 0x0314) << "made by Unix";
      EXPECT_EQ(entry.central.dosDate, kTimeDosDate);
      EXPECT_EQ(entry.central.dosTime, kTimeDosTime);
      EXPECT_EQ(entry.central.externalAttributes, 0100644u << 16);
      for (const test::ZipHeader* header : {&entry.central, &entry.local}) {
        ASSERT_EQ(header->ExtraIds(), std::vector<std::uint16_t>{0x5455});
        const std::string& timestamp = header->extras[0].data;
        ASSERT_EQ(timestamp.size(), 5u);
        EXPECT_EQ(timestamp[0], 1) << "flags: modification time only";
        EXPECT_EQ(test::Get32(timestamp, 1), static_cast<std::uint32_t>(kTime));
      }
    }
  }
  EXPECT_EQ(zip.Find("Plugin/Source/a.cpp")->content, code);
  EXPECT_EQ(zip.Find("README.md")->content, "# Quarrystone");
  ExpectUnzipAccepts(archive);
}

TEST_F(ArchiveTest, NamesComeInByteOrderAndCarryTheEncodingFlagWhenNeeded) {
  struct Case {
    std::string name;
    bool utf8Flag;
  };
  // In byte order, which is the order the entries must come in.
  const Case cases[] = {
      {"B.txt", false},
      {"Caf\xC3\xA9_Terrasse.uasset", true},
      {"Z/", false},
      {"Z/inner.txt", false},
      {"a.txt", false},
      {"brace}.txt", false},
      {"tab\there.txt", true},
      {"tilde~.txt", true},
      {"\xC3\x9C"
       "bersicht/",
       true},
      {"\xC3\x9C"
       "bersicht/Stra\xC3\x9F"
       "e.html",
       true},
      {"\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB.png", true},
  };
  for (const Case& c : cases) {
    if (c.name.ends_with('/')) {
      MakeDir(Path("stage/" + c.name));
    } else {
      MakeFile(Path("stage/" + c.name), c.name);
    }
  }
  ASSERT_OK(Create(Path("out.zip"), Path("stage"), 6));
  const ZipArchiveRead zip = ReadBack(Path("out.zip"));
  ASSERT_EQ(zip.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(zip.entries[i].central.name, cases[i].name);
    EXPECT_EQ(zip.entries[i].central.flags, cases[i].utf8Flag ? 0x0800 : 0);
    EXPECT_EQ(zip.entries[i].local.flags, zip.entries[i].central.flags);
    if (!cases[i].name.ends_with('/')) {
      EXPECT_EQ(zip.entries[i].content, cases[i].name);
    }
  }
  ExpectUnzipAccepts(Path("out.zip"));
}

// A name that is not UTF-8 (Latin-1 from an old tool, say) would be shown
// as some code page guesses, and with the encoding flag some readers refuse
// the whole archive; a backslash is a folder separator to Windows tools.
// Either fails the archive, naming the item, before any file is written.
TEST_F(ArchiveTest, NamesThatZipToolsWouldMisreadFailTheArchive) {
  const struct {
    std::string name;  // below the stage; a trailing "/" makes a directory
    std::string reason;
  } cases[] = {
      {"Caf\xE9"
       ".txt",
       "not valid UTF-8, which a zip archive cannot carry"},
      {"\xDC"
       "bersicht/",
       "not valid UTF-8, which a zip archive cannot carry"},
      {"ok/Stra\xDF"
       "e.html",
       "not valid UTF-8, which a zip archive cannot carry"},
      {"overlong\xC0\xAF.txt", "not valid UTF-8, which a zip archive cannot carry"},
      {"surrogate\xED\xA0\x80.txt", "not valid UTF-8, which a zip archive cannot carry"},
      {"back\\slash.txt", "holds a backslash, which zip tools read as a separator"},
      {"Docs\\Handbook/", "holds a backslash, which zip tools read as a separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stage = Path("stage");
    fs::remove_all(stage);
    MakeFile(stage + "/a.txt", "a");
    std::string item = stage + "/" + c.name;
    if (item.ends_with('/')) {
      item.pop_back();
      MakeDir(item);
    } else {
      MakeFile(item, "content");
    }
    const std::string archive = Path("out.zip");
    LogCapture log;
    const Status status = Create(archive, stage, 9);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Failed to read the files meta data for '" + archive + "'!");
    // The log shows the name's broken bytes as escapes.
    EXPECT_TRUE(HasLine(log, "ERROR name " + EscapeControlChars(item) + ": " + c.reason))
        << log.Text();
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(archive + ".part"));
  }
}

TEST_F(ArchiveTest, KeepsUnixModesAndMarksFilesWithoutOwnerWrite) {
  struct Case {
    const char* name;
    mode_t mode;
    std::int64_t time;
    std::uint32_t attributes;
    std::uint16_t dosDate, dosTime;
    std::uint32_t timestamp;
  };
  const Case cases[] = {
      {"ordinary", 0644, kTime, 0100644u << 16, kTimeDosDate, kTimeDosTime, kTime},
      {"read-only", 0444, kTime, (0100444u << 16) | 1, kTimeDosDate, kTimeDosTime, kTime},
      {"group-writable only", 0464, kTime, (0100464u << 16) | 1, kTimeDosDate, kTimeDosTime, kTime},
      {"executable", 0755, kTime + 61, 0100755u << 16, kTimeDosDate, kTimeDosTime | (1 << 5),
       kTime + 61},
      {"older than 1980", 0600, 86400, 0100600u << 16, (1 << 5) | 1, 0, 86400},
  };
  for (const Case& c : cases) {
    MakeFile(Path(std::string("stage/") + c.name), "x", c.mode, c.time);
  }
  ASSERT_OK(Create(Path("out.zip"), Path("stage"), 9));
  const ZipArchiveRead zip = ReadBack(Path("out.zip"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZipEntryRead* entry = zip.Find(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->central.externalAttributes, c.attributes);
    EXPECT_EQ(entry->central.dosDate, c.dosDate);
    EXPECT_EQ(entry->central.dosTime, c.dosTime);
    EXPECT_EQ(test::Get32(entry->central.Extra(0x5455)->data, 1), c.timestamp);
  }
  ExpectUnzipAccepts(Path("out.zip"));
}

TEST_F(ArchiveTest, EmptyFilesDirectoriesAndSources) {
  MakeFile(Path("stage/empty.txt"), "");
  MakeDir(Path("stage/Collections"));
  MakeDir(Path("bare"));

  ASSERT_OK(Create(Path("out.zip"), Path("stage"), 9));
  const ZipArchiveRead zip = ReadBack(Path("out.zip"));
  ASSERT_EQ(zip.Names(), (std::vector<std::string>{"Collections/", "empty.txt"}));
  const ZipEntryRead& empty = zip.entries[1];
  EXPECT_EQ(empty.central.method, 8) << "an empty file is still deflated";
  EXPECT_EQ(empty.central.uncompressedSize, 0u);
  ASSERT_FALSE(empty.rawData.empty());
  EXPECT_LE(empty.rawData.size(), 5u) << "one empty block";
  EXPECT_EQ(empty.rawData[0] & 1, 1) << "and the final one";
  ExpectUnzipAccepts(Path("out.zip"));

  ASSERT_OK(Create(Path("bare.zip"), Path("bare"), 9));
  const ZipArchiveRead bare = ReadBack(Path("bare.zip"));
  EXPECT_TRUE(bare.entries.empty());
  EXPECT_EQ(fs::file_size(Path("bare.zip")), 22u) << "nothing but the end record";
}

TEST_F(ArchiveTest, SpellingsOfTheSourcePathGiveTheSameEntries) {
  MakeFile(Path("stage/Plugin/a.txt"), "a");
  MakeDir(Path("stage/Plugin/Sub"));
  MakeDir(Path("other"));
  const std::vector<std::string> expected = {"Plugin/", "Plugin/Sub/", "Plugin/a.txt"};
  const std::string spellings[] = {
      Path("stage"),
      Path("stage") + "/",
      Path("stage") + "//",
      Path("stage") + "/.",
      Path("other/../stage"),
      Path(".") + "/./stage",
      "stage",
      "./stage/",
      "other/../stage",
  };
  for (const std::string& source : spellings) {
    SCOPED_TRACE(source);
    LogCapture log;
    ASSERT_OK(Create(Path("out.zip"), source, 1));
    EXPECT_EQ(ReadBack(Path("out.zip")).Names(), expected);
    // The reported paths are the cleaned joins of the source and the names.
    const std::string cleaned = filesystem::CleanPath(source);
    EXPECT_TRUE(HasLine(log, "INFO [F] " + cleaned + "/Plugin/a.txt")) << log.Text();
  }
}

// Source paths are cleaned with the platform's lexical rules before the walk.
TEST(ArchivePathTest, CleaningIsLexical) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b/", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../a/../..", "../.."},
      {"/", "/"},
      {"//a/", "/a"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a\\b/c", "a\\b/c"},
  };
  for (const auto& [path, cleaned] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(filesystem::CleanPath(path), cleaned);
  }
}

TEST_F(ArchiveTest, TruncatesAnExistingArchive) {
  MakeFile(Path("stage/a.txt"), "a");
  test::WriteFile(Path("out.zip"), std::string(100000, 'j'));
  ASSERT_OK(Create(Path("out.zip"), Path("stage"), 9));
  EXPECT_EQ(ReadBack(Path("out.zip")).Names(), std::vector<std::string>{"a.txt"});
  EXPECT_LT(fs::file_size(Path("out.zip")), 200u);
}

TEST_F(ArchiveTest, EveryCompressionLevelDeflatesAsItSays) {
  // With a lower whole-file limit the large file takes the block pipeline
  // without taking long; the small one is compressed whole either way.
  constexpr std::uint64_t kLimit = 256 * 1024;
  const std::string small = SourceText(200000, 2);
  const std::string large = SourceText(700000, 12);
  MakeFile(Path("stage/small.cpp"), small);
  MakeFile(Path("stage/large.cpp"), large);
  Result<detail::FileList> files = readFilesMetadata(Path("stage"));
  ASSERT_TRUE(files);
  for (int level = -2; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string archive = Path("level" + std::to_string(level) + ".zip");
    ASSERT_OK(createArchive(archive, *files, level, 0, kLimit));
    const ZipArchiveRead zip = ReadBack(archive);
    ASSERT_EQ(zip.Names(), (std::vector<std::string>{"large.cpp", "small.cpp"}));
    EXPECT_EQ(zip.entries[0].central.method, 8);
    EXPECT_EQ(zip.entries[1].central.method, 8);
    EXPECT_EQ(zip.entries[0].content, large);
    EXPECT_EQ(zip.entries[1].content, small);
    // -1 is the default, 6; -2 is Huffman coding only, which only zlib does.
    const int meant = level == -1 ? 6 : level;
    if (level == -2) {
      EXPECT_EQ(zip.entries[1].rawData, ZlibDeflate(small, 1, Z_HUFFMAN_ONLY));
    } else {
      EXPECT_EQ(zip.entries[1].rawData, LibdeflateDeflate(small, meant));
    }
    const int zlibLevel = level == -2 ? 1 : meant;
    const int strategy = level == -2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    EXPECT_TRUE(zip.entries[0].rawData.starts_with(
        ZlibFirstBlock(std::string_view(large).substr(0, 512 * 1024), zlibLevel, strategy)))
        << "a file above the limit goes through zlib in blocks";
    ExpectUnzipAccepts(archive);
  }
  EXPECT_TRUE(test::ReadFile(Path("level-1.zip")) == test::ReadFile(Path("level6.zip")));
  // Level 0: stored blocks inside the Deflate stream, the text readable as is.
  for (const ZipEntryRead& entry : ReadBack(Path("level0.zip")).entries) {
    SCOPED_TRACE(entry.central.name);
    EXPECT_EQ(entry.rawData[0] & 0x06, 0) << "first block type: stored";
    EXPECT_NE(entry.rawData.find(entry.content.substr(0, 1000)), std::string::npos);
    EXPECT_GT(entry.rawData.size(), entry.content.size());
  }
  // Huffman only: no string matching, so a long run still costs a bit a byte.
  MakeFile(Path("run/run.txt"), std::string(80000, 'a'));
  ASSERT_OK(Create(Path("run.zip"), Path("run"), -2));
  EXPECT_GE(ReadBack(Path("run.zip")).entries[0].rawData.size(), 80000u / 8);
  ASSERT_OK(Create(Path("run1.zip"), Path("run"), 1));
  EXPECT_LT(ReadBack(Path("run1.zip")).entries[0].rawData.size(), 1000u);
}

TEST_F(ArchiveTest, LevelOutsideTheRangeIsRefused) {
  MakeFile(Path("stage/a.txt"), "a");
  LogCapture log;
  const Status status = Create(Path("out.zip"), Path("stage"), 10);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "Failed to create the zip archive '" + Path("out.zip") + "'!");
  EXPECT_TRUE(HasLine(log, "ERROR deflate: compression level 10 is not between -2 and 9"));
}

// A failure half-way (here a file that vanished after collection) leaves a
// readable archive of the entries before it, under the partial name only:
// nothing but a whole archive ever has the final name, and an archive of
// the same name from before stays as it was.
TEST_F(ArchiveTest, FileThatVanishesAfterCollectionEndsTheArchiveBeforeIt) {
  const std::string stage = Path("stage");
  MakeFile(stage + "/a/first.txt", SourceText(700000, 3));  // whole, or two blocks
  MakeFile(stage + "/b.txt", "gone soon");
  MakeFile(stage + "/c.txt", "never reached");
  Result<detail::FileList> files = readFilesMetadata(stage);
  ASSERT_TRUE(files);
  fs::remove(stage + "/b.txt");
  const std::string earlier = "an archive made before, still whole";

  for (const bool existed : {false, true}) {
    for (const auto& [threads, limit] : {std::pair<unsigned, std::uint64_t>{1, kWholeFileLimit},
                                         {2, kWholeFileLimit},
                                         {1, 256 * 1024},
                                         {2, 256 * 1024}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit) +
                   (existed ? ", over an archive" : ""));
      const std::string archive = Path("out" + std::to_string(threads) + ".zip");
      fs::remove(archive);
      if (existed) {
        test::WriteFile(archive, earlier);
      }
      LogCapture log;
      const Status status = createArchive(archive, *files, 9, threads, limit);
      ASSERT_FALSE(status.ok());
      const std::string cause = "stat " + stage + "/b.txt: No such file or directory";
      EXPECT_EQ(status.error().message(), cause);
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                 "INFO Creating archive file '" + archive + "'...",
                                 "INFO [+D] a/",
                                 "INFO [+F] a/first.txt",
                                 "INFO [+F] b.txt",
                                 "ERROR " + cause,
                             }));
      if (existed) {
        EXPECT_EQ(test::ReadFile(archive), earlier);
      } else {
        EXPECT_FALSE(fs::exists(archive));
      }
      const ZipArchiveRead zip = ReadBack(archive + ".part");
      EXPECT_EQ(zip.Names(), (std::vector<std::string>{"a/", "a/first.txt"}));
      ExpectUnzipAccepts(archive + ".part");
    }
  }
}

TEST_F(ArchiveTest, MissingSourceCreatesNothing) {
  const std::string archive = Path("out.zip");
  const std::string source = Path("no-such-stage");
  LogCapture log;
  const Status status = Create(archive, source, 9);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to read the files meta data for '" + archive + "'!");
  const std::string cause = "ERROR stat " + source + ": No such file or directory";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Creating a zip archive...",
                             "INFO  - Archive Path: " + archive,
                             "INFO  - Source Path: " + source,
                             "INFO Reading the files metadata from '" + source + "'...",
                             cause,
                             cause,
                         }));
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(ArchiveTest, ArchiveDirectoryThatDoesNotExist) {
  MakeFile(Path("stage/a.txt"), "a");
  const std::string archive = Path("missing/out.zip");
  LogCapture log;
  const Status status = Create(archive, Path("stage"), 9);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to create the zip archive '" + archive + "'!");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "INFO Creating archive file '" + archive + "'...");
  EXPECT_EQ(lines.back(), "ERROR open " + archive + ".part: No such file or directory");
}

TEST_F(ArchiveTest, LinksInsideTheStageAreArchivedWithoutFollowingThemIntoTheTree) {
  const std::string stage = Path("stage");
  MakeFile(stage + "/Real/file.txt", "real content");
  MakeFile(stage + "/Real/Deep/inner.txt", "inner");
  fs::create_symlink("Real/file.txt", stage + "/to-file");
  fs::create_symlink(stage + "/Real/file.txt", stage + "/to-file-absolute");
  fs::create_symlink("Real", stage + "/to-dir");
  fs::create_symlink("..", stage + "/Real/loop");
  fs::create_symlink(stage + "/Real", stage + "/Real/Deep/to-dir-absolute");
  fs::create_symlink("../to-dir/./Deep", stage + "/Real/to-dir-through-a-link");

  LogCapture log;
  ASSERT_OK(Create(Path("out.zip"), stage, 9));
  EXPECT_TRUE(HasLine(log, "INFO [F] " + stage + "/to-dir"));
  EXPECT_TRUE(HasLine(log, "INFO [F] " + stage + "/Real/loop"));
  const ZipArchiveRead zip = ReadBack(Path("out.zip"));
  ASSERT_EQ(zip.Names(), (std::vector<std::string>{"Real/", "Real/Deep/", "Real/Deep/inner.txt",
                                                   "Real/Deep/to-dir-absolute", "Real/file.txt",
                                                   "Real/loop", "Real/to-dir-through-a-link",
                                                   "to-dir", "to-file", "to-file-absolute"}));
  // A link to a file holds the file's content and mode.
  for (const char* name : {"to-file", "to-file-absolute"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zip.Find(name)->content, "real content");
    EXPECT_EQ(zip.Find(name)->central.externalAttributes, 0100644u << 16);
  }
  // A link to a directory is kept as a link, relative to its own folder, so
  // that it leads to the same directory wherever the archive is unpacked.
  for (const auto& [name, target] : {std::pair<std::string, std::string>{"to-dir", "Real"},
                                     {"Real/loop", ".."},
                                     {"Real/Deep/to-dir-absolute", ".."},
                                     {"Real/to-dir-through-a-link", "Deep"}}) {
    SCOPED_TRACE(name);
    const ZipEntryRead* link = zip.Find(name);
    EXPECT_EQ(link->content, target);
    EXPECT_EQ((link->central.externalAttributes >> 16) & 0170000, 0120000u);
    EXPECT_EQ(link->central.method, 8);
  }
  ExpectUnzipAccepts(Path("out.zip"));
}

// Nothing from outside the stage reaches the archive: a link that leads out
// of it, directly, through another link or by "..", fails the archive and
// names the link and where it leads, as does a link that leads nowhere.
// No archive file is written.
TEST_F(ArchiveTest, LinksOutOfTheStageFailTheArchive) {
  const std::string stage = Path("stage");
  MakeFile(Path("outside.txt"), "outside content");
  MakeFile(Path("Secrets/key.txt"), "outside content");
  const std::string realOutside = fs::canonical(Path("outside.txt")).string();
  const std::string realSecrets = fs::canonical(Path("Secrets")).string();
  const struct {
    std::string link;    // below the stage
    std::string target;  // what it holds
    std::string leadsTo;
  } cases[] = {
      {"passwd", "/etc/passwd", fs::canonical("/etc/passwd").string()},
      {"to-outside", Path("outside.txt"), realOutside},
      {"up", "../outside.txt", realOutside},
      {"Real/Deep/up", "../../../outside.txt", realOutside},
      {"Real/hostname", "../../../../../../../../etc/hostname",
       fs::canonical("/etc/hostname").string()},
      {"outside-dir", Path("Secrets"), realSecrets},
      {"Real/outside-dir", "../../Secrets", realSecrets},
      // Met first, it leads out through "z-hop", a link after it.
      {"a-chain", "z-hop", realOutside},
      {"root", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(stage);
    MakeFile(stage + "/Real/Deep/inner.txt", "inner");
    fs::create_symlink("../outside.txt", stage + "/z-hop");
    fs::create_symlink(c.target, stage + "/" + c.link);
    const std::string archive = Path("out.zip");
    LogCapture log;
    const Status status = Create(archive, stage, 9);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Failed to read the files meta data for '" + archive + "'!");
    EXPECT_EQ(log.Lines().back(), "ERROR link " + stage + "/" + c.link + " -> " + c.target +
                                      " leads to " + c.leadsTo + ", outside " + stage)
        << log.Text();
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(archive + ".part"));
  }

  fs::remove_all(stage);
  MakeFile(stage + "/a.txt", "a");
  fs::create_symlink("nowhere", stage + "/zz-dangling");
  LogCapture log;
  ASSERT_FALSE(Create(Path("dangling.zip"), stage, 9).ok());
  EXPECT_EQ(log.Lines().back(), "ERROR link " + stage +
                                    "/zz-dangling -> nowhere cannot be followed "
                                    "(resolve " +
                                    stage + "/zz-dangling: a link that leads nowhere)");
  EXPECT_FALSE(fs::exists(Path("dangling.zip")));
}

// Makes a FIFO, a bound socket or a device node at `path`; the cause when
// the system refuses.
std::string MakeSpecialFile(const std::string& path, mode_t type) {
  if (type == S_IFSOCK) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
      return "no socket for " + path;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    ::close(fd);
    return bound == 0 ? "" : std::strerror(error);
  }
  const int made = type == S_IFIFO ? ::mkfifo(path.c_str(), 0644)
                                   : ::mknod(path.c_str(), type | 0600, makedev(1, 3));
  return made == 0 ? "" : std::strerror(errno);
}

// A FIFO, a socket or a device holds no file's data, and reading a FIFO
// would wait for a writer: one in the stage, or behind a link inside it,
// fails the archive naming it, before anything is written. One put in a
// file's place after the collection is never opened: the archive ends
// before it.
TEST_F(ArchiveTest, FifosSocketsAndDevicesFailTheArchive) {
  const std::string stage = Path("stage");
  const struct {
    mode_t type;
    std::string kind;
  } kinds[] = {
      {S_IFIFO, "FIFO"},
      {S_IFSOCK, "socket"},
      {S_IFCHR, "character device"},
      {S_IFBLK, "block device"},
  };
  for (const auto& k : kinds) {
    for (const bool behindLink : {false, true}) {
      SCOPED_TRACE(k.kind + (behindLink ? " behind a link" : ""));
      fs::remove_all(stage);
      MakeFile(stage + "/Content/a.uasset", "a");
      const std::string special = stage + "/Content/special";
      if (const std::string refused = MakeSpecialFile(special, k.type); !refused.empty()) {
        // Device nodes need the privilege to make them.
        ASSERT_NE(::geteuid(), 0u) << refused;
        continue;
      }
      std::string cause =
          special + " is a " + k.kind + ": only files, directories and links can be archived";
      if (behindLink) {
        // Met before the item itself.
        fs::create_symlink("Content/special", stage + "/A-link");
        cause = "link " + stage + "/A-link -> Content/special: " + fs::canonical(special).string() +
                " is a " + k.kind + ": only files, directories and links can be archived";
      }
      const std::string archive = Path("out.zip");
      LogCapture log;
      const Status status = Create(archive, stage, 9);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(),
                "Failed to read the files meta data for '" + archive + "'!");
      EXPECT_EQ(log.Lines().back(), "ERROR " + cause) << log.Text();
      EXPECT_FALSE(fs::exists(archive));
      EXPECT_FALSE(fs::exists(archive + ".part"));
    }
  }

  // A source that is a FIFO is refused the same way.
  ASSERT_EQ(MakeSpecialFile(Path("pipe"), S_IFIFO), "");
  LogCapture refused;
  ASSERT_FALSE(Create(Path("pipe.zip"), Path("pipe"), 9).ok());
  EXPECT_EQ(refused.Lines().back(), "ERROR " + Path("pipe") +
                                        " is a FIFO: only files, directories and links can be "
                                        "archived");

  fs::remove_all(stage);
  MakeFile(stage + "/a.txt", "first");
  MakeFile(stage + "/b.txt", "replaced");
  MakeFile(stage + "/c.txt", "never reached");
  Result<detail::FileList> files = readFilesMetadata(stage);
  ASSERT_TRUE(files);
  fs::remove(stage + "/b.txt");
  ASSERT_EQ(MakeSpecialFile(stage + "/b.txt", S_IFIFO), "");
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    LogCapture log;
    const Status status = createArchive(Path("late.zip"), *files, 9, threads);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              stage + "/b.txt is a FIFO: only files, directories and links can be archived");
    EXPECT_EQ(ReadBack(Path("late.zip.part")).Names(), std::vector<std::string>{"a.txt"});
  }
}

TEST_F(ArchiveTest, SourceLinkAndSourceFile) {
  MakeFile(Path("stage/a.txt"), "a");
  fs::create_symlink(Path("stage"), Path("stage-link"));
  ASSERT_OK(Create(Path("link.zip"), Path("stage-link"), 9));
  EXPECT_EQ(ReadBack(Path("link.zip")).Names(), std::vector<std::string>{"a.txt"});

  // A source naming one file yields that file under its own name.
  LogCapture log;
  ASSERT_OK(Create(Path("file.zip"), Path("stage/a.txt"), 9));
  EXPECT_TRUE(HasLine(log, "INFO [F] " + Path("stage/a.txt")));
  const ZipArchiveRead zip = ReadBack(Path("file.zip"));
  EXPECT_EQ(zip.Names(), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveTest, PermissionProblemsOfAnOrdinaryUser) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not stop the superuser";
  }
  // A directory that cannot be listed keeps its entry, without its contents.
  MakeFile(Path("stage/Locked/secret.txt"), "s");
  MakeFile(Path("stage/z.txt"), "z");
  ASSERT_EQ(::chmod(Path("stage/Locked").c_str(), 0), 0);
  LogCapture log;
  const Status status = Create(Path("out.zip"), Path("stage"), 9);
  ::chmod(Path("stage/Locked").c_str(), 0755);
  ASSERT_OK(status);
  EXPECT_TRUE(HasLine(log, "WARN open " + Path("stage/Locked") + ": Permission denied"));
  EXPECT_EQ(ReadBack(Path("out.zip")).Names(), (std::vector<std::string>{"Locked/", "z.txt"}));

  // A file that cannot be opened ends the archive before it.
  MakeFile(Path("stage/a.txt"), "a");
  MakeFile(Path("stage/b.txt"), "b", 0);
  LogCapture failing;
  ASSERT_FALSE(Create(Path("out.zip"), Path("stage"), 9).ok());
  EXPECT_TRUE(HasLine(failing, "ERROR open " + Path("stage/b.txt") + ": Permission denied"));
  EXPECT_EQ(ReadBack(Path("out.zip")).Names(),
            (std::vector<std::string>{"Locked/", "Locked/secret.txt", "a.txt"}));
  ExpectUnzipAccepts(Path("out.zip"));
}

// Whole files and the blocks of large ones are compressed on several
// threads; the archive must come out byte for byte the same whatever their
// number.
TEST_F(ArchiveTest, BytesDoNotDependOnTheNumberOfThreads) {
  // Below the real limit, so that a few files of each kind exercise both
  // ways and the edge between them.
  constexpr std::uint64_t kLimit = 256 * 1024;
  const std::string stage = Path("stage");
  // Random data whose second block opens with text from the end of the first:
  // only a block that starts from its predecessor's bytes finds the match.
  const std::string first = RandomBytes(512 * 1024, 4);
  const std::string repeating = first + first.substr(first.size() - 20000) + RandomBytes(3000, 5);
  MakeFile(stage + "/Content/repeating.bin", repeating);
  // Mostly incompressible, so its data passes the writer's buffer and the
  // local header is rewritten in the file rather than in the buffer.
  const std::string large = RandomBytes(1300000, 6) + SourceText(300000, 7);
  MakeFile(stage + "/Content/large.uasset", large);
  MakeFile(stage + "/Content/two.uasset", SourceText(600000, 8));      // header still buffered
  MakeFile(stage + "/Content/exact.bin", SourceText(1024 * 1024, 9));  // exactly two blocks
  const std::string atLimit = SourceText(kLimit, 50);
  MakeFile(stage + "/Content/limit.bin", atLimit);
  MakeFile(stage + "/Content/limit1.bin", SourceText(kLimit + 1, 51));
  for (int i = 0; i < 40; ++i) {
    MakeFile(stage + "/Source/file" + std::to_string(i) + ".cpp", SourceText(i * 997, 10 + i));
  }
  Result<detail::FileList> files = readFilesMetadata(stage);
  ASSERT_TRUE(files);

  for (const std::uint64_t limit : {kLimit, kWholeFileLimit}) {
    std::string reference;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit));
      const std::string archive =
          Path("threads" + std::to_string(threads) + "-" + std::to_string(limit) + ".zip");
      ASSERT_OK(createArchive(archive, *files, 9, threads, limit));
      const std::string bytes = test::ReadFile(archive);
      if (reference.empty()) {
        reference = bytes;
        continue;
      }
      EXPECT_TRUE(bytes == reference) << "archive differs from the one-thread archive";
    }
  }
  const std::string archive = Path("threads1-" + std::to_string(kLimit) + ".zip");
  const ZipArchiveRead zip = ReadBack(archive);
  EXPECT_EQ(zip.Find("Content/repeating.bin")->content, repeating);
  EXPECT_EQ(zip.Find("Content/large.uasset")->content, large);
  const std::size_t whole = ZlibDeflate(repeating, 9).size();
  EXPECT_LT(zip.Find("Content/repeating.bin")->rawData.size(), whole + 200)
      << "the second block must start from the first one's last bytes";
  EXPECT_EQ(zip.Find("Content/limit.bin")->rawData, LibdeflateDeflate(atLimit, 9))
      << "a file of the limit's size is compressed whole";
  EXPECT_NE(zip.Find("Content/limit1.bin")->rawData,
            LibdeflateDeflate(zip.Find("Content/limit1.bin")->content, 9))
      << "a byte more and it goes in blocks";
  ExpectUnzipAccepts(archive);

  // The thread count also comes from the environment.
  const test::ScopedEnv env(detail::kThreadsEnvVar, std::string("2"));
  ASSERT_OK(createArchive(Path("env.zip"), *files, 9, 0, kLimit));
  EXPECT_TRUE(test::ReadFile(Path("env.zip")) == test::ReadFile(archive));
}

TEST_F(ArchiveTest, MoreEntriesThanTheClassicCountHoldsUseZip64) {
  const std::string stage = Path("stage");
  constexpr int kFiles = 65600;
  for (int dir = 0; dir < 2; ++dir) {
    const std::string base = stage + "/d" + std::to_string(dir);
    MakeDir(base);
    for (int i = dir; i < kFiles; i += 2) {
      std::ofstream(base + "/" + std::to_string(i));
    }
  }
  MakeFile(stage + "/last.txt", "the end");
  LogCapture log;  // one line per entry, kept off the console
  ASSERT_OK(Create(Path("many.zip"), stage, 9));
  const ZipArchiveRead zip = ReadBack(Path("many.zip"));
  EXPECT_TRUE(zip.hasZip64End);
  EXPECT_EQ(zip.classicEntryCount, 0xFFFF);
  EXPECT_EQ(zip.entryCount, kFiles + 3u);
  EXPECT_EQ(zip.entries.back().central.name, "last.txt");
  EXPECT_EQ(zip.entries.back().content, "the end");
  ExpectUnzipAccepts(Path("many.zip"));
}

}  // namespace
}  // namespace kp::archive
