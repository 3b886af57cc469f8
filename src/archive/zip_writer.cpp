#include "archive/zip_writer.h"

namespace kp::archive::detail {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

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
  ended_.push_back(std::move(entry));
  current_.reset();
  return {};
}

Status ZipWriter::Finish(platform::File* keep) {
  current_.reset();
  Status failed;
  const std::uint64_t centralOffset = position();
  for (const ZipEntry& entry : ended_) {
    if (failed.ok()) {
      failed = write(CentralHeader(entry));
    }
  }
  const std::uint64_t centralSize = position() - centralOffset;
  if (failed.ok()) {
    failed = write(EndRecords(ended_.size(), centralOffset, centralSize));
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
