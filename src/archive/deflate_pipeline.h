#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_detail.h"
#include "platform/file.h"

namespace kp::archive::detail {

// Uncompressed bytes per block of a large file. Fixed, so the archive does not
// depend on the number of threads.
inline constexpr std::size_t kBlockSize = 512 * 1024;
// The history a block's compression starts from: the window of Deflate.
inline constexpr std::size_t kDictionarySize = 32 * 1024;
// How a compression level is carried out.
struct DeflateSettings {
  // zlib's level and strategy, for the blocks of large files.
  int zlibLevel = 6;
  int zlibStrategy = 0;
  // libdeflate's level for the files compressed whole; -1 when zlib
  // compresses every file (Huffman coding only, which libdeflate lacks).
  int wholeLevel = -1;
};

// The settings of a compression level (-2 to 9); nothing when the level is
// out of range. Level -1 is the default, 6, with both compressors; level 0
// makes stored blocks with both.
std::optional<DeflateSettings> DeflateParameters(int compressionLevel);

// One piece of an entry's raw Deflate data, handed out in archive order.
struct Block {
  std::size_t entryIndex = 0;
  // The first block of its entry; `info` tells what examining the item found
  // (for a link to a directory: the link itself, its target as data).
  bool first = false;
  // The entry's data ends with this block (a final Deflate block).
  bool last = false;
  ItemInfo info;
  // Why the item could not be examined, opened, read or compressed; such a
  // block carries no data and is the last one handed out.
  std::string error;
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Compresses the files of an entry list on worker threads while the caller
// takes the results in list order. Directories are skipped. Files are read
// one after the other. A file up to the whole-file limit is read into one
// block and compressed in one go with libdeflate. A larger one is read in
// blocks of kBlockSize, and zlib compresses every block on its own, starting
// from the previous kDictionarySize bytes of its file as a preset dictionary
// and ending on a byte boundary (a sync flush, or the final block), so the
// blocks of a file joined in order form one Deflate stream. Either way the
// data is the same whatever the number of threads. The bytes that jobs hold
// are bounded; at most one source file is open at a time.
class DeflatePipeline {
 public:
  DeflatePipeline(const std::vector<fileMetadata>& files, const DeflateSettings& settings,
                  unsigned threads, std::uint64_t wholeFileLimit = kWholeFileLimit);
  ~DeflatePipeline();
  DeflatePipeline(const DeflatePipeline&) = delete;
  DeflatePipeline& operator=(const DeflatePipeline&) = delete;

  // The next block in archive order, waiting for it; nothing once the last
  // block (or a block with an error) has been handed out.
  std::optional<Block> Next();

  // Stops the workers and closes the source file in progress.
  void Stop();

 private:
  struct Job;
  struct OpenFile;
  class Compressor;

  // The item that the next entry's job starts with, examined ahead of
  // reading it so that the job's size is known before it is taken.
  struct Peeked {
    std::size_t entryIndex = 0;
    Result<ItemInfo> info;
  };

  void work();
  // Takes the next job and compresses it with the lock released. False when
  // there is nothing left to take.
  bool runOne(std::unique_lock<std::mutex>& lock, Compressor& compressor);
  // The item of the next file entry, examined once; nullptr when none is left.
  const Result<ItemInfo>* peek();
  // The bytes that the next job will hold while it is compressed.
  std::size_t nextCost();
  bool compressWhole(std::uint64_t size) const;
  // The next job in archive order, read from its file; nullptr when none.
  std::unique_ptr<Job> takeJob();
  void startEntry(Job& job);
  void readWhole(Job& job, platform::File& file, std::size_t size);
  void readBlock(Job& job);
  void fail(Job& job, std::string cause);

  const std::vector<fileMetadata>& files_;
  DeflateSettings settings_;
  std::uint64_t wholeFileLimit_ = 0;
  bool useDictionary_ = false;
  // The bytes that jobs taken and not yet handed out may hold together; one
  // job is always allowed, however large.
  std::size_t budget_ = 0;

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  // Jobs taken and not yet handed out, in archive order.
  std::deque<std::unique_ptr<Job>> queue_;
  std::size_t inFlight_ = 0;
  bool exhausted_ = false;
  bool stopping_ = false;
  std::size_t nextEntry_ = 0;
  std::optional<Peeked> peeked_;
  std::unique_ptr<OpenFile> open_;
  std::vector<std::thread> threads_;
  // Used by Next when no thread could be started.
  std::unique_ptr<Compressor> inlineCompressor_;
};

}  // namespace kp::archive::detail
