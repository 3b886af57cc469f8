#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupts.h"

namespace kp::process {

// What to start. The child's standard input is the null device and its
// working directory is ours.
struct SpawnRequest {
  // Looked up in PATH's absolute entries when it has no directory part.
  std::string program;
  std::vector<std::string> args;  // each reaches the child as one argument
  // Exactly this environment when set; ours otherwise.
  std::optional<std::vector<std::string>> environment;
  // NAME=value entries laid over the environment above (replacing an entry
  // of the same name); for values that must not appear in a command line.
  std::vector<std::string> overrides;
};

struct SpawnOutcome {
  bool started = false;  // the program ran
  bool exited = false;   // it ended normally (with `exitStatus`)
  int exitStatus = 0;
  std::string failure;  // why it did not start, or how it ended badly
};

using ChunkSink = std::function<void(std::string_view)>;

// The outcome of a child that never started, for the reason `failure`.
SpawnOutcome NotStarted(std::string failure);
// The failures before a start: an empty program, a bare name that the
// search along `pathVariable` did not find, and a start that failed for
// the system's `reason` (or because an interrupt has come).
inline constexpr std::string_view kNoCommand = "exec: no command";
std::string NotFoundFailure(const std::string& program, std::string_view pathVariable);
std::string StartFailure(const std::string& program, std::string_view reason);
inline constexpr std::string_view kInterruptedReason = "the run is being interrupted";

// Starts the child, hands every chunk of its standard output and standard
// error to the two sinks from two concurrent readers (the caller's thread
// and one more), and returns after the child has ended and both streams are
// drained.
SpawnOutcome SpawnAndWait(const SpawnRequest& request, const ChunkSink& onStdout,
                          const ChunkSink& onStderr);

// The children running now, so that an interrupt reaches them; both
// platforms' SpawnAndWait go through these.
//
// Runs `start` unless an interrupt has come (then it returns false and
// starts nothing). `start` starts the child, each in a process group of its
// own, and returns its id, or nothing when it did not start; a started child
// is then one of the running ones. Children start one at a time, so an
// interrupt either reaches a child or keeps it from starting.
bool StartChild(const std::function<std::optional<std::int64_t>()>& start);
// Called once the child `id` has been collected. After an interrupt this
// never returns: the thread that handles the interrupt ends the process
// once no child is left, and nothing of the interrupted run may go on.
void EndChild(std::int64_t id);
// Sends `interrupt` to the process group of the child `id`: SIGINT or
// SIGTERM on POSIX systems, Ctrl+Break on Windows. Per platform.
void SignalChildGroup(std::int64_t id, platform::Interrupt interrupt);

// Lays NAME=value overrides over an environment list: an entry of the same
// name is replaced in place, a new name is appended.
std::vector<std::string> OverlayEnvironment(std::vector<std::string> base,
                                            const std::vector<std::string>& overrides);

// What copying each of a child's two output streams ran into; empty texts
// when nothing went wrong.
struct CopyFailures {
  std::string stdoutFailure;
  std::string stderrFailure;
  // The one to report: standard output's before standard error's.
  const std::string& First() const { return stdoutFailure.empty() ? stderrFailure : stdoutFailure; }
};

// How a collected child ended, whichever system reported it.
struct ChildEnd {
  enum class Kind {
    kExited,     // by itself, `code` its exit status
    kSignal,     // by the signal `code`, which the system calls `signalName`
    kException,  // by an unhandled exception (Windows), `code` its NTSTATUS
  };
  Kind kind = Kind::kExited;
  std::uint32_t code = 0;
  std::string signalName;
};

// How a Windows child ended, from its exit code: an NTSTATUS error
// (0xC0000005, an access violation, say) is a crash, like a POSIX signal,
// not an exit.
ChildEnd WindowsChildEnd(std::uint32_t exitCode);

// The outcome of a started child once it has been collected: how it ended
// is reported before what copying its output ran into.
SpawnOutcome EndedOutcome(const ChildEnd& end, const CopyFailures& copied);

// Copies a child's output to its end: standard error on a thread of its
// own (`copyStderr`) while the caller's thread runs `copyStdout`. When no
// thread can be had, `copyBoth` copies both on the caller's thread, so the
// child is still read to its end whatever happens. Each copy returns its
// failure.
CopyFailures CopyOutput(const std::function<std::string()>& copyStdout,
                        const std::function<std::string()>& copyStderr,
                        const std::function<void(CopyFailures&)>& copyBoth);

}  // namespace kp::process
