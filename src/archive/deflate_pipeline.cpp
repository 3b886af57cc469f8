#include "archive/deflate_pipeline.h"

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
// What the largest job holds at worst: its dictionary, a full block and the
// block's compressed form.
constexpr std::size_t kMaxJobCost = kDictionarySize + 2 * kBlockSize + 2 * kJobOverhead;
// Memory in flight never grows past this, whatever the number of threads.
constexpr std::size_t kMaxBudget = 16 * 1024 * 1024;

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

bool DeflateParameters(int compressionLevel, int& zlibLevel, int& strategy) {
  strategy = Z_DEFAULT_STRATEGY;
  if (compressionLevel == -2) {
    // The level plays no part once the strategy is Huffman only; it must
    // not be 0, which would mean stored blocks.
    zlibLevel = 1;
    strategy = Z_HUFFMAN_ONLY;
    return true;
  }
  if (compressionLevel == -1) {
    zlibLevel = 6;
    return true;
  }
  if (compressionLevel >= 0 && compressionLevel <= 9) {
    zlibLevel = compressionLevel;
    return true;
  }
  return false;
}

struct DeflatePipeline::Job {
  Block block;
  // The dictionary (its first `dictionarySize` bytes), then the data.
  std::unique_ptr<char[]> input;
  std::size_t dictionarySize = 0;
  std::size_t inputSize = 0;
  std::size_t cost = 0;
  bool compress = true;
  bool done = false;
};

struct DeflatePipeline::OpenFile {
  std::size_t entryIndex = 0;
  platform::File file;
  std::uint64_t remaining = 0;
  // The last bytes read, up to kDictionarySize: the next block's dictionary.
  std::string tail;
};

// One raw Deflate stream, reset for every job.
class DeflatePipeline::Compressor {
 public:
  Compressor(int level, int strategy) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) == Z_OK;
  }
  ~Compressor() {
    if (ready_) {
      deflateEnd(&stream_);
    }
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Compresses the job's data into its block; the cause when that fails.
  std::string Run(Job& job) {
    if (!ready_) {
      return "deflate: cannot start the compressor";
    }
    auto* const input = reinterpret_cast<Bytef*>(job.input.get());
    Bytef* const data = input + job.dictionarySize;
    const auto size = static_cast<uInt>(job.inputSize);
    if (deflateReset(&stream_) != Z_OK) {
      return failure("reset");
    }
    if (job.dictionarySize > 0 &&
        deflateSetDictionary(&stream_, input, static_cast<uInt>(job.dictionarySize)) != Z_OK) {
      return failure("dictionary");
    }
    const int flush = job.block.last ? Z_FINISH : Z_SYNC_FLUSH;
    std::string& out = job.block.data;
    out.resize(deflateBound(&stream_, size) + 64);
    stream_.next_in = data;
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
    job.block.crc = static_cast<std::uint32_t>(crc32(0, data, size));
    job.block.size = job.inputSize;
    job.input.reset();
    return {};
  }

 private:
  std::string failure(std::string_view step) const {
    return "deflate " + std::string(step) + ": " + (stream_.msg ? stream_.msg : "stream error");
  }

  z_stream stream_{};
  bool ready_ = false;
};

DeflatePipeline::DeflatePipeline(const std::vector<fileMetadata>& files, int compressionLevel,
                                 unsigned threads)
    : files_(files) {
  if (!DeflateParameters(compressionLevel, zlibLevel_, strategy_)) {
    DeflateParameters(-1, zlibLevel_, strategy_);
  }
  useDictionary_ = zlibLevel_ > 0 && strategy_ != Z_HUFFMAN_ONLY;
  threads = std::clamp(threads, 1u, kMaxThreads);
  budget_ = std::min<std::size_t>((2 * threads + 2) * kMaxJobCost, kMaxBudget);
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
  Compressor compressor(zlibLevel_, strategy_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (runOne(lock, compressor)) {
  }
}

bool DeflatePipeline::runOne(std::unique_lock<std::mutex>& lock, Compressor& compressor) {
  workCv_.wait(lock, [this] {
    return stopping_ || exhausted_ || inFlight_ == 0 || inFlight_ + kMaxJobCost <= budget_;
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
      exhausted_ = true;
    }
  }
  job->done = true;
  doneCv_.notify_all();
  return true;
}

std::optional<Block> DeflatePipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    if (!inlineCompressor_) {
      inlineCompressor_ = std::make_unique<Compressor>(zlibLevel_, strategy_);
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

std::unique_ptr<DeflatePipeline::Job> DeflatePipeline::takeJob() {
  if (!open_) {
    while (nextEntry_ < files_.size() && files_[nextEntry_].IsDir) {
      ++nextEntry_;
    }
    if (nextEntry_ == files_.size()) {
      exhausted_ = true;
      return nullptr;
    }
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
  job->cost = kJobOverhead + job->dictionarySize + job->inputSize +
              (job->compress ? job->inputSize + job->inputSize / 1024 + 1024 : 0);
  return job;
}

void DeflatePipeline::startEntry(Job& job) {
  const fileMetadata& item = files_[job.block.entryIndex];
  const std::string& path = item.DiskPath;
  if (!item.LinkTarget.empty()) {
    // A link to a directory inside the source: the entry holds the link,
    // with the relative target the collection worked out.
    Result<ItemInfo> link = ExamineLink(path);
    if (!link || link->kind != ItemKind::kSymlink) {
      fail(job, link ? "lstat " + path + ": no longer a link" : link.error().message());
      return;
    }
    job.block.last = true;
    job.block.info = *link;
    job.block.info.size = item.LinkTarget.size();
    job.input = std::make_unique_for_overwrite<char[]>(item.LinkTarget.size() + 1);
    std::memcpy(job.input.get(), item.LinkTarget.data(), item.LinkTarget.size());
    job.inputSize = item.LinkTarget.size();
    return;
  }
  Result<ItemInfo> info = Examine(path);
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
    open_ = std::make_unique<OpenFile>();
    open_->entryIndex = job.block.entryIndex;
    open_->file = std::move(*file);
    open_->remaining = info->size;
    readBlock(job);
    return;
  }
  job.block.last = true;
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
