// Writing the collected items into the archive, in list order, while the
// pipeline compresses the files ahead on worker threads.

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "archive/archive_detail.h"
#include "archive/deflate_pipeline.h"
#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "base/format.h"
#include "log/logger.h"
#include "platform/items.h"
#include "platform/system.h"

namespace kp::archive::detail {

namespace {

// An entry whose data may reach this size gets Zip64 sizes in its local
// header: its compressed form, at most a few bytes per 16 KiB larger, can
// then pass the 4 GiB limit of the classic fields.
constexpr std::uint64_t kLocalZip64Threshold = 0xFF000000u;
constexpr std::uint32_t kOwnerWrite = 0200;

Status failWith(Error cause) {
  log::Err(cause);
  return cause;
}

ZipEntry directoryEntry(const std::string& name) {
  ZipEntry entry;
  entry.name = name;
  entry.host = kHostMsDos;
  entry.flags = NeedsUtf8Flag(name) ? kFlagUtf8 : 0;
  entry.method = kMethodStored;
  return entry;
}

ZipEntry fileEntry(const std::string& name, const ItemInfo& info) {
  ZipEntry entry;
  entry.name = name;
  entry.host = kHostUnix;
  entry.flags = NeedsUtf8Flag(name) ? kFlagUtf8 : 0;
  entry.method = kMethodDeflate;
  const DosDateTime dos = ToDosDateTime(info.modTime);
  entry.dosDate = dos.date;
  entry.dosTime = dos.time;
  entry.hasModTime = true;
  entry.modTime = ToTimestamp32(info.modTime);
  entry.externalAttributes = (info.mode & 0xFFFFu) << 16;
  if ((info.mode & kOwnerWrite) == 0) {
    entry.externalAttributes |= kMsDosReadOnly;
  }
  entry.localZip64 = info.size >= kLocalZip64Threshold;
  return entry;
}

Status addDirectory(ZipWriter& zip, const std::string& name) {
  if (Status begun = zip.BeginEntry(directoryEntry(name)); !begun.ok()) {
    return begun;
  }
  return zip.EndEntry(0, 0);
}

// The next block, which must belong to the entry `index`.
Result<Block> nextBlock(DeflatePipeline& pipeline, std::size_t index, bool first) {
  std::optional<Block> block = pipeline.Next();
  if (!block || block->entryIndex != index || block->first != first) {
    return Error("zip: the compressed data of an entry went missing");
  }
  if (!block->error.empty()) {
    return Error(block->error);
  }
  return std::move(*block);
}

// Writes one file entry from its blocks. When a block cannot be had, the
// entry is left unfinished and the archive will not list it.
Status writeFile(ZipWriter& zip, DeflatePipeline& pipeline, std::size_t index,
                 const std::string& name) {
  Result<Block> block = nextBlock(pipeline, index, true);
  if (!block) {
    return failWith(block.error());
  }
  ZipEntry entry = fileEntry(name, block->info);
  if (block->last) {
    // All of it is here: the local header is right the first time.
    entry.crc = block->crc;
    entry.uncompressedSize = block->size;
    entry.compressedSize = block->data.size();
  }
  if (Status begun = zip.BeginEntry(std::move(entry)); !begun.ok()) {
    return failWith(begun.error());
  }
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  for (;;) {
    if (Status appended = zip.Append(block->data); !appended.ok()) {
      return failWith(appended.error());
    }
    // A block is far below the 2 GiB that zlib's offset type holds everywhere.
    crc = static_cast<std::uint32_t>(
        crc32_combine(crc, block->crc, static_cast<z_off_t>(block->size)));
    size += block->size;
    if (block->last) {
      break;
    }
    block = nextBlock(pipeline, index, false);
    if (!block) {
      return failWith(block.error());
    }
  }
  if (Status ended = zip.EndEntry(crc, size); !ended.ok()) {
    return failWith(ended.error());
  }
  return {};
}

Status writeEntries(ZipWriter& zip, DeflatePipeline& pipeline, const FileList& files) {
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string name = entryName(files.ArchivePath(index));
    if (files.IsDir(index)) {
      log::Info(Format("[+D] %s", name));
      if (Status added = addDirectory(zip, name); !added.ok()) {
        return failWith(added.error());
      }
      continue;
    }
    log::Info(Format("[+F] %s", name));
    if (Status written = writeFile(zip, pipeline, index, name); !written.ok()) {
      return written;
    }
  }
  return {};
}

}  // namespace

unsigned archiveThreadCount() {
  // More threads than processors would only take turns on them.
  const unsigned processors = platform::UsableProcessorCount();
  if (std::optional<std::string> value = platform::GetEnv(kThreadsEnvVar)) {
    unsigned count = 0;
    const char* end = value->data() + value->size();
    const auto [last, error] = std::from_chars(value->data(), end, count);
    if (error == std::errc() && last == end && count > 0) {
      return std::min(count, processors);
    }
  }
  return processors;
}

std::string partialPath(const std::string& archivePath) { return archivePath + ".part"; }

Status createArchive(const std::string& archivePath, const FileList& files, int compressionLevel,
                     unsigned threads, std::uint64_t wholeFileLimit, std::size_t memoryBudget,
                     OpenArchive* kept) {
  log::Info(Format("Creating archive file '%s'...", archivePath));
  // Written under a name of its own, then renamed: whatever stops the
  // writing half-way, nothing but a whole archive ever has the final name.
  const std::string partial = partialPath(archivePath);
  Result<ZipWriter> zip = ZipWriter::Create(partial);
  if (!zip) {
    return failWith(zip.error());
  }
  const std::optional<DeflateSettings> settings = DeflateParameters(compressionLevel);
  if (!settings) {
    (void)zip->Finish();
    return failWith(
        Error(Format("deflate: compression level %d is not between -2 and 9", compressionLevel)));
  }
  DeflatePipeline pipeline(files, *settings, threads > 0 ? threads : archiveThreadCount(),
                           wholeFileLimit, memoryBudget);
  if (Status failed = writeEntries(*zip, pipeline, files); !failed.ok()) {
    // Close the source file in progress, then leave a readable archive of
    // the entries written so far; its own errors no longer matter.
    pipeline.Stop();
    (void)zip->Finish();
    return failed;
  }
  pipeline.Stop();
  log::Info(Format("Closing the archive file '%s'...", archivePath));
  platform::File written;
  if (Status finished = zip->Finish(kept != nullptr ? &written : nullptr); !finished.ok()) {
    return failWith(finished.error());
  }
  // What was written, read back before anything else can touch it.
  Result<FileDigest> digest = FileDigest{};
  Result<platform::FileId> id = platform::FileId{};
  if (kept != nullptr) {
    digest = DigestOf(written);
    id = written.Id();
    Status closed = written.Close();
    if (!digest || !id || !closed.ok()) {
      return failWith(!digest ? digest.error() : !id ? id.error() : closed.error());
    }
  }
  if (Status renamed = platform::RenameItem(partial, archivePath); !renamed.ok()) {
    return failWith(renamed.error());
  }
  if (kept != nullptr) {
    Result<platform::File> opened = platform::File::OpenRegularNoFollow(archivePath);
    if (!opened) {
      return failWith(opened.error());
    }
    Result<platform::FileId> openedId = opened->Id();
    if (!openedId) {
      return failWith(openedId.error());
    }
    if (*openedId != *id) {
      return failWith(Error(
          Format("%s: another file took the archive's place as it was renamed", archivePath)));
    }
    *kept = OpenArchive{std::move(opened).value(), std::move(digest).value()};
  }
  return {};
}

}  // namespace kp::archive::detail
