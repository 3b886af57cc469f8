#pragma once

// Byte layout of the zip records this package writes (PKWARE APPNOTE):
// local file headers, central directory headers and the end records, with
// their Zip64 forms. Pure functions, so that the layout past the classic
// limits can be checked without writing gigabytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace kp::archive::detail {

// Largest values the classic fields hold; a value at or above them moves into
// a Zip64 record and the classic field holds the marker.
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMax16 = 0xFFFFu;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;
inline constexpr std::uint8_t kHostMsDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint32_t kMsDosReadOnly = 0x01;

// The signatures that open the records.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The id of the extra field that holds the Zip64 sizes and offset.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Sizes of the fixed parts of the records.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;

// What one entry's headers say. The writer fills it in as the entry is
// written; both headers are encoded from it.
struct ZipEntry {
  std::string name;
  std::uint8_t host = kHostMsDos;
  std::uint16_t flags = 0;
  std::uint16_t method = kMethodStored;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t localHeaderOffset = 0;
  // Extended timestamp extra field (0x5455, flags 1) with this Unix time.
  bool hasModTime = false;
  std::uint32_t modTime = 0;
  // The local header carries both sizes in a Zip64 extra field; decided
  // before the data is written, from the largest size the entry can reach.
  bool localZip64 = false;
};

// MS-DOS date and time fields of a Unix time, taken in UTC. Times before
// 1980 and after 2107 are clamped to the first and last representable ones.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosDateTime ToDosDateTime(std::int64_t unixSeconds);

// The Unix time as the extended timestamp holds it (32 bits), clamped.
std::uint32_t ToTimestamp32(std::int64_t unixSeconds);

// True when the name needs the language-encoding flag: it is valid UTF-8
// and holds a byte below the space, above the right brace, or a backslash.
// A name in any other encoding never gets the flag, which would tell
// readers to decode it as UTF-8.
bool NeedsUtf8Flag(std::string_view name);

// True when the central header needs a Zip64 extra field.
bool NeedsCentralZip64(const ZipEntry& entry);
// "Version needed to extract": 4.5 with Zip64 records, else 2.0.
std::uint16_t VersionNeeded(const ZipEntry& entry);

std::string LocalHeader(const ZipEntry& entry);
std::string CentralHeader(const ZipEntry& entry);
// The end of the archive: the Zip64 end record and locator when a count or an
// offset passes the classic limits, then the classic end record. No comment.
std::string EndRecords(std::uint64_t entryCount, std::uint64_t centralOffset,
                       std::uint64_t centralSize);

}  // namespace kp::archive::detail
