#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "platform/file.h"

namespace kp::log {

// How the log file is kept: where it lives, when it is rotated and which of
// its backups survive.
struct FileLogSettings {
  // Path of the live log file; empty means no log file.
  std::string Filename{};
  // Largest size of the live file in MiB; 0 means 100, and a negative value
  // refuses every line.
  std::int64_t MaxSize = 0;
  // Backups older than this many days are removed; 0 or less keeps them all.
  std::int64_t MaxAge = 0;
  // Number of backups kept; 0 or less keeps them all.
  std::int64_t MaxBackups = 0;
  // Backup names carry local time instead of UTC.
  bool LocalTime = false;
  // Backups are compressed with gzip.
  bool Compress = false;
};

// The current time; replaceable so that tests control backup names and ages.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A log file that rotates by size into time-stamped backups
// ("<base>-YYYY-MM-DDTHH-MM-SS.mmm<ext>") and keeps their number, age and
// compression in check on a background thread.
//
// Nothing is opened before the first line. A line the file cannot take (too
// long, or the file cannot be opened or moved aside) is dropped, and the next
// line tries again. Every file the rotation makes (the live file, a backup,
// its compressed twin) is made anew, never through a link: an entry in the
// way is left alone and reported once at ERROR, from the clean-up thread,
// since a line being written holds the logger; no other failure is
// reported.
namespace detail {

// The largest size of the live file in bytes for a MaxSize in MiB: 0 means
// 100 MiB, a negative size lets nothing fit (-1), a size past what 64 bits
// hold is as large as they hold.
std::int64_t maxBytesFor(std::int64_t maxSize);

}  // namespace detail

class RotatingFile final : public LineWriter {
 public:
  explicit RotatingFile(FileLogSettings settings, Clock clock = {});
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(std::string_view line) override;

  // Blocks until every clean-up requested so far has finished; tests use it
  // to look at the backups once the background work is done.
  void WaitForCleanUp();

 private:
  bool openExistingOrNew(std::int64_t lineSize);
  bool openNew();
  bool rotate();
  std::string backupPath() const;

  // Has the clean-up thread log `message` at ERROR, once per run.
  void report(std::string message);
  // The same, from the clean-up thread itself.
  void reportNow(std::string message);
  void wakeCleanUp();
  void cleanUpLoop();
  void cleanUp();

  const FileLogSettings settings_;
  const Clock clock_;
  const std::int64_t maxBytes_;
  std::string directory_;  // where the live file and its backups live
  std::string prefix_;     // base name without extension, then "-"
  std::string extension_;  // from the base name's last "." on, or empty

  // Guards the live file and its byte count.
  std::mutex mutex_;
  platform::File file_;
  std::int64_t size_ = 0;

  // The clean-up thread and its one-slot wake-up queue: a wake-up sent while
  // one is pending is dropped, so the writer never waits for the clean-up.
  // The flags and counts change under wakeMutex_ only; std::atomic's wait
  // is not used because some standard libraries lose a notification sent
  // between the waiter's check and its sleep.
  std::thread cleaner_;
  std::mutex wakeMutex_;
  std::condition_variable wakeChanged_;
  bool pending_ = false;
  bool stopping_ = false;
  std::uint64_t accepted_ = 0;
  std::uint64_t completed_ = 0;
  std::vector<std::string> reports_;  // to be logged by the clean-up thread
  std::set<std::string> reported_;
};

}  // namespace kp::log
