#pragma once

// A small, strict zip reader for tests: it parses every record as it stands
// (local headers, central directory, end records with their Zip64 forms,
// extra fields) and inflates each entry with zlib, checking its CRC and
// sizes, so tests can check exactly what an archive holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kp::test {

struct ZipExtraField {
  std::uint16_t id = 0;
  std::string data;
};

// One local or central header. Sizes and offset are the resolved values
// (from the Zip64 extra field when the classic field holds the marker); the
// classic fields are kept as they were written.
struct ZipHeader {
  std::uint16_t madeBy = 0;  // central only
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize32 = 0;
  std::uint32_t uncompressedSize32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint16_t internalAttributes = 0;  // central only
  std::uint32_t externalAttributes = 0;  // central only
  std::uint64_t localHeaderOffset = 0;   // central only
  std::string name;
  std::string comment;
  std::vector<ZipExtraField> extras;
  std::size_t recordSize = 0;

  const ZipExtraField* Extra(std::uint16_t id) const;
  std::vector<std::uint16_t> ExtraIds() const;
};

struct ZipEntryRead {
  ZipHeader central;
  ZipHeader local;
  std::string rawData;  // the entry's data as stored
  std::string content;  // inflated (or stored) content
};

struct ZipArchiveRead {
  std::string error;  // empty when the whole archive read cleanly
  bool hasZip64End = false;
  std::uint64_t entryCount = 0;
  std::uint64_t centralOffset = 0;
  std::uint64_t centralSize = 0;
  std::uint16_t classicEntryCount = 0;
  std::size_t commentSize = 0;
  std::vector<ZipEntryRead> entries;

  std::vector<std::string> Names() const;
  const ZipEntryRead* Find(std::string_view name) const;
};

ZipArchiveRead ReadZipFile(const std::string& path);
ZipArchiveRead ReadZipBytes(std::string_view bytes);

// Parse one record from its first byte; an error text, empty on success.
std::string ParseLocalHeader(std::string_view bytes, ZipHeader& header);
std::string ParseCentralHeader(std::string_view bytes, ZipHeader& header);

// Raw Deflate decompression; false when the stream is broken or incomplete.
bool Inflate(std::string_view data, std::string& out);

// Little-endian readers.
std::uint16_t Get16(std::string_view bytes, std::size_t at);
std::uint32_t Get32(std::string_view bytes, std::size_t at);
std::uint64_t Get64(std::string_view bytes, std::size_t at);

}  // namespace kp::test
