// Reading an archive back: the end records (with their Zip64 forms), the
// central directory, and every entry's local header and data, inflated and
// checked against the sizes and the CRC-32 the directory gives. An archive
// that passes can be unpacked whole.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_detail.h"
#include "archive/zip_records.h"
#include "base/format.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/items.h"

namespace kp::archive {

namespace {

using detail::kCentralHeaderSignature;
using detail::kCentralHeaderSize;
using detail::kEndRecordSize;
using detail::kEndSignature;
using detail::kLocalHeaderSignature;
using detail::kLocalHeaderSize;
using detail::kMax16;
using detail::kMax32;
using detail::kZip64EndRecordSize;
using detail::kZip64EndSignature;
using detail::kZip64ExtraId;
using detail::kZip64LocatorSignature;
using detail::kZip64LocatorSize;

constexpr std::uint16_t kFlagEncrypted = 1;
// The end record sits in the last bytes, after which only its comment may come.
constexpr std::size_t kLongestTail = kEndRecordSize + 0xFFFF;
// A central directory larger than this is not one of ours to read whole.
constexpr std::uint64_t kLongestDirectory = std::uint64_t{1} << 30;
constexpr std::size_t kChunk = 1 << 20;

std::uint16_t get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t get32(std::string_view bytes, std::size_t at) {
  return get16(bytes, at) | static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16;
}

std::uint64_t get64(std::string_view bytes, std::size_t at) {
  return get32(bytes, at) | static_cast<std::uint64_t>(get32(bytes, at + 4)) << 32;
}

// Exactly `size` bytes at `offset`, or an error saying the file ends first.
Result<std::string> readExactly(platform::File& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    Result<std::size_t> n = file.ReadAt(std::span<char>(bytes.data() + done, size - done),
                                        static_cast<std::int64_t>(offset + done));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return Error(Format("the file ends before the record at offset %d",
                          static_cast<std::int64_t>(offset)));
    }
    done += *n;
  }
  return bytes;
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Where the end records begin: the directory must end before.
  std::uint64_t end = 0;
};

Result<Directory> readEndRecords(platform::File& file, std::uint64_t fileSize) {
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kLongestTail));
  if (tailSize < kEndRecordSize) {
    return Error("the file is too short to be a zip archive");
  }
  Result<std::string> tail = readExactly(file, fileSize - tailSize, tailSize);
  if (!tail) {
    return tail.error();
  }
  // The last end record whose comment reaches exactly to the file's end.
  std::size_t at = tailSize - kEndRecordSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (get32(*tail, at) == kEndSignature &&
        at + kEndRecordSize + get16(*tail, at + 20) == tailSize) {
      found = true;
      break;
    }
  }
  if (!found) {
    return Error("no end of central directory record");
  }
  const std::uint64_t endOffset = fileSize - tailSize + at;
  if (get16(*tail, at + 4) != 0 || get16(*tail, at + 6) != 0) {
    return Error("the archive spans several disks");
  }
  Directory directory{get16(*tail, at + 10), get32(*tail, at + 16), get32(*tail, at + 12),
                      endOffset};
  if (directory.entries != kMax16 && directory.offset != kMax32 && directory.size != kMax32) {
    return directory;
  }
  // Zip64: the locator right before the end record names the Zip64 end record.
  if (endOffset < kZip64LocatorSize) {
    return Error("a Zip64 marker without a Zip64 end record locator");
  }
  Result<std::string> locator = readExactly(file, endOffset - kZip64LocatorSize, kZip64LocatorSize);
  if (!locator) {
    return locator.error();
  }
  if (get32(*locator, 0) != kZip64LocatorSignature) {
    return Error("a Zip64 marker without a Zip64 end record locator");
  }
  const std::uint64_t zip64Offset = get64(*locator, 8);
  if (zip64Offset + kZip64EndRecordSize > endOffset - kZip64LocatorSize) {
    return Error("the Zip64 end record locator points past its own place");
  }
  Result<std::string> record = readExactly(file, zip64Offset, kZip64EndRecordSize);
  if (!record) {
    return record.error();
  }
  if (get32(*record, 0) != kZip64EndSignature) {
    return Error("no Zip64 end record where the locator points");
  }
  return Directory{get64(*record, 32), get64(*record, 48), get64(*record, 40), zip64Offset};
}

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localOffset = 0;
};

// Resolves the fields that hold the Zip64 marker from the Zip64 extra field,
// in the order the format gives them.
Status resolveZip64(std::string_view extras, Entry& entry, bool bigUncompressed, bool bigCompressed,
                    bool bigOffset) {
  if (!bigUncompressed && !bigCompressed && !bigOffset) {
    return {};
  }
  for (std::size_t at = 0; at + 4 <= extras.size();) {
    const std::uint16_t id = get16(extras, at);
    const std::uint16_t size = get16(extras, at + 2);
    if (at + 4 + size > extras.size()) {
      break;
    }
    if (id == kZip64ExtraId) {
      const std::string_view data = extras.substr(at + 4, size);
      std::size_t next = 0;
      for (auto [big, field] : {std::pair{bigUncompressed, &entry.uncompressedSize},
                                std::pair{bigCompressed, &entry.compressedSize},
                                std::pair{bigOffset, &entry.localOffset}}) {
        if (!big) {
          continue;
        }
        if (next + 8 > data.size()) {
          return Error("the Zip64 extra field of '" + entry.name + "' is too short");
        }
        *field = get64(data, next);
        next += 8;
      }
      return {};
    }
    at += 4 + size;
  }
  return Error("'" + entry.name + "' holds a Zip64 marker without a Zip64 extra field");
}

Result<std::vector<Entry>> readCentralDirectory(platform::File& file, const Directory& directory) {
  if (directory.offset > directory.end || directory.size > directory.end - directory.offset) {
    return Error("the central directory reaches past the end records");
  }
  if (directory.size > kLongestDirectory) {
    return Error("the central directory is too large");
  }
  Result<std::string> bytes =
      readExactly(file, directory.offset, static_cast<std::size_t>(directory.size));
  if (!bytes) {
    return bytes.error();
  }
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at < bytes->size()) {
    if (bytes->size() - at < kCentralHeaderSize || get32(*bytes, at) != kCentralHeaderSignature) {
      return Error(Format("no central directory header at offset %d",
                          static_cast<std::int64_t>(directory.offset + at)));
    }
    const std::size_t nameSize = get16(*bytes, at + 28);
    const std::size_t extraSize = get16(*bytes, at + 30);
    const std::size_t commentSize = get16(*bytes, at + 32);
    const std::size_t recordSize = kCentralHeaderSize + nameSize + extraSize + commentSize;
    if (bytes->size() - at < recordSize) {
      return Error("a central directory header is cut short");
    }
    Entry entry;
    entry.flags = get16(*bytes, at + 8);
    entry.method = get16(*bytes, at + 10);
    entry.crc = get32(*bytes, at + 16);
    entry.compressedSize = get32(*bytes, at + 20);
    entry.uncompressedSize = get32(*bytes, at + 24);
    entry.localOffset = get32(*bytes, at + 42);
    entry.name = bytes->substr(at + kCentralHeaderSize, nameSize);
    if (Status status = resolveZip64(
            std::string_view(*bytes).substr(at + kCentralHeaderSize + nameSize, extraSize), entry,
            entry.uncompressedSize == kMax32, entry.compressedSize == kMax32,
            entry.localOffset == kMax32);
        !status.ok()) {
      return status.error();
    }
    entries.push_back(std::move(entry));
    at += recordSize;
  }
  if (entries.size() != directory.entries) {
    return Error(Format("the end record counts %d entries, the central directory holds %d",
                        static_cast<std::int64_t>(directory.entries),
                        static_cast<std::int64_t>(entries.size())));
  }
  return entries;
}

// The entry's method and flags, and its local header, which must name it as
// the central directory does: where its data starts, ending before the
// central directory.
Result<std::uint64_t> locateData(platform::File& file, const Entry& entry,
                                 std::uint64_t directoryOffset) {
  const std::string where = "'" + entry.name + "'";
  if (entry.flags & kFlagEncrypted) {
    return Error(where + " is encrypted");
  }
  if (entry.method != detail::kMethodStored && entry.method != detail::kMethodDeflate) {
    return Error(Format("%s uses the compression method %d", where,
                        static_cast<std::int64_t>(entry.method)));
  }
  Result<std::string> header = readExactly(file, entry.localOffset, kLocalHeaderSize);
  if (!header) {
    return header.error();
  }
  if (get32(*header, 0) != kLocalHeaderSignature) {
    return Error("no local header for " + where);
  }
  const std::uint64_t nameSize = get16(*header, 26);
  const std::uint64_t dataOffset =
      entry.localOffset + kLocalHeaderSize + nameSize + get16(*header, 28);
  Result<std::string> name = readExactly(file, entry.localOffset + kLocalHeaderSize, nameSize);
  if (!name) {
    return name.error();
  }
  if (*name != entry.name) {
    return Error("the local header of " + where + " names '" + *name + "'");
  }
  if (dataOffset > directoryOffset || entry.compressedSize > directoryOffset - dataOffset) {
    return Error("the data of " + where + " reaches into the central directory");
  }
  return dataOffset;
}

// The bytes an entry's data gives, as they come: how many, and their CRC-32.
struct Produced {
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t size = 0;

  void take(const char* data, std::size_t count) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count));
    size += count;
  }
};

// Inflates one chunk of an entry's deflated data through `output`, until
// the chunk is used up and the output no longer fills the buffer, or the
// stream ends (`ended`).
Status inflateChunk(z_stream& stream, std::string& chunk, std::string& output,
                    const std::string& where, Produced& produced, bool& ended) {
  stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
  stream.avail_in = static_cast<uInt>(chunk.size());
  do {
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return Error("the data of " + where + " does not inflate");
    }
    produced.take(output.data(), output.size() - stream.avail_out);
    ended = result == Z_STREAM_END;
  } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
  return {};
}

// Reads an entry's data from `dataOffset` in chunks, inflating deflated
// data: a deflate stream must end exactly where the data does.
Result<Produced> readData(platform::File& file, const Entry& entry, std::uint64_t dataOffset,
                          std::string& output) {
  const std::string where = "'" + entry.name + "'";
  z_stream stream{};
  const bool deflated = entry.method == detail::kMethodDeflate;
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return Error("zlib cannot start inflating");
  }
  Produced produced;
  std::uint64_t consumed = 0;
  bool ended = !deflated;
  Status failure;
  while (consumed < entry.compressedSize && failure.ok()) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.compressedSize - consumed));
    Result<std::string> chunk = readExactly(file, dataOffset + consumed, size);
    if (!chunk) {
      failure = chunk.error();
      break;
    }
    consumed += size;
    if (!deflated) {
      produced.take(chunk->data(), size);
      continue;
    }
    failure = inflateChunk(stream, *chunk, output, where, produced, ended);
    if (failure.ok() && ended && (stream.avail_in > 0 || consumed < entry.compressedSize)) {
      failure = Error("the data of " + where + " goes on after its end");
    }
  }
  if (deflated) {
    inflateEnd(&stream);
  }
  if (!failure.ok()) {
    return failure.error();
  }
  if (!ended) {
    return Error("the data of " + where + " is cut short");
  }
  return produced;
}

// Reads one entry's local header and data, inflating the data and checking
// its size and CRC-32 against the central directory's.
Status checkEntry(platform::File& file, const Entry& entry, std::uint64_t directoryOffset,
                  std::string& output) {
  const Result<std::uint64_t> dataOffset = locateData(file, entry, directoryOffset);
  if (!dataOffset) {
    return dataOffset.error();
  }
  const Result<Produced> produced = readData(file, entry, *dataOffset, output);
  if (!produced) {
    return produced.error();
  }
  const std::string where = "'" + entry.name + "'";
  if (produced->size != entry.uncompressedSize) {
    return Error(Format("%s holds %d bytes, the central directory says %d", where,
                        static_cast<std::int64_t>(produced->size),
                        static_cast<std::int64_t>(entry.uncompressedSize)));
  }
  if (produced->crc != entry.crc) {
    return Error("the CRC-32 of " + where + " differs from the central directory's");
  }
  return {};
}

Status verify(platform::File& file) {
  Result<std::int64_t> size = file.Size();
  if (!size) {
    return size.error();
  }
  Result<Directory> directory = readEndRecords(file, static_cast<std::uint64_t>(*size));
  if (!directory) {
    return directory.error();
  }
  Result<std::vector<Entry>> entries = readCentralDirectory(file, *directory);
  if (!entries) {
    return entries.error();
  }
  // One buffer for the inflated bytes of every entry.
  std::string output(kChunk, '\0');
  for (const Entry& entry : *entries) {
    if (Status status = checkEntry(file, entry, directory->offset, output); !status.ok()) {
      return status;
    }
  }
  return {};
}

// Opens the archive once and reads it through; the file stays open.
Result<platform::File> openVerified(const std::string& archivePath) {
  log::Info("Verifying the archive...");
  log::Info(" - Archive:", archivePath);
  Result<platform::File> file = platform::File::OpenRegularNoFollow(archivePath);
  if (!file) {
    log::Err(Format("%s: %s", archivePath, file.error().message()));
    if (!platform::EntryId(archivePath)) {
      return Error(Format("Could not find the archive '%s'!", archivePath));
    }
    return Error(Format("The archive '%s' is not a readable zip archive!", archivePath));
  }
  if (Status status = verify(*file); !status.ok()) {
    log::Err(Format("%s: %s", archivePath, status.error().message()));
    return Error(Format("The archive '%s' is not a readable zip archive!", archivePath));
  }
  return file;
}

}  // namespace

Status Verify(const std::string& archivePath) {
  Result<platform::File> file = openVerified(archivePath);
  if (!file) {
    return file.error();
  }
  return {};
}

Result<OpenArchive> OpenVerified(const std::string& archivePath) {
  Result<platform::File> file = openVerified(archivePath);
  if (!file) {
    return file.error();
  }
  Result<FileDigest> digest = DigestOf(*file);
  if (!digest) {
    log::Err(Format("%s: %s", archivePath, digest.error().message()));
    return Error(Format("The archive '%s' is not a readable zip archive!", archivePath));
  }
  return OpenArchive{std::move(file).value(), std::move(digest).value()};
}

}  // namespace kp::archive
