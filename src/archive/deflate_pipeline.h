#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  // The compressed bytes, held by the pipeline until the next call of Next
  // or Stop.
  std::string_view data;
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
// data is the same whatever the number of threads and the budget.
//
// Memory is bounded by one budget shared by every thread: the jobs taken and
// not yet written (their data and the room for its compressed form) and the
// compressors count against it, and a job that would pass it waits until
// earlier ones are written; when nothing else is in flight, one job goes
// ahead however large. Compressors are kept in a pool and lent to whichever
// thread has a job, so that their number follows what the budget lets run
// at once rather than the number of threads; an idle one is given up when
// its room is needed. At most one source file is open at a time.
class DeflatePipeline {
 public:
  DeflatePipeline(const FileList& files, const DeflateSettings& settings, unsigned threads,
                  std::uint64_t wholeFileLimit = kWholeFileLimit,
                  std::size_t memoryBudget = kMemoryBudget);
  ~DeflatePipeline();
  DeflatePipeline(const DeflatePipeline&) = delete;
  DeflatePipeline& operator=(const DeflatePipeline&) = delete;

  // The next block in archive order, waiting for it; nothing once the last
  // block (or a block with an error) has been handed out. The block counts
  // against the budget until the next call: the caller writes it meanwhile.
  std::optional<Block> Next();

  // Stops the workers and closes the source file in progress.
  void Stop();

  // The most bytes that the budget counted in flight at once, and the most
  // compressors that existed at once.
  std::size_t PeakInFlight();
  std::size_t PeakCompressors();

 private:
  struct Job;
  struct OpenFile;
  class Compressor;
  // The compressor a job needs: libdeflate for a whole file, a zlib stream
  // for a block, or none when the job carries an error.
  enum Tool { kWhole = 0, kBlocks = 1, kNoTool = 2 };
  // Buffers not in use, by their size: a job takes the smallest that holds
  // what it needs, so that the buffers for reading and compressing go from
  // file to file instead of back to the allocator, which would either keep
  // them in pools of its own or take them from the system every time.
  using IdleBuffers = std::multimap<std::size_t, std::unique_ptr<char[]>>;
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  // What the next job will take: buffers for its data and for its
  // compressed form, and a compressor; nothing for a job that fails.
  struct Need {
    std::size_t input = 0;
    std::size_t output = 0;
    Tool tool = kNoTool;
  };

  // The item that the next entry's job starts with, examined ahead of
  // reading it so that the job's size is known before it is taken.
  struct Peeked {
    std::size_t entryIndex = 0;
    Result<ItemInfo> info;
  };

  void work();
  // Takes the next job and compresses it with the lock released. False when
  // there is nothing left to take.
  bool runOne(std::unique_lock<std::mutex>& lock);
  // Whether the next job may be taken now; gives up idle buffers and
  // compressors to make room for it.
  bool admit();
  // The idle buffer that would serve `size` bytes, passing over `other`;
  // the end when none would.
  IdleBuffers::iterator findIdle(std::size_t size, IdleBuffers::iterator other);
  // The bytes that taking what `need` asks for would add, with the idle
  // buffers it would take in `chosen`.
  std::size_t plan(const Need& need, IdleBuffers::iterator chosen[2]);
  // Gives up one idle buffer that is not `chosen`, else one idle compressor
  // (keeping one of the kind `keep`); false when there is none to give up.
  bool dropIdle(Tool keep, const IdleBuffers::iterator chosen[2]);
  void dropBuffer(IdleBuffers::iterator buffer);
  // The smallest idle buffer that holds `size` bytes, or a new one.
  Buffer takeBuffer(std::size_t size);
  // Keeps the buffer for the next jobs, the largest ones going when more
  // than kIdleBytes would wait unused.
  void giveBack(Buffer& buffer);
  // Compresses the job with a compressor from the pool, the lock released
  // meanwhile; the cause when that fails.
  std::string compress(std::unique_lock<std::mutex>& lock, Job& job);
  void count(std::size_t bytes);
  // The job handed out last, which the caller is done with now.
  void release(std::unique_ptr<Job> job);
  // The item of the next file entry, examined once; nullptr when none is left.
  const Result<ItemInfo>* peek();
  Need nextNeed();
  bool compressWhole(std::uint64_t size) const;
  // The next job in archive order, read from its file; nullptr when none.
  std::unique_ptr<Job> takeJob();
  void startEntry(Job& job);
  void readWhole(Job& job, platform::File& file, std::size_t size);
  void readBlock(Job& job);
  void fail(Job& job, std::string cause);

  const FileList& files_;
  DeflateSettings settings_;
  std::uint64_t wholeFileLimit_ = 0;
  bool useDictionary_ = false;
  std::size_t budget_ = 0;

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  // Jobs taken and not yet handed out, in archive order, and the one handed
  // out last, whose data the caller is writing.
  std::deque<std::unique_ptr<Job>> queue_;
  std::unique_ptr<Job> handedOut_;
  // The bytes that the budget counts: every buffer, in use or idle, every
  // compressor, busy or idle, and the bookkeeping of the jobs.
  std::size_t inFlight_ = 0;
  std::size_t peakInFlight_ = 0;
  IdleBuffers idleBuffers_;
  std::size_t idleBytes_ = 0;
  // Idle compressors by kind, and how many exist in all.
  std::vector<std::unique_ptr<Compressor>> idleCompressors_[2];
  std::size_t compressors_ = 0;
  std::size_t peakCompressors_ = 0;
  bool exhausted_ = false;
  bool stopping_ = false;
  std::size_t nextEntry_ = 0;
  std::optional<Peeked> peeked_;
  std::unique_ptr<OpenFile> open_;
  std::vector<std::thread> threads_;
};

}  // namespace kp::archive::detail
