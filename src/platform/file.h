#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kp::platform {

// What tells one file from another while both exist: its device (volume)
// and its number there. A file keeps it when it is renamed; another file
// put at its path has another.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// An open file that closes itself. Errors carry the system's cause in the
// form "<operation> <path>: <reason>", ready to be logged at ERROR.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing file for reading only.
  static Result<File> OpenForReading(const std::string& path);
  // Opens an existing regular file (a link to one counts) for reading only.
  // Anything else, a FIFO or a device among them, is refused without
  // waiting for a writer: "open <path>: not a regular file".
  static Result<File> OpenRegularForReading(const std::string& path);
  // Opens an existing regular file for reading only, never through a link:
  // a link at the path (a symbolic link or, on Windows, any reparse point),
  // like a FIFO, a device or a directory, is refused without waiting for a
  // writer: "open <path>: not a regular file". On Windows no one else may
  // write to the file while it is open.
  static Result<File> OpenRegularNoFollow(const std::string& path);
  // Creates the file, or truncates an existing one, for reading and writing;
  // a new file gets `mode` reduced by the file-creation mask.
  static Result<File> Create(const std::string& path, unsigned mode = 0666);
  // Creates a new file for reading and writing, only where no entry of any
  // kind has that name yet: a link there is neither followed nor replaced,
  // and the error reads "open <path>: File exists". The file gets `mode`
  // reduced by the file-creation mask.
  static Result<File> CreateNew(const std::string& path, unsigned mode = 0666);
  // Opens an existing regular file for appending, write-only. A link is not
  // followed and, like a directory, a FIFO or a device, is refused without
  // waiting for a reader: "open <path>: not a regular file".
  static Result<File> OpenForAppending(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }

  // Reads up to buffer.size() bytes; 0 means the end of the file.
  Result<std::size_t> Read(std::span<char> buffer);
  // Reads up to buffer.size() bytes starting at `offset`, leaving the
  // position of Read alone; 0 means `offset` is at or past the end.
  Result<std::size_t> ReadAt(std::span<char> buffer, std::int64_t offset);
  // Writes all of `data` starting at `offset`, leaving the position of
  // WriteAll alone.
  Status WriteAt(std::string_view data, std::int64_t offset);
  // Writes all of `data`, retrying short writes.
  Status WriteAll(std::string_view data);
  // Flushes the file's data to stable storage.
  Status Sync();
  // The current size of the open file.
  Result<std::int64_t> Size() const;
  // Which file it is ("stat <path>: <reason>").
  Result<FileId> Id() const;
  // Closes the file; a closed file ignores further closes.
  Status Close();

 private:
  enum class Access { kRead, kReadRegular, kReadNoFollow, kCreate, kCreateNew, kAppend };

  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Opens a descriptor the system's way; the error reads "open <path>: ...".
  static Result<int> OpenDescriptor(const std::string& path, Access access, unsigned mode);
  static Result<File> Open(const std::string& path, Access access, unsigned mode);
  Error Failure(std::string_view operation, int errorNumber) const;

  int fd_ = -1;
  std::string path_;
};

// Gives the entry at `from` the name `to`, only where no entry has that name
// yet: whatever is at `to`, a link included, stays as it is and the error
// reads "rename <from> to <to>: <reason>".
Status RenameNoReplace(const std::string& from, const std::string& to);

// Which file the entry at `path` itself is: a link is not followed, and
// has an identity of its own. Errors read "lstat <path>: <reason>".
Result<FileId> EntryId(const std::string& path);

// Copies `source` into `target` until the source ends, in chunks.
Status CopyContent(File& source, File& target);

// Reads `file` from where it stands to its end.
Result<std::string> ReadAll(File& file);

}  // namespace kp::platform
