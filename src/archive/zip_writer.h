#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_records.h"
#include "base/error.h"
#include "platform/file.h"

namespace kp::archive::detail {

// Appends entries to a new zip file through one buffer: a local header, the
// entry's data as given (already compressed), then, when the entry ends, its
// sizes and CRC written back into that header; the central directory and the
// end records at Finish. Errors carry the system's cause.
class ZipWriter {
 public:
  // Creates the file, or truncates it, with mode 0666 under the umask.
  static Result<ZipWriter> Create(const std::string& path);

  ZipWriter(ZipWriter&&) = default;
  ZipWriter& operator=(ZipWriter&&) = default;

  // Starts an entry at the current position with the local header of
  // `entry` (its offset is set here). Sizes and CRC may still be zero.
  [[nodiscard]] Status BeginEntry(ZipEntry entry);
  // Appends data of the entry in progress.
  [[nodiscard]] Status Append(std::string_view data);
  // Ends the entry in progress: its compressed size is what was appended;
  // the local header is rewritten when it said something else.
  [[nodiscard]] Status EndEntry(std::uint32_t crc, std::uint64_t uncompressedSize);

  // Writes the central directory of the ended entries and the end records,
  // then flushes and closes the file, or, with `keep`, hands it over open.
  // An entry still in progress is left out of the central directory, so
  // readers never see it.
  [[nodiscard]] Status Finish(platform::File* keep = nullptr);

  std::uint64_t position() const { return flushed_ + buffer_.size(); }

 private:
  explicit ZipWriter(platform::File file);
  Status write(std::string_view data);
  Status flush();
  void keepCentralHeader(const ZipEntry& entry);
  Status writeCentralDirectory();

  platform::File file_;
  std::string buffer_;
  std::uint64_t flushed_ = 0;
  // The central directory of the ended entries, encoded as it will be
  // written but for the names, in blocks that are never copied as they
  // grow. Entries come in walk order, so a name shares most of its bytes
  // with the one before it: each record starts with the length of that
  // shared part (two bytes), and its name field holds only the rest.
  std::vector<std::string> central_;
  std::string lastName_;
  std::uint64_t endedCount_ = 0;
  std::optional<ZipEntry> current_;
  std::string currentHeader_;
  std::uint64_t currentDataStart_ = 0;
};

}  // namespace kp::archive::detail
