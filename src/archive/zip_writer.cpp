#include "archive/zip_writer.h"

#include <algorithm>

namespace kp::archive::detail {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kCentralBlockSize = 64 * 1024;
// Where a central header holds the sizes of its name, extra field and
// comment, one after the other.
constexpr std::size_t kCentralNameSizeAt = 28;

std::size_t get16(std::string_view data, std::size_t at) {
  return static_cast<unsigned char>(data[at]) |
         static_cast<std::size_t>(static_cast<unsigned char>(data[at + 1])) << 8;
}

}  // namespace

ZipWriter::ZipWriter(platform::File file) : file_(std::move(file)) { buffer_.reserve(kBufferSize); }

Result<ZipWriter> ZipWriter::Create(const std::string& path) {
  Result<platform::File> file = platform::File::Create(path, 0666);
  if (!file) {
    return file.error();
  }
  return ZipWriter(std::move(*file));
}

Status ZipWriter::flush() {
  if (buffer_.empty()) {
    return {};
  }
  Status written = file_.WriteAll(buffer_);
  flushed_ += buffer_.size();
  buffer_.clear();
  return written;
}

Status ZipWriter::write(std::string_view data) {
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_.append(data);
    return {};
  }
  if (Status flushed = flush(); !flushed.ok()) {
    return flushed;
  }
  if (data.size() < kBufferSize) {
    buffer_.append(data);
    return {};
  }
  Status written = file_.WriteAll(data);
  flushed_ += data.size();
  return written;
}

void ZipWriter::keepCentralHeader(const ZipEntry& entry) {
  const std::string header = CentralHeader(entry);
  const std::string_view name = entry.name;
  // Two bytes hold the shared part, as they hold the name's length.
  const std::size_t shared = std::min<std::size_t>(
      std::mismatch(name.begin(), name.end(), lastName_.begin(), lastName_.end()).first -
          name.begin(),
      0xFFFF);
  const std::size_t size = 2 + header.size() - shared;
  if (central_.empty() || central_.back().capacity() - central_.back().size() < size) {
    central_.emplace_back().reserve(std::max(kCentralBlockSize, size));
  }
  std::string& block = central_.back();
  block += static_cast<char>(shared & 0xFF);
  block += static_cast<char>(shared >> 8);
  block.append(header, 0, kCentralHeaderSize);
  block.append(header, kCentralHeaderSize + shared);
  lastName_ = name;
  ++endedCount_;
}

Status ZipWriter::writeCentralDirectory() {
  std::string name;
  for (const std::string& block : central_) {
    std::size_t at = 0;
    while (at < block.size()) {
      const std::size_t shared = get16(block, at);
      const std::string_view fixed = std::string_view(block).substr(at + 2, kCentralHeaderSize);
      const std::size_t nameSize = get16(fixed, kCentralNameSizeAt);
      const std::size_t rest =
          get16(fixed, kCentralNameSizeAt + 2) + get16(fixed, kCentralNameSizeAt + 4);
      const std::size_t suffix = at + 2 + kCentralHeaderSize;
      name.resize(shared);
      name.append(block, suffix, nameSize - shared);
      if (Status written = write(fixed); !written.ok()) {
        return written;
      }
      if (Status written = write(name); !written.ok()) {
        return written;
      }
      if (Status written = write(std::string_view(block).substr(suffix + nameSize - shared, rest));
          !written.ok()) {
        return written;
      }
      at = suffix + nameSize - shared + rest;
    }
  }
  return {};
}

Status ZipWriter::BeginEntry(ZipEntry entry) {
  current_.reset();
  entry.localHeaderOffset = position();
  currentHeader_ = LocalHeader(entry);
  if (Status written = write(currentHeader_); !written.ok()) {
    return written;
  }
  current_ = std::move(entry);
  currentDataStart_ = position();
  return {};
}

Status ZipWriter::Append(std::string_view data) { return write(data); }

Status ZipWriter::EndEntry(std::uint32_t crc, std::uint64_t uncompressedSize) {
  if (!current_) {
    return Error("zip: no entry in progress");
  }
  ZipEntry& entry = *current_;
  entry.crc = crc;
  entry.compressedSize = position() - currentDataStart_;
  entry.uncompressedSize = uncompressedSize;
  if (!entry.localZip64 && (entry.compressedSize >= kMax32 || uncompressedSize >= kMax32)) {
    return Error("zip entry " + entry.name + ": larger than its header can describe");
  }
  const std::string header = LocalHeader(entry);
  if (header != currentHeader_) {
    // Same layout, other values: rewrite it where it stands.
    const std::uint64_t offset = entry.localHeaderOffset;
    if (offset >= flushed_) {
      buffer_.replace(static_cast<std::size_t>(offset - flushed_), header.size(), header);
    } else {
      if (offset + header.size() > flushed_) {
        if (Status flushed = flush(); !flushed.ok()) {
          return flushed;
        }
      }
      if (Status written = file_.WriteAt(header, static_cast<std::int64_t>(offset));
          !written.ok()) {
        return written;
      }
    }
  }
  keepCentralHeader(entry);
  current_.reset();
  return {};
}

Status ZipWriter::Finish(platform::File* keep) {
  current_.reset();
  const std::uint64_t centralOffset = position();
  Status failed = writeCentralDirectory();
  const std::uint64_t centralSize = position() - centralOffset;
  if (failed.ok()) {
    failed = write(EndRecords(endedCount_, centralOffset, centralSize));
  }
  if (failed.ok()) {
    failed = flush();
  }
  if (keep != nullptr && failed.ok()) {
    *keep = std::move(file_);
    return {};
  }
  Status closed = file_.Close();
  return failed.ok() ? closed : failed;
}

}  // namespace kp::archive::detail
