#include "archive/deflate_pipeline.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system.h"

namespace kp::archive::detail {

namespace {

// Bookkeeping per job besides its buffers.
constexpr std::size_t kJobOverhead = 4 * 1024;
// What a block of a large file holds at worst: its dictionary, a full block
// and the block's compressed form.
constexpr std::size_t kMaxBlockJobCost = kDictionarySize + 2 * kBlockSize + 2 * kJobOverhead;
// The room for blocks grows with the threads up to this.
constexpr std::size_t kMaxBlockBudget = 16 * 1024 * 1024;

// What a block holds while zlib compresses it: its dictionary, its data and
// room for the compressed form.
std::size_t blockCost(std::size_t dictionary, std::size_t size) {
  return kJobOverhead + dictionary + size + size + size / 1024 + 1024;
}

// What a file compressed whole holds: its data and room for the compressed
// form at worst.
std::size_t wholeCost(std::uint64_t size) {
  const auto bytes = static_cast<std::size_t>(size);
  return kJobOverhead + bytes + libdeflate_deflate_compress_bound(nullptr, bytes);
}

// Something for an empty input to point at.
const char kNothing = 0;

// Reads until `size` bytes are in or the file ends.
Result<std::size_t> readFully(platform::File& file, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    Result<std::size_t> n = file.Read(std::span<char>(buffer + done, size - done));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    done += *n;
  }
  return done;
}

}  // namespace

std::optional<DeflateSettings> DeflateParameters(int compressionLevel) {
  DeflateSettings settings;
  settings.zlibStrategy = Z_DEFAULT_STRATEGY;
  if (compressionLevel == -2) {
    // The level plays no part once the strategy is Huffman only; it must
    // not be 0, which would mean stored blocks.
    settings.zlibLevel = 1;
    settings.zlibStrategy = Z_HUFFMAN_ONLY;
    settings.wholeLevel = -1;
    return settings;
  }
  if (compressionLevel == -1) {
    compressionLevel = 6;
  }
  if (compressionLevel < 0 || compressionLevel > 9) {
    return std::nullopt;
  }
  // Both libraries read 1 to 9 alike, fastest to best, and 0 as stored
  // blocks inside the Deflate stream.
  settings.zlibLevel = compressionLevel;
  settings.wholeLevel = compressionLevel;
  return settings;
}

struct DeflatePipeline::Job {
  Block block;
  // The dictionary (its first `dictionarySize` bytes), then the data.
  std::unique_ptr<char[]> input;
  std::size_t dictionarySize = 0;
  std::size_t inputSize = 0;
  std::size_t cost = 0;
  bool compress = true;
  // All of the entry's data: compressed in one go with libdeflate.
  bool whole = false;
  bool done = false;
};

struct DeflatePipeline::OpenFile {
  std::size_t entryIndex = 0;
  platform::File file;
  std::uint64_t remaining = 0;
  // The last bytes read, up to kDictionarySize: the next block's dictionary.
  std::string tail;
};

// A worker's compressors, each made when first needed: libdeflate for
// whole files, one raw zlib stream, reset for every block, for the others.
class DeflatePipeline::Compressor {
 public:
  explicit Compressor(const DeflateSettings& settings) : settings_(settings) {}
  ~Compressor() {
    if (zlibReady_) {
      deflateEnd(&stream_);
    }
    if (whole_ != nullptr) {
      libdeflate_free_compressor(whole_);
    }
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Compresses the job's data into its block; the cause when that fails.
  std::string Run(Job& job) {
    const char* const input = job.input ? job.input.get() : &kNothing;
    const char* const data = input + job.dictionarySize;
    std::string cause = job.whole ? runWhole(job, data) : runBlock(job, input, data);
    if (!cause.empty()) {
      return cause;
    }
    job.block.crc = libdeflate_crc32(0, data, job.inputSize);
    job.block.size = job.inputSize;
    job.input.reset();
    return {};
  }

 private:
  std::string runWhole(Job& job, const char* data) {
    if (whole_ == nullptr) {
      whole_ = libdeflate_alloc_compressor(settings_.wholeLevel);
      if (whole_ == nullptr) {
        return "deflate: cannot start the compressor";
      }
    }
    const std::size_t bound = libdeflate_deflate_compress_bound(whole_, job.inputSize);
    auto out = std::make_unique_for_overwrite<char[]>(bound);
    const std::size_t produced =
        libdeflate_deflate_compress(whole_, data, job.inputSize, out.get(), bound);
    if (produced == 0) {
      return "deflate: the compressed data does not fit its bound";
    }
    // Only what it takes stays in memory until the entry is written.
    job.block.data.assign(out.get(), produced);
    return {};
  }

  std::string runBlock(Job& job, const char* input, const char* data) {
    if (!zlibReady_) {
      zlibReady_ = deflateInit2(&stream_, settings_.zlibLevel, Z_DEFLATED, -MAX_WBITS, 8,
                                settings_.zlibStrategy) == Z_OK;
      if (!zlibReady_) {
        return "deflate: cannot start the compressor";
      }
    }
    const auto size = static_cast<uInt>(job.inputSize);
    if (deflateReset(&stream_) != Z_OK) {
      return failure("reset");
    }
    if (job.dictionarySize > 0 &&
        deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(input),
                             static_cast<uInt>(job.dictionarySize)) != Z_OK) {
      return failure("dictionary");
    }
    const int flush = job.block.last ? Z_FINISH : Z_SYNC_FLUSH;
    std::string& out = job.block.data;
    out.resize(deflateBound(&stream_, size) + 64);
    // zlib's input pointer is not const, but deflate only reads through it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = size;
    std::size_t produced = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
      stream_.avail_out = static_cast<uInt>(out.size() - produced);
      const int result = deflate(&stream_, flush);
      produced = out.size() - stream_.avail_out;
      if (result == Z_STREAM_ERROR) {
        return failure("compress");
      }
      const bool finished = flush == Z_FINISH ? result == Z_STREAM_END
                                              : stream_.avail_in == 0 && stream_.avail_out != 0;
      if (finished) {
        break;
      }
      out.resize(out.size() * 2);
    }
    out.resize(produced);
    out.shrink_to_fit();
    return {};
  }

  std::string failure(std::string_view step) const {
    return "deflate " + std::string(step) + ": " + (stream_.msg ? stream_.msg : "stream error");
  }

  DeflateSettings settings_;
  z_stream stream_{};
  bool zlibReady_ = false;
  libdeflate_compressor* whole_ = nullptr;
};

DeflatePipeline::DeflatePipeline(const std::vector<fileMetadata>& files,
                                 const DeflateSettings& settings, unsigned threads,
                                 std::uint64_t wholeFileLimit)
    : files_(files), settings_(settings), wholeFileLimit_(wholeFileLimit) {
  useDictionary_ = settings_.zlibLevel > 0 && settings_.zlibStrategy != Z_HUFFMAN_ONLY;
  threads = std::clamp(threads, 1u, kMaxThreads);
  // Room for the blocks of every thread and the next ones, and, with whole
  // files, for one in progress and the next one whatever their size.
  budget_ = std::min<std::size_t>((2 * threads + 2) * kMaxBlockJobCost, kMaxBlockBudget);
  if (settings_.wholeLevel >= 0) {
    budget_ = std::max(budget_, 2 * wholeCost(wholeFileLimit_));
  }
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, Next does the work itself
    }
  }
}

DeflatePipeline::~DeflatePipeline() { Stop(); }

void DeflatePipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  doneCv_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  open_.reset();
  queue_.clear();
}

void DeflatePipeline::work() {
  Compressor compressor(settings_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (runOne(lock, compressor)) {
  }
}

bool DeflatePipeline::runOne(std::unique_lock<std::mutex>& lock, Compressor& compressor) {
  workCv_.wait(lock, [this] {
    return stopping_ || exhausted_ || inFlight_ == 0 || inFlight_ + nextCost() <= budget_;
  });
  if (stopping_ || exhausted_) {
    return false;
  }
  std::unique_ptr<Job> taken = takeJob();
  if (!taken) {
    doneCv_.notify_all();
    return false;
  }
  Job* job = taken.get();
  inFlight_ += job->cost;
  queue_.push_back(std::move(taken));
  if (job->compress) {
    lock.unlock();
    std::string cause = compressor.Run(*job);
    lock.lock();
    if (!cause.empty()) {
      job->block.error = std::move(cause);
      job->block.data.clear();
      job->input.reset();
      exhausted_ = true;
    }
    // The input is gone: the job holds only its compressed form now.
    inFlight_ -= job->cost;
    job->cost = kJobOverhead + job->block.data.capacity();
    inFlight_ += job->cost;
    workCv_.notify_all();
  }
  job->done = true;
  doneCv_.notify_all();
  return true;
}

std::optional<Block> DeflatePipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    if (!inlineCompressor_) {
      inlineCompressor_ = std::make_unique<Compressor>(settings_);
    }
    while (!stopping_ && (queue_.empty() || !queue_.front()->done)) {
      if (!runOne(lock, *inlineCompressor_)) {
        break;
      }
    }
  }
  doneCv_.wait(lock, [this] {
    return stopping_ || (!queue_.empty() && queue_.front()->done) || (queue_.empty() && exhausted_);
  });
  if (stopping_ || queue_.empty()) {
    return std::nullopt;
  }
  std::unique_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  inFlight_ -= job->cost;
  workCv_.notify_all();
  return std::move(job->block);
}

const Result<ItemInfo>* DeflatePipeline::peek() {
  while (nextEntry_ < files_.size() && files_[nextEntry_].IsDir) {
    ++nextEntry_;
  }
  if (nextEntry_ == files_.size()) {
    return nullptr;
  }
  if (!peeked_ || peeked_->entryIndex != nextEntry_) {
    peeked_.emplace(Peeked{nextEntry_, Examine(files_[nextEntry_].DiskPath)});
  }
  return &peeked_->info;
}

bool DeflatePipeline::compressWhole(std::uint64_t size) const {
  return settings_.wholeLevel >= 0 && size <= wholeFileLimit_;
}

std::size_t DeflatePipeline::nextCost() {
  if (open_) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, open_->remaining));
    return blockCost(useDictionary_ ? open_->tail.size() : 0, size);
  }
  const Result<ItemInfo>* info = peek();
  if (info == nullptr || !*info) {
    return kJobOverhead;
  }
  if ((*info)->kind != ItemKind::kRegular) {
    // A link to a directory holds its target, a path; anything else nothing.
    return wholeCost(4096);
  }
  if (compressWhole((*info)->size)) {
    return wholeCost((*info)->size);
  }
  return blockCost(0, static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, (*info)->size)));
}

std::unique_ptr<DeflatePipeline::Job> DeflatePipeline::takeJob() {
  if (!open_ && peek() == nullptr) {
    exhausted_ = true;
    return nullptr;
  }
  auto job = std::make_unique<Job>();
  if (open_) {
    job->block.entryIndex = open_->entryIndex;
    readBlock(*job);
  } else {
    job->block.entryIndex = nextEntry_++;
    job->block.first = true;
    startEntry(*job);
  }
  if (!job->compress) {
    job->cost = kJobOverhead + job->dictionarySize + job->inputSize;
  } else if (job->whole) {
    job->cost = wholeCost(job->inputSize);
  } else {
    job->cost = blockCost(job->dictionarySize, job->inputSize);
  }
  return job;
}

void DeflatePipeline::startEntry(Job& job) {
  const fileMetadata& item = files_[job.block.entryIndex];
  const std::string& path = item.DiskPath;
  Result<ItemInfo> info = std::move(peeked_->info);
  peeked_.reset();
  if (!item.LinkTarget.empty()) {
    // A link to a directory inside the source: the entry holds the link,
    // with the relative target the collection worked out.
    Result<ItemInfo> link = ExamineLink(path);
    if (!link || link->kind != ItemKind::kSymlink) {
      fail(job, link ? "lstat " + path + ": no longer a link" : link.error().message());
      return;
    }
    job.block.last = true;
    job.whole = settings_.wholeLevel >= 0;
    job.block.info = *link;
    job.block.info.size = item.LinkTarget.size();
    job.input = std::make_unique_for_overwrite<char[]>(item.LinkTarget.size() + 1);
    std::memcpy(job.input.get(), item.LinkTarget.data(), item.LinkTarget.size());
    job.inputSize = item.LinkTarget.size();
    return;
  }
  if (!info) {
    fail(job, info.error().message());
    return;
  }
  job.block.info = *info;
  if (info->kind == ItemKind::kRegular) {
    Result<platform::File> file = platform::File::OpenForReading(path);
    if (!file) {
      fail(job, file.error().message());
      return;
    }
    if (compressWhole(info->size)) {
      readWhole(job, *file, static_cast<std::size_t>(info->size));
      return;
    }
    open_ = std::make_unique<OpenFile>();
    open_->entryIndex = job.block.entryIndex;
    open_->file = std::move(*file);
    open_->remaining = info->size;
    readBlock(job);
    return;
  }
  job.block.last = true;
  job.whole = settings_.wholeLevel >= 0;
  if (info->kind == ItemKind::kDirectory) {
    // Listed as something else, so replaced since: never archive what is
    // below it unchecked.
    fail(job, "read " + path + ": " + platform::ErrorText(EISDIR));
    return;
  }
  // A FIFO, socket or device: its entry carries its mode and no data; it is
  // never opened, so nothing can block or run without end.
  job.block.info.size = 0;
}

void DeflatePipeline::readWhole(Job& job, platform::File& file, std::size_t size) {
  job.whole = true;
  job.block.last = true;
  job.input = std::make_unique_for_overwrite<char[]>(size + 1);
  // A file that shrank since it was examined ends where its data ends; one
  // that grew is taken up to the size it had.
  Result<std::size_t> got = readFully(file, job.input.get(), size);
  (void)file.Close();
  if (!got) {
    fail(job, got.error().message());
    return;
  }
  job.inputSize = *got;
}

void DeflatePipeline::readBlock(Job& job) {
  OpenFile& open = *open_;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, open.remaining));
  const std::size_t dictionary = useDictionary_ ? open.tail.size() : 0;
  job.input = std::make_unique_for_overwrite<char[]>(dictionary + wanted + 1);
  std::memcpy(job.input.get(), open.tail.data(), dictionary);
  char* const data = job.input.get() + dictionary;
  Result<std::size_t> got = readFully(open.file, data, wanted);
  if (!got) {
    fail(job, got.error().message());
    return;
  }
  job.dictionarySize = dictionary;
  job.inputSize = *got;
  // A file that shrank since it was examined ends where its data ends; one
  // that grew is taken up to the size it had.
  open.remaining = *got < wanted ? 0 : open.remaining - wanted;
  if (open.remaining == 0) {
    job.block.last = true;
    (void)open.file.Close();
    open_.reset();
    return;
  }
  if (useDictionary_) {
    if (*got >= kDictionarySize) {
      open.tail.assign(data + *got - kDictionarySize, kDictionarySize);
    } else {
      open.tail.append(data, *got);
      if (open.tail.size() > kDictionarySize) {
        open.tail.erase(0, open.tail.size() - kDictionarySize);
      }
    }
  }
}

void DeflatePipeline::fail(Job& job, std::string cause) {
  job.block.error = std::move(cause);
  job.block.last = true;
  job.compress = false;
  job.input.reset();
  job.inputSize = 0;
  job.dictionarySize = 0;
  open_.reset();
  exhausted_ = true;
}

}  // namespace kp::archive::detail
