#include "log/logger.h"

#include <array>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/escape.h"
#include "platform/system.h"

namespace kp::log {

namespace {

class StdoutWriter final : public LineWriter {
 public:
  void Write(std::string_view line) override { platform::WriteStdout(line); }
};

struct LoggerState {
  std::mutex mutex;
  Level consoleThreshold = Level::kTrace;
  Level fileThreshold = Level::kTrace;
  std::shared_ptr<LineWriter> console = std::make_shared<StdoutWriter>();
  std::shared_ptr<LineWriter> file;
  bool sealed = false;  // the last line has been written
  std::condition_variable never;
};

LoggerState& loggerState() {
  static LoggerState* state = new LoggerState();  // outlives every thread
  return *state;
}

}  // namespace

std::string_view LevelName(Level level) {
  static constexpr std::array<std::string_view, 7> kNames = {"TRACE", "DEBUG",    "INFO", "WARN",
                                                             "ERROR", "CRITICAL", "FATAL"};
  return kNames.at(static_cast<std::size_t>(level));
}

void SetConsoleThreshold(Level level) {
  std::lock_guard lock(loggerState().mutex);
  loggerState().consoleThreshold = level;
}

void SetFileThreshold(Level level) {
  std::lock_guard lock(loggerState().mutex);
  loggerState().fileThreshold = level;
}

// The writer replaced goes only once the lock is released: it may wait for
// a thread of its own that is writing a line.
void SetFileOutput(std::shared_ptr<LineWriter> writer) {
  std::shared_ptr<LineWriter> replaced;
  std::lock_guard lock(loggerState().mutex);
  replaced = std::exchange(loggerState().file, std::move(writer));
}

void SetConsoleOutput(std::shared_ptr<LineWriter> writer) {
  std::shared_ptr<LineWriter> replaced;
  std::lock_guard lock(loggerState().mutex);
  replaced = std::exchange(loggerState().console,
                           writer ? std::move(writer) : std::make_shared<StdoutWriter>());
}

std::string Render(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += list[i];
  }
  out += ']';
  return out;
}

std::string FormatLine(Level level, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTime(now);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), " %Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(message.size() + 32);
  line.append(LevelName(level));
  line.append(stamp.data());
  line.append(EscapeControlChars(message));
  line.push_back('\n');
  return line;
}

namespace {

void writeLine(Level level, std::string_view message, bool last) {
  LoggerState& state = loggerState();
  const std::string line = FormatLine(level, message);
  // One lock for every level keeps lines whole and in one order on both
  // destinations, whichever thread writes them.
  std::unique_lock lock(state.mutex);
  if (state.sealed) {
    state.never.wait(lock, [] { return false; });
  }
  if (level >= state.consoleThreshold && state.console) {
    state.console->Write(line);
  }
  if (level >= state.fileThreshold && state.file) {
    state.file->Write(line);
  }
  state.sealed = last;
}

}  // namespace

void Write(Level level, std::string_view message) { writeLine(level, message, false); }

void WriteLast(Level level, std::string_view message) { writeLine(level, message, true); }

}  // namespace kp::log
