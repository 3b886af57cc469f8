#include "archive/deflate_pipeline.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system.h"

namespace kp::archive::detail {

namespace {

// Bookkeeping per job besides its buffers.
constexpr std::size_t kJobOverhead = 1 * 1024;
// What a compressor holds: libdeflate's at levels 2 to 9 (less below), and
// a raw zlib stream at the default memory level.
constexpr std::size_t kCompressorCost[2] = {656 * 1024, 264 * 1024};
// Buffers come in sizes of eight steps per power of two, so that one serves
// files of nearby sizes and wastes at most an eighth. Those from this size
// up are kept for the next jobs when they are free; smaller ones the
// allocator serves well by itself.
constexpr std::size_t kKeptBuffer = 64 * 1024;
// The most that idle buffers may hold: about what a file of the whole-file
// limit takes, so that the rare larger ones are given back.
constexpr std::size_t kIdleBytes = 8 * 1024 * 1024;

std::size_t bufferSize(std::size_t size) {
  if (size <= 64) {
    return 64;
  }
  const std::size_t step = std::size_t{1} << (std::bit_width(size - 1) - 4);
  return (size + step - 1) & ~(step - 1);
}

// Room for libdeflate's compressed form of a whole file, at any level.
std::size_t wholeBound(std::size_t size) {
  return libdeflate_deflate_compress_bound(nullptr, size);
}

// Room for zlib's compressed form of a block, with any level, strategy and
// flush: more than the largest that zlib's own bounds allow.
std::size_t blockBound(std::size_t size) { return size + size / 8 + size / 64 + 128; }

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
  Buffer input;
  std::size_t dictionarySize = 0;
  std::size_t inputSize = 0;
  // The compressed form, which `block.data` shows once it is made.
  Buffer output;
  std::size_t produced = 0;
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

// One compressor of the pool: libdeflate for whole files, or a raw zlib
// stream, reset for every block, for the others. It takes its memory when
// first used, by the thread that uses it, outside the lock.
class DeflatePipeline::Compressor {
 public:
  Compressor(const DeflateSettings& settings, Tool tool) : settings_(settings), tool_(tool) {}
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

  // Compresses the job's data into its output buffer (`produced` bytes);
  // the cause when that fails.
  std::string Run(Job& job) {
    const char* const data = job.input.bytes.get() + job.dictionarySize;
    std::string cause = tool_ == kWhole ? runWhole(job, data) : runBlock(job, data);
    if (!cause.empty()) {
      return cause;
    }
    job.block.crc = libdeflate_crc32(0, data, job.inputSize);
    job.block.size = job.inputSize;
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
    if (bound > job.output.size) {
      return "deflate: no room for the compressed data";
    }
    const std::size_t produced =
        libdeflate_deflate_compress(whole_, data, job.inputSize, job.output.bytes.get(), bound);
    if (produced == 0) {
      return "deflate: the compressed data does not fit its bound";
    }
    job.produced = produced;
    return {};
  }

  std::string runBlock(Job& job, const char* data) {
    if (!zlibReady_) {
      zlibReady_ = deflateInit2(&stream_, settings_.zlibLevel, Z_DEFLATED, -MAX_WBITS, 8,
                                settings_.zlibStrategy) == Z_OK;
      if (!zlibReady_) {
        return "deflate: cannot start the compressor";
      }
    }
    if (deflateReset(&stream_) != Z_OK) {
      return failure("reset");
    }
    if (job.dictionarySize > 0 &&
        deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(job.input.bytes.get()),
                             static_cast<uInt>(job.dictionarySize)) != Z_OK) {
      return failure("dictionary");
    }
    const int flush = job.block.last ? Z_FINISH : Z_SYNC_FLUSH;
    // zlib's input pointer is not const, but deflate only reads through it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(job.inputSize);
    stream_.next_out = reinterpret_cast<Bytef*>(job.output.bytes.get());
    stream_.avail_out = static_cast<uInt>(job.output.size);
    const int result = deflate(&stream_, flush);
    if (result == Z_STREAM_ERROR) {
      return failure("compress");
    }
    const bool finished = flush == Z_FINISH ? result == Z_STREAM_END
                                            : stream_.avail_in == 0 && stream_.avail_out != 0;
    if (!finished) {
      return "deflate: the compressed data does not fit its bound";
    }
    job.produced = job.output.size - stream_.avail_out;
    return {};
  }

  std::string failure(std::string_view step) const {
    return "deflate " + std::string(step) + ": " + (stream_.msg ? stream_.msg : "stream error");
  }

  DeflateSettings settings_;
  Tool tool_;
  z_stream stream_{};
  bool zlibReady_ = false;
  libdeflate_compressor* whole_ = nullptr;
};

DeflatePipeline::DeflatePipeline(const FileList& files, const DeflateSettings& settings,
                                 unsigned threads, std::uint64_t wholeFileLimit,
                                 std::size_t memoryBudget)
    : files_(files), settings_(settings), wholeFileLimit_(wholeFileLimit), budget_(memoryBudget) {
  useDictionary_ = settings_.zlibLevel > 0 && settings_.zlibStrategy != Z_HUFFMAN_ONLY;
  // Whatever the number of threads, the allocator must not keep a pool of
  // freed memory for each of them.
  platform::LimitAllocatorPools();
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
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
  handedOut_.reset();
  idleBuffers_.clear();
  for (auto& idle : idleCompressors_) {
    idle.clear();
  }
}

std::size_t DeflatePipeline::PeakInFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakInFlight_;
}

std::size_t DeflatePipeline::PeakCompressors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakCompressors_;
}

void DeflatePipeline::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (runOne(lock)) {
  }
}

void DeflatePipeline::count(std::size_t bytes) {
  inFlight_ += bytes;
  peakInFlight_ = std::max(peakInFlight_, inFlight_);
}

DeflatePipeline::IdleBuffers::iterator DeflatePipeline::findIdle(std::size_t size,
                                                                 IdleBuffers::iterator other) {
  if (bufferSize(size) < kKeptBuffer) {
    return idleBuffers_.end();
  }
  // An idle buffer serves unless it is more than twice the size needed: a
  // small job would hold a large buffer until its turn.
  auto found = idleBuffers_.lower_bound(size);
  if (found != idleBuffers_.end() && found == other) {
    ++found;
  }
  if (found == idleBuffers_.end() || found->first > 2 * bufferSize(size)) {
    return idleBuffers_.end();
  }
  return found;
}

std::size_t DeflatePipeline::plan(const Need& need, IdleBuffers::iterator chosen[2]) {
  std::size_t extra = kJobOverhead;
  chosen[0] = chosen[1] = idleBuffers_.end();
  if (need.tool == kNoTool) {
    return extra;
  }
  const std::size_t sizes[2] = {need.input, need.output};
  for (int i = 0; i < 2; ++i) {
    chosen[i] = findIdle(sizes[i], chosen[0]);
    if (chosen[i] == idleBuffers_.end()) {
      extra += bufferSize(sizes[i]);
    }
  }
  if (idleCompressors_[need.tool].empty()) {
    extra += kCompressorCost[need.tool];
  }
  return extra;
}

bool DeflatePipeline::admit() {
  const Need need = nextNeed();
  for (;;) {
    IdleBuffers::iterator chosen[2];
    const std::size_t extra = plan(need, chosen);
    if (inFlight_ + extra <= budget_) {
      return true;
    }
    if (!dropIdle(need.tool, chosen)) {
      return queue_.empty() && !handedOut_;
    }
  }
}

bool DeflatePipeline::dropIdle(Tool keep, const IdleBuffers::iterator chosen[2]) {
  // The largest idle buffer goes first.
  for (auto it = idleBuffers_.end(); it != idleBuffers_.begin();) {
    --it;
    if (it != chosen[0] && it != chosen[1]) {
      dropBuffer(it);
      return true;
    }
  }
  // Then the compressors of the other kind; of the kind the next job
  // needs, all but the one it will use.
  const Tool order[2] = {keep == kWhole ? kBlocks : kWhole, keep == kWhole ? kWhole : kBlocks};
  for (const Tool tool : order) {
    std::vector<std::unique_ptr<Compressor>>& idle = idleCompressors_[tool];
    if (idle.size() > (tool == keep ? 1u : 0u)) {
      idle.pop_back();
      inFlight_ -= kCompressorCost[tool];
      --compressors_;
      return true;
    }
  }
  return false;
}

void DeflatePipeline::dropBuffer(IdleBuffers::iterator buffer) {
  inFlight_ -= buffer->first;
  idleBytes_ -= buffer->first;
  idleBuffers_.erase(buffer);
}

DeflatePipeline::Buffer DeflatePipeline::takeBuffer(std::size_t size) {
  const IdleBuffers::iterator found = findIdle(size, idleBuffers_.end());
  if (found != idleBuffers_.end()) {
    Buffer buffer{std::move(found->second), found->first};
    idleBytes_ -= found->first;
    idleBuffers_.erase(found);
    return buffer;
  }
  const std::size_t rounded = bufferSize(size);
  count(rounded);
  return Buffer{std::make_unique_for_overwrite<char[]>(rounded), rounded};
}

void DeflatePipeline::giveBack(Buffer& buffer) {
  if (!buffer.bytes) {
    return;
  }
  if (buffer.size < kKeptBuffer) {
    inFlight_ -= buffer.size;
    buffer.bytes.reset();
  } else {
    idleBuffers_.emplace(buffer.size, std::move(buffer.bytes));
    idleBytes_ += buffer.size;
    while (idleBytes_ > kIdleBytes) {
      dropBuffer(std::prev(idleBuffers_.end()));
    }
  }
  buffer.size = 0;
}

void DeflatePipeline::release(std::unique_ptr<Job> job) {
  if (job) {
    giveBack(job->input);
    giveBack(job->output);
    inFlight_ -= kJobOverhead;
  }
}

std::string DeflatePipeline::compress(std::unique_lock<std::mutex>& lock, Job& job) {
  const Tool tool = job.whole ? kWhole : kBlocks;
  std::vector<std::unique_ptr<Compressor>>& idle = idleCompressors_[tool];
  std::unique_ptr<Compressor> compressor;
  if (!idle.empty()) {
    compressor = std::move(idle.back());
    idle.pop_back();
  } else {
    compressor = std::make_unique<Compressor>(settings_, tool);
    count(kCompressorCost[tool]);
    peakCompressors_ = std::max(peakCompressors_, ++compressors_);
  }
  lock.unlock();
  std::string cause = compressor->Run(job);
  lock.lock();
  idle.push_back(std::move(compressor));
  giveBack(job.input);
  if (!cause.empty()) {
    giveBack(job.output);
    return cause;
  }
  // The compressed form waits for its turn in a buffer of its size rather
  // than in the room it was given, when that room is more than twice it and
  // the budget has the bytes for the copy; the copy is made unlocked.
  const std::size_t fits = bufferSize(job.produced);
  if (fits <= job.output.size / 2 &&
      (findIdle(job.produced, idleBuffers_.end()) != idleBuffers_.end() ||
       inFlight_ + fits <= budget_)) {
    Buffer fitted = takeBuffer(job.produced);
    lock.unlock();
    std::memcpy(fitted.bytes.get(), job.output.bytes.get(), job.produced);
    lock.lock();
    giveBack(job.output);
    job.output = std::move(fitted);
  }
  job.block.data = std::string_view(job.output.bytes.get(), job.produced);
  return {};
}

bool DeflatePipeline::runOne(std::unique_lock<std::mutex>& lock) {
  workCv_.wait(lock, [this] { return stopping_ || exhausted_ || admit(); });
  if (stopping_ || exhausted_) {
    return false;
  }
  std::unique_ptr<Job> taken = takeJob();
  if (!taken) {
    doneCv_.notify_all();
    return false;
  }
  Job* job = taken.get();
  queue_.push_back(std::move(taken));
  if (job->compress) {
    if (std::string cause = compress(lock, *job); !cause.empty()) {
      job->block.error = std::move(cause);
      exhausted_ = true;
    }
    workCv_.notify_all();
  }
  job->done = true;
  doneCv_.notify_all();
  return true;
}

std::optional<Block> DeflatePipeline::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  release(std::move(handedOut_));
  workCv_.notify_all();
  if (threads_.empty()) {
    while (!stopping_ && (queue_.empty() || !queue_.front()->done)) {
      if (!runOne(lock)) {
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
  handedOut_ = std::move(queue_.front());
  queue_.pop_front();
  return handedOut_->block;
}

const Result<ItemInfo>* DeflatePipeline::peek() {
  while (nextEntry_ < files_.size() && files_.IsDir(nextEntry_)) {
    ++nextEntry_;
  }
  if (nextEntry_ == files_.size()) {
    return nullptr;
  }
  if (!peeked_ || peeked_->entryIndex != nextEntry_) {
    peeked_.emplace(Peeked{nextEntry_, Examine(files_.DiskPath(nextEntry_))});
  }
  return &peeked_->info;
}

bool DeflatePipeline::compressWhole(std::uint64_t size) const {
  return settings_.wholeLevel >= 0 && size <= wholeFileLimit_;
}

DeflatePipeline::Need DeflatePipeline::nextNeed() {
  if (open_) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, open_->remaining));
    return {(useDictionary_ ? open_->tail.size() : 0) + size, blockBound(size), kBlocks};
  }
  const Result<ItemInfo>* info = peek();
  if (info == nullptr) {
    return {};
  }
  if (const std::size_t link = files_.LinkTarget(nextEntry_).size(); link > 0) {
    if (settings_.wholeLevel >= 0) {
      return {link, wholeBound(link), kWhole};
    }
    return {link, blockBound(link), kBlocks};
  }
  if (!*info || (*info)->kind != ItemKind::kRegular) {
    return {};  // fails without being read
  }
  if (compressWhole((*info)->size)) {
    const auto size = static_cast<std::size_t>((*info)->size);
    return {size, wholeBound(size), kWhole};
  }
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, (*info)->size));
  return {first, blockBound(first), kBlocks};
}

std::unique_ptr<DeflatePipeline::Job> DeflatePipeline::takeJob() {
  if (!open_ && peek() == nullptr) {
    exhausted_ = true;
    return nullptr;
  }
  count(kJobOverhead);
  auto job = std::make_unique<Job>();
  if (open_) {
    job->block.entryIndex = open_->entryIndex;
    readBlock(*job);
  } else {
    job->block.entryIndex = nextEntry_++;
    job->block.first = true;
    startEntry(*job);
  }
  return job;
}

void DeflatePipeline::startEntry(Job& job) {
  const std::string path = files_.DiskPath(job.block.entryIndex);
  const std::string_view linkTarget = files_.LinkTarget(job.block.entryIndex);
  Result<ItemInfo> info = std::move(peeked_->info);
  peeked_.reset();
  if (!linkTarget.empty()) {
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
    job.block.info.size = linkTarget.size();
    job.input = takeBuffer(linkTarget.size());
    std::memcpy(job.input.bytes.get(), linkTarget.data(), linkTarget.size());
    job.inputSize = linkTarget.size();
    job.output =
        takeBuffer(job.whole ? wholeBound(linkTarget.size()) : blockBound(linkTarget.size()));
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
  if (info->kind == ItemKind::kDirectory) {
    // Listed as something else, so replaced since: never archive what is
    // below it unchecked.
    fail(job, "read " + path + ": " + platform::ErrorText(EISDIR));
    return;
  }
  // A FIFO, socket or device put in its place since: never opened, so that
  // nothing can block or run without end.
  fail(job, specialFileError(path, info->mode).message());
}

void DeflatePipeline::readWhole(Job& job, platform::File& file, std::size_t size) {
  job.whole = true;
  job.block.last = true;
  job.input = takeBuffer(size);
  job.output = takeBuffer(wholeBound(size));
  // A file that shrank since it was examined ends where its data ends; one
  // that grew is taken up to the size it had.
  Result<std::size_t> got = readFully(file, job.input.bytes.get(), size);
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
  job.input = takeBuffer(dictionary + wanted);
  job.output = takeBuffer(blockBound(wanted));
  std::memcpy(job.input.bytes.get(), open.tail.data(), dictionary);
  char* const data = job.input.bytes.get() + dictionary;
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
  giveBack(job.input);
  giveBack(job.output);
  job.inputSize = 0;
  job.dictionarySize = 0;
  open_.reset();
  exhausted_ = true;
}

}  // namespace kp::archive::detail
