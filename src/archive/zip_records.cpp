#include "archive/zip_records.h"

#include <algorithm>

#include "base/utf8.h"

namespace kp::archive::detail {

namespace {

constexpr std::uint16_t kTimestampExtraId = 0x5455;
constexpr std::uint8_t kTimestampHasModTime = 1;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;

void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xFFFFFFFFu);
  put32(out, value >> 32);
}

std::uint64_t capped32(std::uint64_t value) { return std::min(value, kMax32); }

void putTimestampExtra(std::string& out, const ZipEntry& entry) {
  if (!entry.hasModTime) {
    return;
  }
  put16(out, kTimestampExtraId);
  put16(out, 5);
  out.push_back(static_cast<char>(kTimestampHasModTime));
  put32(out, entry.modTime);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

DosDateTime ToDosDateTime(std::int64_t unixSeconds) {
  // 1980-01-01 00:00:00 and 2107-12-31 23:59:58 UTC.
  constexpr std::int64_t kFirst = 315532800;
  constexpr std::int64_t kLast = 4354819198;
  unixSeconds = std::clamp(unixSeconds, kFirst, kLast);
  std::int64_t days = unixSeconds / 86400;
  std::int64_t secondOfDay = unixSeconds % 86400;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  const auto hour = static_cast<unsigned>(secondOfDay / 3600);
  const auto minute = static_cast<unsigned>(secondOfDay / 60 % 60);
  const auto second = static_cast<unsigned>(secondOfDay % 60);
  DosDateTime result;
  result.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  result.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return result;
}

std::uint32_t ToTimestamp32(std::int64_t unixSeconds) {
  // Readers take the field as signed before 1970 and unsigned after 2038.
  const std::int64_t clamped =
      std::clamp<std::int64_t>(unixSeconds, INT32_MIN, static_cast<std::int64_t>(UINT32_MAX));
  return static_cast<std::uint32_t>(clamped);
}

bool NeedsUtf8Flag(std::string_view name) {
  const bool beyondPlainAscii = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte > 0x7D || byte == '\\';
  });
  return beyondPlainAscii && IsValidUtf8(name);
}

bool NeedsCentralZip64(const ZipEntry& entry) {
  return entry.uncompressedSize >= kMax32 || entry.compressedSize >= kMax32 ||
         entry.localHeaderOffset >= kMax32;
}

std::uint16_t VersionNeeded(const ZipEntry& entry) {
  return entry.localZip64 || NeedsCentralZip64(entry) ? kVersion45 : kVersion20;
}

std::string LocalHeader(const ZipEntry& entry) {
  std::string out;
  out.reserve(kLocalHeaderSize + entry.name.size() + 9 + 20);
  put32(out, kLocalHeaderSignature);
  put16(out, VersionNeeded(entry));
  put16(out, entry.flags);
  put16(out, entry.method);
  put16(out, entry.dosTime);
  put16(out, entry.dosDate);
  put32(out, entry.crc);
  put32(out, entry.localZip64 ? kMax32 : entry.compressedSize);
  put32(out, entry.localZip64 ? kMax32 : entry.uncompressedSize);
  put16(out, entry.name.size());
  const std::size_t extraSize = (entry.hasModTime ? 9 : 0) + (entry.localZip64 ? 20 : 0);
  put16(out, extraSize);
  out += entry.name;
  putTimestampExtra(out, entry);
  if (entry.localZip64) {
    put16(out, kZip64ExtraId);
    put16(out, 16);
    put64(out, entry.uncompressedSize);
    put64(out, entry.compressedSize);
  }
  return out;
}

std::string CentralHeader(const ZipEntry& entry) {
  std::string zip64;
  if (NeedsCentralZip64(entry)) {
    // Only the fields whose classic form overflows, in this order.
    if (entry.uncompressedSize >= kMax32) {
      put64(zip64, entry.uncompressedSize);
    }
    if (entry.compressedSize >= kMax32) {
      put64(zip64, entry.compressedSize);
    }
    if (entry.localHeaderOffset >= kMax32) {
      put64(zip64, entry.localHeaderOffset);
    }
  }
  const std::uint16_t version = VersionNeeded(entry);
  std::string out;
  out.reserve(kCentralHeaderSize + entry.name.size() + 9 + 4 + zip64.size());
  put32(out, kCentralHeaderSignature);
  put16(out, static_cast<std::uint16_t>(entry.host << 8) | version);
  put16(out, version);
  put16(out, entry.flags);
  put16(out, entry.method);
  put16(out, entry.dosTime);
  put16(out, entry.dosDate);
  put32(out, entry.crc);
  put32(out, capped32(entry.compressedSize));
  put32(out, capped32(entry.uncompressedSize));
  put16(out, entry.name.size());
  put16(out, (entry.hasModTime ? 9 : 0) + (zip64.empty() ? 0 : 4 + zip64.size()));
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, entry.externalAttributes);
  put32(out, capped32(entry.localHeaderOffset));
  out += entry.name;
  putTimestampExtra(out, entry);
  if (!zip64.empty()) {
    put16(out, kZip64ExtraId);
    put16(out, zip64.size());
    out += zip64;
  }
  return out;
}

std::string EndRecords(std::uint64_t entryCount, std::uint64_t centralOffset,
                       std::uint64_t centralSize) {
  std::string out;
  const bool zip64 = entryCount >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32;
  if (zip64) {
    const std::uint64_t recordOffset = centralOffset + centralSize;
    put32(out, kZip64EndSignature);
    put64(out, kZip64EndRecordSize - 12);  // size of the rest of the record
    put16(out, (kHostUnix << 8) | kVersion45);
    put16(out, kVersion45);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the central directory
    put64(out, entryCount);
    put64(out, entryCount);
    put64(out, centralSize);
    put64(out, centralOffset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);  // disk of the Zip64 end record
    put64(out, recordOffset);
    put32(out, 1);  // total number of disks
  }
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::min(entryCount, kMax16));
  put16(out, std::min(entryCount, kMax16));
  put32(out, capped32(centralSize));
  put32(out, capped32(centralOffset));
  put16(out, 0);  // comment length
  return out;
}

}  // namespace kp::archive::detail
