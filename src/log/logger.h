#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kCritical, kFatal };

// The level's name as it opens a line ("INFO", "WARN", ...).
std::string_view LevelName(Level level);

// A destination of whole log lines. Write receives one complete line,
// line feed included, and must hand it on in a single write.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void Write(std::string_view line) = 0;
};

// Lines at or above a threshold reach that destination.
void SetConsoleThreshold(Level level);
void SetFileThreshold(Level level);

// Attaches the file output; from then on every line goes to the console
// first, then to the file. Passing nullptr detaches it.
void SetFileOutput(std::shared_ptr<LineWriter> writer);

// Replaces the console (standard output by default); nullptr restores it.
// Tests use this to capture what a user would see.
void SetConsoleOutput(std::shared_ptr<LineWriter> writer);

// The default text form of the values a log call takes.
inline std::string Render(std::string_view text) { return std::string(text); }
inline std::string Render(const char* text) { return std::string(text); }
inline std::string Render(const std::string& text) { return text; }
inline std::string Render(bool value) { return value ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string Render(T value) {
  return std::to_string(value);
}
inline std::string Render(const Error& error) { return error.message(); }
std::string Render(const std::vector<std::string>& list);

// Builds a whole line: level, local date and time, message, line feed. The
// message is written with its control characters made visible (see
// EscapeControlChars), so that it stays one line whatever it holds: a file
// name or a server's message can never forge a line of its own.
std::string FormatLine(Level level, std::string_view message);

// Writes one line at `level` to every destination whose threshold it meets.
void Write(Level level, std::string_view message);

// Writes the last line of the process: from then on every Write, from any
// thread, blocks that thread for good, so that nothing follows this line
// while the process ends.
void WriteLast(Level level, std::string_view message);

template <typename First, typename... Rest>
std::string JoinValues(const First& first, const Rest&... rest) {
  std::string message = Render(first);
  ((message += ' ', message += Render(rest)), ...);
  return message;
}

// One call per level. The ERROR-level call is Err, like Warn, so that the
// name Error stays the error type inside kp::log too.
template <typename... Args>
void Trace(const Args&... args) {
  Write(Level::kTrace, JoinValues(args...));
}
template <typename... Args>
void Debug(const Args&... args) {
  Write(Level::kDebug, JoinValues(args...));
}
template <typename... Args>
void Info(const Args&... args) {
  Write(Level::kInfo, JoinValues(args...));
}
template <typename... Args>
void Warn(const Args&... args) {
  Write(Level::kWarn, JoinValues(args...));
}
template <typename... Args>
void Err(const Args&... args) {
  Write(Level::kError, JoinValues(args...));
}
template <typename... Args>
void Critical(const Args&... args) {
  Write(Level::kCritical, JoinValues(args...));
}
template <typename... Args>
void Fatal(const Args&... args) {
  Write(Level::kFatal, JoinValues(args...));
}

}  // namespace kp::log
