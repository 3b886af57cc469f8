#include "support/zip_reader.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

#include "platform/fs_path.h"

namespace kp::test {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFFu;

std::string parseExtras(std::string_view bytes, std::vector<ZipExtraField>& extras) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      return "extra field header cut short";
    }
    ZipExtraField field;
    field.id = Get16(bytes, at);
    const std::uint16_t size = Get16(bytes, at + 2);
    if (bytes.size() - at - 4 < size) {
      return "extra field data cut short";
    }
    field.data = std::string(bytes.substr(at + 4, size));
    extras.push_back(std::move(field));
    at += 4 + size;
  }
  return {};
}

// Takes the next 8 bytes of the Zip64 extra field for a field that holds the
// marker.
std::string resolveZip64(const ZipHeader& header, std::uint64_t* const* fields,
                         const bool* overflowing, int count) {
  const ZipExtraField* zip64 = header.Extra(0x0001);
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (!overflowing[i]) {
      continue;
    }
    if (zip64 == nullptr || zip64->data.size() < at + 8) {
      return "a field holds the Zip64 marker but the Zip64 extra field lacks its value";
    }
    *fields[i] = Get64(zip64->data, at);
    at += 8;
  }
  if (zip64 != nullptr && zip64->data.size() != at) {
    return "the Zip64 extra field holds " + std::to_string(zip64->data.size()) +
           " bytes, expected " + std::to_string(at);
  }
  return {};
}

}  // namespace

std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t Get32(std::string_view bytes, std::size_t at) {
  return Get16(bytes, at) | static_cast<std::uint32_t>(Get16(bytes, at + 2)) << 16;
}

std::uint64_t Get64(std::string_view bytes, std::size_t at) {
  return Get32(bytes, at) | static_cast<std::uint64_t>(Get32(bytes, at + 4)) << 32;
}

const ZipExtraField* ZipHeader::Extra(std::uint16_t id) const {
  for (const ZipExtraField& field : extras) {
    if (field.id == id) {
      return &field;
    }
  }
  return nullptr;
}

std::vector<std::uint16_t> ZipHeader::ExtraIds() const {
  std::vector<std::uint16_t> ids;
  for (const ZipExtraField& field : extras) {
    ids.push_back(field.id);
  }
  return ids;
}

std::vector<std::string> ZipArchiveRead::Names() const {
  std::vector<std::string> names;
  for (const ZipEntryRead& entry : entries) {
    names.push_back(entry.central.name);
  }
  return names;
}

const ZipEntryRead* ZipArchiveRead::Find(std::string_view name) const {
  for (const ZipEntryRead& entry : entries) {
    if (entry.central.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

std::string ParseLocalHeader(std::string_view bytes, ZipHeader& header) {
  if (bytes.size() < 30 || Get32(bytes, 0) != kLocalSignature) {
    return "no local header signature";
  }
  header.versionNeeded = Get16(bytes, 4);
  header.flags = Get16(bytes, 6);
  header.method = Get16(bytes, 8);
  header.dosTime = Get16(bytes, 10);
  header.dosDate = Get16(bytes, 12);
  header.crc = Get32(bytes, 14);
  header.compressedSize32 = Get32(bytes, 18);
  header.uncompressedSize32 = Get32(bytes, 22);
  const std::uint16_t nameSize = Get16(bytes, 26);
  const std::uint16_t extraSize = Get16(bytes, 28);
  if (bytes.size() < 30u + nameSize + extraSize) {
    return "local header cut short";
  }
  header.name = std::string(bytes.substr(30, nameSize));
  if (std::string error = parseExtras(bytes.substr(30 + nameSize, extraSize), header.extras);
      !error.empty()) {
    return error;
  }
  header.recordSize = 30u + nameSize + extraSize;
  header.compressedSize = header.compressedSize32;
  header.uncompressedSize = header.uncompressedSize32;
  // A local Zip64 extra field holds both sizes, whatever the classic fields say.
  if (header.Extra(0x0001) != nullptr || header.compressedSize32 == kMarker32 ||
      header.uncompressedSize32 == kMarker32) {
    const ZipExtraField* zip64 = header.Extra(0x0001);
    if (zip64 == nullptr || zip64->data.size() != 16) {
      return "local Zip64 extra field missing or not 16 bytes";
    }
    if (header.compressedSize32 != kMarker32 || header.uncompressedSize32 != kMarker32) {
      return "local Zip64 extra field without the markers in the classic fields";
    }
    header.uncompressedSize = Get64(zip64->data, 0);
    header.compressedSize = Get64(zip64->data, 8);
  }
  return {};
}

std::string ParseCentralHeader(std::string_view bytes, ZipHeader& header) {
  if (bytes.size() < 46 || Get32(bytes, 0) != kCentralSignature) {
    return "no central header signature";
  }
  header.madeBy = Get16(bytes, 4);
  header.versionNeeded = Get16(bytes, 6);
  header.flags = Get16(bytes, 8);
  header.method = Get16(bytes, 10);
  header.dosTime = Get16(bytes, 12);
  header.dosDate = Get16(bytes, 14);
  header.crc = Get32(bytes, 16);
  header.compressedSize32 = Get32(bytes, 20);
  header.uncompressedSize32 = Get32(bytes, 24);
  const std::uint16_t nameSize = Get16(bytes, 28);
  const std::uint16_t extraSize = Get16(bytes, 30);
  const std::uint16_t commentSize = Get16(bytes, 32);
  if (Get16(bytes, 34) != 0) {
    return "disk number start is not 0";
  }
  header.internalAttributes = Get16(bytes, 36);
  header.externalAttributes = Get32(bytes, 38);
  const std::uint32_t offset32 = Get32(bytes, 42);
  if (bytes.size() < 46u + nameSize + extraSize + commentSize) {
    return "central header cut short";
  }
  header.name = std::string(bytes.substr(46, nameSize));
  if (std::string error = parseExtras(bytes.substr(46 + nameSize, extraSize), header.extras);
      !error.empty()) {
    return error;
  }
  header.comment = std::string(bytes.substr(46 + nameSize + extraSize, commentSize));
  header.recordSize = 46u + nameSize + extraSize + commentSize;
  header.uncompressedSize = header.uncompressedSize32;
  header.compressedSize = header.compressedSize32;
  header.localHeaderOffset = offset32;
  std::uint64_t* fields[] = {&header.uncompressedSize, &header.compressedSize,
                             &header.localHeaderOffset};
  const bool overflowing[] = {header.uncompressedSize32 == kMarker32,
                              header.compressedSize32 == kMarker32, offset32 == kMarker32};
  return resolveZip64(header, fields, overflowing, 3);
}

bool Inflate(std::string_view data, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) {
      break;  // the input ended before the stream did
    }
  }
  const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return complete;
}

ZipArchiveRead ReadZipBytes(std::string_view bytes) {
  ZipArchiveRead archive;
  auto fail = [&](std::string error) {
    archive.error = std::move(error);
    return archive;
  };
  if (bytes.size() < 22) {
    return fail("shorter than an end record");
  }
  std::size_t end = bytes.size() - 22;
  while (Get32(bytes, end) != kEndSignature) {
    if (end == 0 || bytes.size() - end > 22 + 65535) {
      return fail("no end record");
    }
    --end;
  }
  archive.commentSize = Get16(bytes, end + 20);
  if (end + 22 + archive.commentSize != bytes.size()) {
    return fail("the end record's comment does not end the file");
  }
  if (Get16(bytes, end + 4) != 0 || Get16(bytes, end + 6) != 0) {
    return fail("disk numbers are not 0");
  }
  archive.classicEntryCount = Get16(bytes, end + 10);
  if (Get16(bytes, end + 8) != archive.classicEntryCount) {
    return fail("entry counts of the end record differ");
  }
  archive.entryCount = archive.classicEntryCount;
  archive.centralSize = Get32(bytes, end + 12);
  archive.centralOffset = Get32(bytes, end + 16);
  std::size_t centralEnd = end;
  if (end >= 20 && Get32(bytes, end - 20) == kZip64LocatorSignature) {
    const std::uint64_t recordOffset = Get64(bytes, end - 12);
    if (Get32(bytes, end - 16) != 0 || Get32(bytes, end - 4) != 1) {
      return fail("Zip64 locator disk fields are not 0 and 1");
    }
    if (recordOffset + 56 != end - 20 || Get32(bytes, recordOffset) != kZip64EndSignature) {
      return fail("the Zip64 locator does not point at a Zip64 end record before it");
    }
    const std::string_view record = bytes.substr(recordOffset, 56);
    if (Get64(record, 4) != 44) {
      return fail("unexpected Zip64 end record size");
    }
    if (Get64(record, 24) != Get64(record, 32)) {
      return fail("entry counts of the Zip64 end record differ");
    }
    archive.hasZip64End = true;
    archive.entryCount = Get64(record, 32);
    archive.centralSize = Get64(record, 40);
    archive.centralOffset = Get64(record, 48);
    centralEnd = recordOffset;
  }
  if (archive.centralOffset + archive.centralSize != centralEnd) {
    return fail("the central directory does not end where the end records begin");
  }
  std::size_t at = archive.centralOffset;
  for (std::uint64_t i = 0; i < archive.entryCount; ++i) {
    ZipEntryRead entry;
    const std::string where = "entry " + std::to_string(i) + ": ";
    if (std::string error = ParseCentralHeader(bytes.substr(at, centralEnd - at), entry.central);
        !error.empty()) {
      return fail(where + error);
    }
    at += entry.central.recordSize;
    if (entry.central.localHeaderOffset >= bytes.size()) {
      return fail(where + "local header offset past the end");
    }
    if (std::string error =
            ParseLocalHeader(bytes.substr(entry.central.localHeaderOffset), entry.local);
        !error.empty()) {
      return fail(where + error);
    }
    if (entry.local.name != entry.central.name) {
      return fail(where + "names of the local and central headers differ");
    }
    if (entry.local.flags & 0x0008) {
      return fail(where + "data descriptors are not expected");
    }
    if (entry.local.crc != entry.central.crc ||
        entry.local.compressedSize != entry.central.compressedSize ||
        entry.local.uncompressedSize != entry.central.uncompressedSize ||
        entry.local.method != entry.central.method || entry.local.flags != entry.central.flags ||
        entry.local.dosTime != entry.central.dosTime ||
        entry.local.dosDate != entry.central.dosDate) {
      return fail(where + "local and central headers disagree");
    }
    const std::uint64_t dataStart = entry.central.localHeaderOffset + entry.local.recordSize;
    if (dataStart + entry.central.compressedSize > archive.centralOffset) {
      return fail(where + "data runs into the central directory");
    }
    entry.rawData = std::string(bytes.substr(dataStart, entry.central.compressedSize));
    if (entry.central.method == 8) {
      if (!Inflate(entry.rawData, entry.content)) {
        return fail(where + "broken Deflate data");
      }
    } else if (entry.central.method == 0) {
      entry.content = entry.rawData;
    } else {
      return fail(where + "unexpected method " + std::to_string(entry.central.method));
    }
    if (entry.content.size() != entry.central.uncompressedSize) {
      return fail(where + "uncompressed size differs from the header");
    }
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    if (crc != entry.central.crc) {
      return fail(where + "CRC differs from the header");
    }
    archive.entries.push_back(std::move(entry));
  }
  if (at != centralEnd) {
    return fail("the central directory holds more than its entries");
  }
  return archive;
}

ZipArchiveRead ReadZipFile(const std::string& path) {
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  if (!in) {
    ZipArchiveRead archive;
    archive.error = "cannot open " + path;
    return archive;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return ReadZipBytes(bytes.str());
}

}  // namespace kp::test
