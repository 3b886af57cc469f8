#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "archive/archive.h"
#include "support/program_lookup.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

namespace kp::archive {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

class ArchiveVerifyTest : public test::TempDirTest {
 protected:
  // An archive of a tree with every kind of entry the writer makes: a
  // directory, an empty file, text that deflates, noise larger than one
  // read of the verifier, stored at level 0 and deflated at 9.
  std::string MakeArchive(const std::string& name, int level = 9) {
    test::WriteFile(Path("tree/Empty.txt"), "");
    fs::create_directories(Path("tree/Content/Empty"));
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
      text += "UPROPERTY() float Rock" + std::to_string(i) + ";\n";
    }
    test::WriteFile(Path("tree/Source/Rock.h"), text);
    std::mt19937 rng(7);
    std::string noise(3 << 20, '\0');
    for (char& byte : noise) {
      byte = static_cast<char>(rng());
    }
    test::WriteFile(Path("tree/Content/Noise.bin"), noise);
    EXPECT_OK(Create(Path(name), Path("tree"), level));
    return Path(name);
  }

  // Copies `source` to `name` and changes the copy's bytes.
  std::string Damaged(const std::string& source, const std::string& name,
                      const std::function<void(std::string&)>& change) {
    std::string bytes = test::ReadFile(source);
    change(bytes);
    test::WriteFile(Path(name), bytes);
    return Path(name);
  }
};

TEST_F(ArchiveVerifyTest, ArchivesOfTheWriterAndOfOtherToolsPass) {
  LogCapture log;
  EXPECT_OK(Verify(MakeArchive("deflated.zip", 9)));
  EXPECT_OK(Verify(MakeArchive("stored.zip", 0)));
  // Another writer's archive with a comment after the end record; its end
  // then given in the Zip64 form, the classic fields holding the markers.
  const test::ProgramResult python = test::RunProgram(
      {"/usr/bin/python3", "-c",
       "import struct, sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.comment = b'made elsewhere'\n"
       "    for i in range(50):\n"
       "        z.writestr('e/%d.txt' % i, 'entry %d\\n' % i * (i % 3))\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "end = data.rindex(b'PK\\x05\\x06')\n"
       "_, _, _, count, _, size, offset, comment = struct.unpack('<IHHHHIIH', data[end:end + 22])\n"
       "zip64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size,"
       " offset)\n"
       "locator = struct.pack('<IIQI', 0x07064b50, 0, end, 1)\n"
       "classic = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,"
       " 0xFFFFFFFF, comment)\n"
       "open(sys.argv[1], 'wb').write(data[:end] + zip64 + locator + classic + data[end + 22:])\n",
       Path("zip64.zip")});
  ASSERT_EQ(python.exitStatus, 0) << python.stderrText;
  ASSERT_TRUE(test::ReadZipFile(Path("zip64.zip")).hasZip64End);
  EXPECT_OK(Verify(Path("zip64.zip")));
  if (const std::string zip = test::FindProgram("zip"); zip != "zip") {
    ASSERT_EQ(
        test::RunProgram({zip, "-qr", Path("info-zip.zip"), "."}, {}, Path("tree")).exitStatus, 0);
    EXPECT_OK(Verify(Path("info-zip.zip")));
  }
  EXPECT_FALSE(log.Contains("ERROR")) << log.Text();
}

TEST_F(ArchiveVerifyTest, AnArchiveThatCannotBeReadWholeIsNamedWithItsCause) {
  const std::string good = MakeArchive("good.zip");
  const test::ZipArchiveRead read = test::ReadZipFile(good);
  ASSERT_EQ(read.error, "");
  const test::ZipEntryRead* rock = read.Find("Source/Rock.h");
  ASSERT_NE(rock, nullptr);
  const std::size_t rockData = rock->central.localHeaderOffset + rock->local.recordSize;
  const std::size_t rockLocal = rock->central.localHeaderOffset;
  const std::size_t central = read.centralOffset;

  const struct {
    const char* name;
    std::function<std::string()> make;
    std::string cause;
  } cases[] = {
      {"an empty file",
       [&] { return Damaged(good, "empty.zip", [](std::string& b) { b.clear(); }); }, "too short"},
      {"a text file",
       [&] {
         return Damaged(good, "text.zip", [](std::string& b) { b = std::string(4000, 'x'); });
       },
       "no end of central directory record"},
      {"cut before its end",
       [&] { return Damaged(good, "cut.zip", [](std::string& b) { b.resize(b.size() - 1); }); },
       "no end of central directory record"},
      {"cut to half, with the end records kept",
       [&] {
         return Damaged(good, "half.zip",
                        [&](std::string& b) { b = b.substr(0, b.size() / 2) + b.substr(central); });
       },
       "the central directory reaches past the end records"},
      {"a flipped byte in deflated data",
       [&] {
         return Damaged(good, "flipped.zip", [&](std::string& b) { b[rockData + 200] ^= 0x55; });
       },
       "'Source/Rock.h'"},
      {"a wrong CRC-32 in the central directory",
       [&] {
         return Damaged(good, "crc.zip", [&](std::string& b) {
           std::size_t at = central;
           while (b.compare(at + 46, 13, "Source/Rock.h") != 0) {
             at += 46 + static_cast<unsigned char>(b[at + 28]) +
                   (static_cast<unsigned char>(b[at + 29]) << 8) +
                   static_cast<unsigned char>(b[at + 30]) +
                   (static_cast<unsigned char>(b[at + 31]) << 8);
           }
           b[at + 16] ^= 1;
         });
       },
       "the CRC-32 of 'Source/Rock.h' differs"},
      {"a broken local header",
       [&] { return Damaged(good, "local.zip", [&](std::string& b) { b[rockLocal] = 'X'; }); },
       "no local header for 'Source/Rock.h'"},
      {"a directory of that name",
       [&] {
         fs::create_directories(Path("directory.zip"));
         return Path("directory.zip");
       },
       "directory.zip"},
      // What would be read is not the file at the path.
      {"a link to a good archive",
       [&] {
         fs::create_symlink(good, Path("link.zip"));
         return Path("link.zip");
       },
       "open " + Path("link.zip") + ": not a regular file"},
      // Nothing waits for a writer that never comes.
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo(Path("fifo.zip").c_str(), 0600), 0);
         return Path("fifo.zip");
       },
       "open " + Path("fifo.zip") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    LogCapture log;
    const Status status = Verify(path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "The archive '" + path + "' is not a readable zip archive!");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.Text();
    EXPECT_EQ(lines[0], "INFO Verifying the archive...");
    EXPECT_EQ(lines[1], "INFO  - Archive: " + path);
    EXPECT_EQ(lines[2].rfind("ERROR " + path + ": ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(c.cause), std::string::npos) << lines[2];
  }

  LogCapture log;
  const Status missing = Verify(Path("missing.zip"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Could not find the archive '" + Path("missing.zip") + "'!");
}

TEST_F(ArchiveVerifyTest, TheDigestIsTheSizeAndTheSha256OfTheBytes) {
  const struct {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read, so that the pieces join up.
      {std::string(3 << 20, 'a'),
       "6f850bc94ae6f7de14297c01616c36d712d22864497b28a63b81d776b035e656"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    test::WriteFile(Path("file"), c.content);
    Result<platform::File> file = platform::File::OpenForReading(Path("file"));
    ASSERT_TRUE(file) << file.error().message();
    Result<FileDigest> digest = DigestOf(*file);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(digest->size, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(digest->sha256, c.sha256);
  }
}

// An archive kept open as it was written or checked: the file at its
// path, with that file's size and SHA-256.
TEST_F(ArchiveVerifyTest, AKeptArchiveIsTheFileAtItsPathWithItsDigest) {
  MakeArchive("tree.zip");  // the tree
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "checked");
    Result<OpenArchive> kept =
        written ? CreateAndOpen(Path("kept.zip"), Path("tree"), 6) : OpenVerified(Path("tree.zip"));
    ASSERT_TRUE(kept) << kept.error().message();
    const std::string path = written ? Path("kept.zip") : Path("tree.zip");
    EXPECT_EQ(kept->file.path(), path);
    EXPECT_EQ(platform::EntryId(path).value(), kept->file.Id().value());
    Result<platform::File> again = platform::File::OpenForReading(path);
    ASSERT_TRUE(again) << again.error().message();
    const Result<FileDigest> digest = DigestOf(*again);
    ASSERT_TRUE(digest);
    EXPECT_EQ(kept->digest.size, digest->size);
    EXPECT_EQ(kept->digest.sha256, digest->sha256);
  }
}

}  // namespace
}  // namespace kp::archive
