#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "platform/items.h"
#include "platform/windows_api.h"

namespace kp::platform {

namespace {

// Unix file types, which Windows headers do not all name.
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kTypeRegular = 0100000;
constexpr std::uint32_t kTypeSymlink = 0120000;

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600;

Error failure(std::string_view operation, const std::string& path, DWORD code) {
  return Error(std::string(operation) + " " + path + ": " + windows_api::ErrorText(code));
}

std::int64_t toUnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000u) - kFileTimeEpochOffset;
}

// Windows keeps one permission, read-only; the Unix bits follow from it as
// everyone's read (and write unless read-only), and search on directories.
ItemInfo toItemInfo(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& modified,
                    bool isLink) {
  ItemInfo info;
  info.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (isLink) {
    info.kind = ItemKind::kSymlink;
    info.mode |= kTypeSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = ItemKind::kDirectory;
    info.mode |= kTypeDirectory | 0111;
  } else {
    info.kind = ItemKind::kRegular;
    info.mode |= kTypeRegular;
    info.size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  }
  info.modTime = toUnixSeconds(modified);
  return info;
}

// Whether the reparse point is a link the walk must not follow: a symbolic
// link or a junction.
bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The reparse data of a link: a tag, then (after 4 more bytes) the offsets
// and lengths in bytes of the substitute and print names, then, for a
// symbolic link only, 4 bytes of flags; then the names.
constexpr std::size_t kLargestReparseData = 16 * 1024;
constexpr std::size_t kNamesHeader = 8;

std::uint16_t readWord(std::span<const unsigned char> data, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, data.data() + at, sizeof(value));
  return value;
}

// The target a link names: its print name (what a user typed), or else its
// substitute name without the "\??\" of the object namespace.
std::optional<std::wstring> linkTarget(std::span<const unsigned char> data) {
  if (data.size() < kNamesHeader + 8) {
    return std::nullopt;
  }
  std::uint32_t tag = 0;
  std::memcpy(&tag, data.data(), sizeof(tag));
  if (!isLinkTag(tag)) {
    return std::nullopt;
  }
  const std::size_t names = kNamesHeader + 8 + (tag == IO_REPARSE_TAG_SYMLINK ? 4 : 0);
  const auto name = [&](std::size_t field) -> std::optional<std::wstring> {
    const std::size_t offset = readWord(data, kNamesHeader + field);
    const std::size_t length = readWord(data, kNamesHeader + field + 2);
    if (names + offset + length > data.size()) {
      return std::nullopt;
    }
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data() + names + offset, text.size() * sizeof(wchar_t));
    return text;
  };
  const std::optional<std::wstring> print = name(4);
  if (print && !print->empty()) {
    return print;
  }
  std::optional<std::wstring> substitute = name(0);
  if (substitute && substitute->starts_with(L"\\??\\")) {
    substitute->erase(0, 4);
  }
  return substitute;
}

}  // namespace

Result<ItemInfo> Examine(const std::string& path) {
  // Opening the item follows links; backup semantics lets it open folders.
  const HANDLE handle = ::CreateFileW(windows_api::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failure("stat", path, ::GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION data{};
  const BOOL examined = ::GetFileInformationByHandle(handle, &data);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!examined) {
    return failure("stat", path, error);
  }
  return toItemInfo(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                    data.ftLastWriteTime, false);
}

Result<bool> Exists(const std::string& path) {
  // Opening the item follows links, as a later open of it would.
  const HANDLE handle = ::CreateFileW(windows_api::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return false;
  }
  return failure("stat", path, error);
}

Result<ItemInfo> ExamineLink(const std::string& path) {
  const std::wstring wide = windows_api::SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return failure("lstat", path, ::GetLastError());
  }
  bool isLink = false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only a directory search tells the kind of reparse point.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return failure("lstat", path, ::GetLastError());
    }
    ::FindClose(search);
    isLink = isLinkTag(found.dwReserved0);
  }
  return toItemInfo(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                    data.ftLastWriteTime, isLink);
}

Result<std::string> ReadLinkTarget(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(windows_api::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failure("readlink", path, ::GetLastError());
  }
  std::vector<unsigned char> buffer(kLargestReparseData);
  DWORD size = 0;
  const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &size, nullptr);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!read) {
    return failure("readlink", path, error);
  }
  std::optional<std::wstring> target = linkTarget(std::span(buffer.data(), size));
  if (!target) {
    return Error("readlink " + path + ": not a symbolic link or junction");
  }
  return windows_api::Narrow(*target);
}

namespace {

// The pattern that lists the directory `system` (in the system's form).
std::wstring everythingIn(std::wstring system) {
  if (!system.empty() && system.back() != L'\\' && system.back() != L'/') {
    system += L'\\';
  }
  return system + L'*';
}

// The kind of a listed item from what the listing says of it.
ItemKind kindOf(const WIN32_FIND_DATAW& found) {
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      isLinkTag(found.dwReserved0)) {
    return ItemKind::kSymlink;
  }
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ItemKind::kDirectory
                                                                  : ItemKind::kRegular;
}

// How a listing failed: the call ("open" or "readdir") and the system's code.
struct ListFailure {
  const char* operation = nullptr;
  DWORD code = ERROR_SUCCESS;
};

// Calls `each` with every item of the directory `system` but "." and "..".
template <typename Each>
std::optional<ListFailure> forEachItem(const std::wstring& system, Each&& each) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(everythingIn(system).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return std::nullopt;  // a drive's root with nothing in it
    }
    return ListFailure{"open", error};
  }
  std::unique_ptr<void, decltype(&::FindClose)> closer(search, &::FindClose);
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      each(found);
    }
    if (!::FindNextFileW(search, &found)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) {
        return std::nullopt;
      }
      return ListFailure{"readdir", error};
    }
  }
}

}  // namespace

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (const std::optional<ListFailure> failed =
          forEachItem(windows_api::SystemPath(path), [&](const WIN32_FIND_DATAW& found) {
            names.push_back(windows_api::Narrow(found.cFileName));
          })) {
    return failure(failed->operation, path, failed->code);
  }
  return names;
}

Result<std::vector<DirectoryEntry>> ListDirectoryEntries(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  if (const std::optional<ListFailure> failed =
          forEachItem(windows_api::SystemPath(path), [&](const WIN32_FIND_DATAW& found) {
            entries.push_back(DirectoryEntry{windows_api::Narrow(found.cFileName), kindOf(found)});
          })) {
    return failure(failed->operation, path, failed->code);
  }
  return entries;
}

namespace {

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The length of the root of a path in the extended form, its separator
// included ("\\?\C:\", "\\?\UNC\host\share\"), which no directory
// can be created above.
std::size_t extendedRootLength(std::wstring_view system) {
  std::size_t at = 4;
  const bool unc = system.size() > 8 && system.substr(0, 8) == L"\\\\?\\UNC\\";
  if (unc) {
    at = 8;
  }
  for (int names = unc ? 2 : 1; names > 0 && at < system.size(); --names) {
    const std::size_t separator = system.find(L'\\', at);
    at = separator == std::wstring_view::npos ? system.size() : separator + 1;
  }
  return at;
}

// Creates the directory `system` and what is missing above it; the error
// is the system's code.
DWORD createDirectories(const std::wstring& system, std::size_t rootLength) {
  if (::CreateDirectoryW(system.c_str(), nullptr)) {
    return ERROR_SUCCESS;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::size_t separator = system.rfind(L'\\');
    if (separator != std::wstring::npos && separator >= rootLength) {
      const DWORD above = createDirectories(system.substr(0, separator), rootLength);
      if (above != ERROR_SUCCESS) {
        return above;
      }
      if (::CreateDirectoryW(system.c_str(), nullptr)) {
        return ERROR_SUCCESS;
      }
      error = ::GetLastError();
    }
  }
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // A drive's root refuses to be created; whatever is there must be a
    // directory (or a link to one) for this to be success.
    const DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ERROR_SUCCESS;
    }
    return attributes == INVALID_FILE_ATTRIBUTES ? error : ERROR_DIRECTORY;
  }
  return error;
}

// Removes one item, clearing its read-only attribute when that is what
// stands in the way (git's packs are read-only); the error is the system's code.
DWORD removeItem(const std::wstring& system, DWORD attributes) {
  // A link to a directory, and a junction, are directories to the system:
  // removing one removes the link, not what it leads to.
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto remove = [&] {
    return directory ? ::RemoveDirectoryW(system.c_str()) : ::DeleteFileW(system.c_str());
  };
  if (remove()) {
    return ERROR_SUCCESS;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(system.c_str(),
                           attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (remove()) {
      return ERROR_SUCCESS;
    }
    error = ::GetLastError();
  }
  return error;
}

// Removes the item `system` (shown as `shown`) with everything below it;
// `attributes` are the item's own.
Status removeTree(const std::wstring& system, const std::string& shown, DWORD attributes) {
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
    // The names are gathered first: a listing that goes on while its items
    // go may pass over some.
    std::vector<std::pair<std::wstring, DWORD>> items;
    if (const std::optional<ListFailure> failed =
            forEachItem(system, [&](const WIN32_FIND_DATAW& found) {
              items.emplace_back(found.cFileName, found.dwFileAttributes);
            })) {
      return failure("remove", shown, failed->code);
    }
    for (const auto& [name, itemAttributes] : items) {
      if (Status removed = removeTree(system + L'\\' + name,
                                      shown + '\\' + windows_api::Narrow(name), itemAttributes);
          !removed.ok()) {
        return removed;
      }
    }
  }
  const DWORD error = removeItem(system, attributes);
  if (error != ERROR_SUCCESS && !isMissing(error)) {
    return failure("remove", shown, error);
  }
  return {};
}

}  // namespace

Status CreateDirectories(const std::string& path) {
  if (path.empty()) {
    return failure("mkdir", path, ERROR_PATH_NOT_FOUND);
  }
  const std::wstring system = windows_api::SystemPath(path);
  std::wstring directory = system;
  while (directory.size() > extendedRootLength(directory) && directory.back() == L'\\') {
    directory.pop_back();
  }
  const DWORD error = createDirectories(directory, extendedRootLength(directory));
  if (error != ERROR_SUCCESS) {
    return failure("mkdir", path, error);
  }
  return {};
}

Status RemoveItem(const std::string& path) {
  const std::wstring system = windows_api::SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failure("remove", path, ::GetLastError());
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!(directory ? ::RemoveDirectoryW(system.c_str()) : ::DeleteFileW(system.c_str()))) {
    return failure("remove", path, ::GetLastError());
  }
  return {};
}

Status RemoveTree(const std::string& path) {
  const std::wstring system = windows_api::SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return isMissing(error) ? Status() : failure("remove", path, error);
  }
  return removeTree(system, path, attributes);
}

Status RenameItem(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(windows_api::SystemPath(from).c_str(), windows_api::SystemPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    return Error("rename " + from + " to " + to + ": " + windows_api::ErrorText(::GetLastError()));
  }
  return {};
}

}  // namespace kp::platform
