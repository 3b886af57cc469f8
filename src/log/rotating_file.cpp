#include "log/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/fs_path.h"
#include "platform/ownership.h"
#include "platform/system.h"

namespace kp::log {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;
using Millis = std::chrono::sys_time<milliseconds>;
using platform::FromFsPath;
using platform::ToFsPath;

constexpr std::int64_t kMebibyte = 1024 * 1024;
constexpr std::int64_t kDefaultMaxSize = 100;
constexpr std::string_view kCompressedSuffix = ".gz";
constexpr std::size_t kStampLength = 23;  // YYYY-MM-DDTHH-MM-SS.mmm

// "2031-04-05T09-07-03.250" for `time`, in UTC or in local time.
std::string formatStamp(system_clock::time_point time, bool localTime) {
  // Rounding down, not toward zero, keeps the fraction within 0 to 999 for times before 1970 too:
  // -250 ms becomes second -1 and fraction 750.
  const auto millis = std::chrono::floor<milliseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  const auto fraction = (millis - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  const std::tm parts = localTime ? platform::LocalTime(whole) : platform::UtcTime(whole);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d-%02d-%02d.%03d",
                parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                parts.tm_sec, static_cast<int>(fraction));
  return text.data();
}

// Reads a time stamp written by formatStamp, as UTC; nothing when `text` is
// not exactly one.
std::optional<Millis> parseStamp(std::string_view text) {
  // The exact length comes first because the loop and the fixed offsets below index the text
  // without further bounds checks.
  if (text.size() != kStampLength) {
    return std::nullopt;
  }
  constexpr std::string_view kLayout = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) {
      return std::nullopt;
    }
  }
  // Relies on the layout check above: each position read here is known to hold a digit, and at
  // most four digits cannot overflow an int.
  const auto number = [text](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  // The layout admits impossible values such as 2031-02-30 or hour 24; they are rejected here, so
  // a file with such a name is not taken for a backup.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return Millis(std::chrono::sys_days(date)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second) + milliseconds(number(20, 3));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Creates the missing directories on the way to `directory`, each with the
// permissions 0755 (less what the file-creation mask takes away).
bool createDirectories(const fs::path& directory) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks upward and collects the deepest directory first: for a/b/c with only a present, the list
  // is a/b/c, a/b. An empty path, from a bare file name, collects nothing and succeeds.
  for (fs::path p = directory; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    if (ec) {
      return false;
    }
    missing.push_back(p);
    // A root is its own parent, so without this stop the walk would never end when the root itself
    // does not exist.
    if (p == p.parent_path()) {
      break;
    }
  }
  // Reverse order creates parents before their children.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec)) {
      if (ec) {
        return false;
      }
      continue;  // created meanwhile by someone else
    }
    // A new directory gets 0777 under the mask; taking the group's and the
    // others' write permission away leaves 0755 under the same mask.
    fs::permissions(*it, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    ec);
  }
  return true;
}

unsigned modeOf(const fs::file_status& status) {
  return static_cast<unsigned>(status.permissions() & fs::perms::mask);
}

// Whether any entry, a link or a directory included, has the name `path`.
bool taken(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(platform::ToFsPath(path), ec).type() != fs::file_type::not_found;
}

// Writes the gzip form of `source` to `target`, created anew with the
// source's permissions, then removes `source`. Whatever already has the
// name `target` is left alone and handed to `inTheWay` as a message. On
// failure a `target` created here is removed again and `source` stays.
bool compress(const fs::path& source, const fs::path& target,
              const std::function<void(std::string)>& inTheWay) {
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec) {
    return false;
  }
  Result<platform::File> in = platform::File::OpenForReading(FromFsPath(source));
  if (!in) {
    return false;
  }
  // A regular file of ours by that name is an earlier compression, cut off
  // before it could remove the backup: it is made again. Anything else there
  // is somebody else's, or a link.
  Result<platform::EntryStatus> existing = platform::InspectEntry(platform::FromFsPath(target));
  if (existing && existing->owner == platform::EntryOwner::kUs &&
      fs::is_regular_file(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);
  }
  Result<platform::File> out =
      platform::File::CreateNew(platform::FromFsPath(target), modeOf(status));
  if (!out) {
    if (taken(platform::FromFsPath(target))) {
      inTheWay(
          Format("Could not compress the log backup '%s': '%s' is in the way and is left alone",
                 FromFsPath(source), FromFsPath(target)));
    }
    return false;
  }
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    (void)out->Close();
    fs::remove(target, ec);
    return false;
  }
  std::vector<char> input(64 * 1024);
  std::vector<char> output(64 * 1024);
  bool ok = true;
  for (int flush = Z_NO_FLUSH; ok && flush != Z_FINISH;) {
    Result<std::size_t> n = in->Read(input);
    if (!n) {
      ok = false;
      break;
    }
    flush = *n == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(*n);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const std::size_t produced = output.size() - stream.avail_out;
      if (!out->WriteAll(std::string_view(output.data(), produced)).ok()) {
        ok = false;
        break;
      }
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  if (!out->Close().ok()) {
    ok = false;
  }
  (void)in->Close();
  if (!ok) {
    fs::remove(target, ec);
    return false;
  }
  return fs::remove(source, ec);
}

struct Backup {
  fs::path path;
  std::string name;
  Millis time;
};

}  // namespace

namespace detail {

// The -1 for a negative setting makes Write refuse even an empty line, since a length of 0 is
// already greater than -1.
std::int64_t maxBytesFor(std::int64_t maxSize) {
  if (maxSize == 0) {
    return kDefaultMaxSize * kMebibyte;
  }
  if (maxSize < 0) {
    return -1;
  }
  // Dividing the limit avoids the overflow that multiplying first would risk: 8796093022207 MiB
  // still fits, one more is clamped to the largest value.
  if (maxSize > std::numeric_limits<std::int64_t>::max() / kMebibyte) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return maxSize * kMebibyte;
}

}  // namespace detail

RotatingFile::RotatingFile(FileLogSettings settings, Clock clock)
    : settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : Clock([] { return system_clock::now(); })),
      maxBytes_(detail::maxBytesFor(settings_.MaxSize)) {
  const fs::path path = ToFsPath(settings_.Filename);
  directory_ = FromFsPath(path.parent_path());
  const std::string base = FromFsPath(path.filename());
  const std::size_t dot = base.rfind('.');
  const std::size_t stemLength = dot == std::string::npos ? base.size() : dot;
  prefix_ = base.substr(0, stemLength) + "-";
  extension_ = base.substr(stemLength);
}

// The flag is set under the mutex so that the thread cannot miss it between its check and its
// sleep. Joining waits for a running clean-up; one that is merely pending is dropped.
RotatingFile::~RotatingFile() {
  if (cleaner_.joinable()) {
    {
      std::lock_guard lock(wakeMutex_);
      stopping_ = true;
    }
    wakeChanged_.notify_all();
    cleaner_.join();
  }
}

void RotatingFile::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  const auto length = static_cast<std::int64_t>(line.size());
  // A line longer than the whole limit would not fit into an empty file either, so it must not
  // trigger a rotation.
  if (length > maxBytes_) {
    return;
  }
  if (!file_.is_open() && !openExistingOrNew(length)) {
    return;
  }
  // Rotate only when the line would overflow: the file may fill up exactly.
  if (length > maxBytes_ - size_ && !rotate()) {
    return;
  }
  if (!file_.WriteAll(line).ok()) {
    // Count what did reach the file, if that can still be known.
    if (Result<std::int64_t> size = file_.Size()) {
      size_ = *size;
    }
    return;
  }
  size_ += length;
}

bool RotatingFile::openExistingOrNew(std::int64_t lineSize) {
  wakeCleanUp();
  std::error_code ec;
  // The item itself, a link not followed: only a regular file is ever
  // appended to, moved aside or replaced.
  const fs::file_status status = fs::symlink_status(ToFsPath(settings_.Filename), ec);
  if (status.type() == fs::file_type::not_found) {
    return openNew();
  }
  if (ec || !fs::is_regular_file(status)) {
    return false;
  }
  const std::uintmax_t bytes = fs::file_size(ToFsPath(settings_.Filename), ec);
  if (ec) {
    return false;
  }
  const auto size = static_cast<std::int64_t>(
      std::min<std::uintmax_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  // An existing file that the first line would fill up is rotated at once.
  if (size >= maxBytes_ - lineSize) {
    return rotate();
  }
  Result<platform::File> file = platform::File::OpenForAppending(settings_.Filename);
  if (!file) {
    return openNew();
  }
  file_ = std::move(file).value();
  size_ = size;
  return true;
}

bool RotatingFile::openNew() {
  std::error_code ec;
  if (!createDirectories(ToFsPath(directory_))) {
    return false;
  }
  unsigned mode = 0600;
  const fs::file_status status = fs::symlink_status(ToFsPath(settings_.Filename), ec);
  if (fs::is_regular_file(status)) {
    mode = modeOf(status);
    // The backup's name is new: whatever has it already is not ours.
    const std::string backup = backupPath();
    if (!platform::RenameNoReplace(settings_.Filename, backup).ok()) {
      if (taken(backup)) {
        report(Format("Could not rotate the log file '%s': '%s' is in the way and is left alone",
                      settings_.Filename, backup));
      }
      return false;
    }
  } else if (status.type() != fs::file_type::not_found) {
    return false;  // whatever else is there, it is not ours to move or truncate
  }
  // Made anew: an entry that appeared in the meantime is not written through.
  Result<platform::File> file = platform::File::CreateNew(settings_.Filename, mode);
  if (!file) {
    if (taken(settings_.Filename)) {
      report(
          Format("Could not create the log file '%s': something else took its name and is "
                 "left alone",
                 settings_.Filename));
    }
    return false;
  }
  file_ = std::move(file).value();
  size_ = 0;
  return true;
}

// The file is closed before openNew renames it, since some platforms refuse to rename an open
// file. The clean-up is woken afterwards so that it can see the new backup.
bool RotatingFile::rotate() {
  (void)file_.Close();
  if (!openNew()) {
    return false;
  }
  wakeCleanUp();
  return true;
}

std::string RotatingFile::backupPath() const {
  const std::string name = prefix_ + formatStamp(clock_(), settings_.LocalTime) + extension_;
  return FromFsPath(ToFsPath(directory_) / ToFsPath(name));
}

// Runs with mutex_ held by Write, so two writers cannot both start the thread.
void RotatingFile::wakeCleanUp() {
  if (!cleaner_.joinable()) {
    try {
      cleaner_ = std::thread([this] { cleanUpLoop(); });
    } catch (const std::system_error&) {
      return;  // no thread now; the next wake-up tries again
    }
  }
  {
    std::lock_guard lock(wakeMutex_);
    // A pending pass has not begun listing yet, so it will cover this request too.
    if (pending_) {
      return;
    }
    pending_ = true;
    ++accepted_;
  }
  wakeChanged_.notify_all();
}

void RotatingFile::report(std::string message) {
  {
    std::lock_guard lock(wakeMutex_);
    if (!reported_.insert(message).second) {
      return;
    }
    reports_.push_back(std::move(message));
  }
  wakeCleanUp();
}

void RotatingFile::reportNow(std::string message) {
  {
    std::lock_guard lock(wakeMutex_);
    if (!reported_.insert(message).second) {
      return;
    }
  }
  Err(message);
}

// With accepted_ at 3 and completed_ at 2 it waits for one more pass; requests arriving later do
// not extend the wait. If no thread could be started, both counts are equal and it returns at
// once.
void RotatingFile::WaitForCleanUp() {
  std::unique_lock lock(wakeMutex_);
  const std::uint64_t target = accepted_;
  wakeChanged_.wait(lock, [&] { return completed_ >= target; });
}

void RotatingFile::cleanUpLoop() {
  std::unique_lock lock(wakeMutex_);
  for (;;) {
    wakeChanged_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) {
      return;
    }
    pending_ = false;
    const std::vector<std::string> reports = std::exchange(reports_, {});
    lock.unlock();
    for (const std::string& message : reports) {
      Err(message);
    }
    try {
      cleanUp();
    } catch (...) {
      // Out of memory while listing: the next wake-up tries again.
    }
    lock.lock();
    ++completed_;
    wakeChanged_.notify_all();
  }
}

void RotatingFile::cleanUp() {
  if (settings_.MaxBackups == 0 && settings_.MaxAge == 0 && !settings_.Compress) {
    return;
  }
  const fs::path directory = ToFsPath(directory_.empty() ? std::string(".") : directory_);
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    // The entry itself counts, not what a symbolic link points to: only
    // regular files are removed or compressed.
    std::error_code typeError;
    if (!fs::is_regular_file(it->symlink_status(typeError))) {
      continue;
    }
    const std::string name = FromFsPath(it->path().filename());
    if (name.size() < prefix_.size() || name.compare(0, prefix_.size(), prefix_) != 0) {
      continue;
    }
    for (const std::string& suffix : {extension_, extension_ + std::string(kCompressedSuffix)}) {
      if (!endsWith(name, suffix) || name.size() < prefix_.size() + suffix.size()) {
        continue;
      }
      const std::string_view stamp = std::string_view(name).substr(
          prefix_.size(), name.size() - prefix_.size() - suffix.size());
      if (std::optional<Millis> time = parseStamp(stamp)) {
        backups.push_back({it->path(), name, *time});
        break;
      }
    }
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  std::vector<const Backup*> remove;
  std::vector<const Backup*> remaining;
  if (settings_.MaxBackups > 0 &&
      static_cast<std::int64_t>(backups.size()) > settings_.MaxBackups) {
    // A backup and its compressed twin count as one.
    std::set<std::string> kept;
    for (const Backup& backup : backups) {
      std::string name = backup.name;
      if (endsWith(name, kCompressedSuffix)) {
        name.resize(name.size() - kCompressedSuffix.size());
      }
      kept.insert(std::move(name));
      if (static_cast<std::int64_t>(kept.size()) > settings_.MaxBackups) {
        remove.push_back(&backup);
      } else {
        remaining.push_back(&backup);
      }
    }
  } else {
    for (const Backup& backup : backups) {
      remaining.push_back(&backup);
    }
  }

  if (settings_.MaxAge > 0) {
    // No backup name reaches back further than year 0; larger ages never cut.
    constexpr std::int64_t kLongestAge = 10'000 * 366;
    if (settings_.MaxAge <= kLongestAge) {
      const Millis cutoff =
          std::chrono::floor<milliseconds>(clock_()) - std::chrono::days(settings_.MaxAge);
      std::vector<const Backup*> young;
      for (const Backup* backup : remaining) {
        (backup->time < cutoff ? remove : young).push_back(backup);
      }
      remaining = std::move(young);
    }
  }

  for (const Backup* backup : remove) {
    fs::remove(backup->path, ec);
  }
  if (settings_.Compress) {
    for (const Backup* backup : remaining) {
      if (!endsWith(backup->name, kCompressedSuffix)) {
        fs::path target = backup->path;
        target += ToFsPath(kCompressedSuffix);
        (void)compress(backup->path, target,
                       [this](std::string message) { reportNow(std::move(message)); });
      }
    }
  }
}

}  // namespace kp::log
