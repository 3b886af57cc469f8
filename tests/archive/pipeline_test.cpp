// The compressing pipeline's threads and memory, and the compact file list,
// on every platform the suite runs on.

#include "archive/deflate_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_detail.h"
#include "filesystem/path.h"
#include "platform/fs_path.h"
#include "platform/system.h"
#include "support/archive_data.h"
#include "support/test_support.h"
#include "support/zip_reader.h"

namespace kp::archive::detail {
namespace {

using test::LogCapture;
using test::RandomBytes;
using test::SourceText;

class ArchivePipelineTest : public test::TempDirTest {};

// More threads than processors would only take turns on them: the variable
// can lower the count, never raise it.
TEST(ArchiveThreadsTest, NeverMoreThanTheUsableProcessors) {
  const unsigned processors = platform::UsableProcessorCount();
  const struct {
    const char* value;  // nullptr: not set
    unsigned expected;
  } cases[] = {
      {nullptr, processors}, {"1", 1},           {"64", processors}, {"100000", processors},
      {"0", processors},     {"-2", processors}, {"2x", processors}, {"", processors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "not set" : c.value);
    const std::string value = c.value == nullptr ? "" : c.value;
    const test::ScopedEnv env(kThreadsEnvVar, c.value == nullptr ? nullptr : &value);
    EXPECT_EQ(archiveThreadCount(), c.expected);
  }
  if (processors > 1) {
    const test::ScopedEnv env(kThreadsEnvVar, std::to_string(processors - 1));
    EXPECT_EQ(archiveThreadCount(), processors - 1);
  }
}

// The list keeps one prefix for the disk paths; a source given as "." or
// as a bare file name has none, and its items' disk paths are their names.
TEST_F(ArchivePipelineTest, TheFileListGivesBackEveryItemAsCollected) {
  test::WriteFile(platform::ToFsPath(Path("stage/Content/a.uasset")), "a");
  std::filesystem::create_directories(platform::ToFsPath(Path("stage/Empty")));
  test::WriteFile(platform::ToFsPath(Path("stage/z.txt")), "z");
  // Disk paths are the cleaned source joined with the names below it, by
  // the system's separator; archive paths have "/" between the names.
  const auto disk = [](std::initializer_list<std::string_view> names) {
    return filesystem::JoinPath(names);
  };
  const struct {
    std::string source;
    std::vector<fileMetadata> items;
  } cases[] = {
      {"stage",
       {{disk({"stage", "Content"}), "Content/", true},
        {disk({"stage", "Content", "a.uasset"}), "Content/a.uasset", false},
        {disk({"stage", "Empty"}), "Empty/", true},
        {disk({"stage", "z.txt"}), "z.txt", false}}},
      {"stage/Content", {{disk({"stage", "Content", "a.uasset"}), "a.uasset", false}}},
      {"stage/z.txt", {{disk({"stage", "z.txt"}), "z.txt", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    LogCapture log;
    Result<FileList> files = readFilesMetadata(c.source);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ((*files)[i], c.items[i]);
    }
  }

  std::filesystem::current_path(platform::ToFsPath(Path("stage")));
  for (const std::string source : {".", "z.txt"}) {
    SCOPED_TRACE(source);
    LogCapture log;
    Result<FileList> files = readFilesMetadata(source);
    ASSERT_TRUE(files);
    ASSERT_GE(files->size(), 1u);
    if (source == ".") {
      ASSERT_EQ(files->size(), 4u);
      EXPECT_EQ((*files)[1],
                (fileMetadata{disk({"Content", "a.uasset"}), "Content/a.uasset", false}));
    }
    EXPECT_EQ((*files)[files->size() - 1], (fileMetadata{"z.txt", "z.txt", false}));
    ASSERT_OK(createArchive(Path("dot.zip"), *files, 9));
    EXPECT_EQ(test::ReadZipFile(Path("dot.zip")).error, "");
  }
}

// However many threads compress, the buffers and compressors in flight stay
// within the budget (a budget of 2 MiB holds three compressors at most,
// even with 32 threads), a budget smaller than any file only makes the
// files go one at a time, and the archive is the same byte for byte.
TEST_F(ArchivePipelineTest, MemoryStaysWithinTheBudgetWhateverTheThreads) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  constexpr std::size_t kSmallBudget = 2 * 1024 * 1024;
  const std::string stage = Path("stage");
  for (int i = 0; i < 24; ++i) {
    const std::size_t size = (i * 20011) % (kLimit + 1);
    test::WriteFile(platform::ToFsPath(stage + "/Source/file" + std::to_string(i) + ".cpp"),
                    i % 3 == 0 ? RandomBytes(size, i) : SourceText(size, i));
  }
  // Larger than the limit, so that they go in blocks; one ends part-way.
  test::WriteFile(platform::ToFsPath(stage + "/Content/large.uasset"),
                  SourceText(500000, 90) + RandomBytes(200000, 91));
  test::WriteFile(platform::ToFsPath(stage + "/Content/two.uasset"),
                  SourceText(2 * kBlockSize, 92));
  LogCapture log;
  Result<FileList> files = readFilesMetadata(stage);
  ASSERT_TRUE(files);
  ASSERT_OK(createArchive(Path("reference.zip"), *files, 6, 1, kLimit));
  const std::string reference = test::ReadFile(platform::ToFsPath(Path("reference.zip")));
  ASSERT_EQ(test::ReadZipFile(Path("reference.zip")).error, "");

  const struct {
    unsigned threads;
    std::size_t budget;
  } cases[] = {
      {4, kMemoryBudget},
      {32, kMemoryBudget},
      {1, kSmallBudget},
      {4, kSmallBudget},
      {32, kSmallBudget},
      {1, 1},
      {32, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, budget " + std::to_string(c.budget));
    const std::string archive = Path("out.zip");
    ASSERT_OK(createArchive(archive, *files, 6, c.threads, kLimit, c.budget));
    EXPECT_TRUE(test::ReadFile(platform::ToFsPath(archive)) == reference) << "archive differs";

    DeflatePipeline pipeline(*files, *DeflateParameters(6), c.threads, kLimit, c.budget);
    std::size_t blocks = 0;
    while (std::optional<Block> block = pipeline.Next()) {
      ASSERT_EQ(block->error, "");
      ++blocks;
    }
    EXPECT_EQ(blocks, 24u + 2u + 2u);
    if (c.budget > 1) {
      EXPECT_LE(pipeline.PeakInFlight(), c.budget);
    }
    if (c.budget == kSmallBudget) {
      EXPECT_LE(pipeline.PeakCompressors(), 3u);
    }
  }
}

}  // namespace
}  // namespace kp::archive::detail
