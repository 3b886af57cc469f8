#include "process/spawn.h"

#include "process/runner.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/system.h"

namespace kp::process {

namespace {

struct Children {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> running;
  bool interrupted = false;
};

Children& runningChildren() {
  static auto* children = new Children();  // outlives every thread
  return *children;
}

}  // namespace

bool StartChild(const std::function<std::optional<std::int64_t>()>& start) {
  Children& children = runningChildren();
  std::lock_guard lock(children.mutex);
  if (children.interrupted) {
    return false;
  }
  if (const std::optional<std::int64_t> id = start()) {
    children.running.push_back(*id);
  }
  return true;
}

void EndChild(std::int64_t id) {
  Children& children = runningChildren();
  std::unique_lock lock(children.mutex);
  children.running.erase(std::remove(children.running.begin(), children.running.end(), id),
                         children.running.end());
  children.changed.notify_all();
  if (children.interrupted) {
    children.changed.wait(lock, [] { return false; });
  }
}

std::size_t InterruptChildren(platform::Interrupt interrupt) {
  Children& children = runningChildren();
  std::lock_guard lock(children.mutex);
  children.interrupted = true;
  for (const std::int64_t id : children.running) {
    SignalChildGroup(id, interrupt);
  }
  return children.running.size();
}

void WaitForChildren() {
  Children& children = runningChildren();
  std::unique_lock lock(children.mutex);
  children.changed.wait(lock, [&] { return children.running.empty(); });
}

std::vector<std::string> OverlayEnvironment(std::vector<std::string> base,
                                            const std::vector<std::string>& overrides) {
  for (const std::string& entry : overrides) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (std::string& existing : base) {
      if (existing.size() > name.size() && existing[name.size()] == '=' &&
          platform::SameEnvName(std::string_view(existing).substr(0, name.size()), name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      base.push_back(entry);
    }
  }
  return base;
}

SpawnOutcome NotStarted(std::string failure) {
  SpawnOutcome outcome;
  outcome.failure = std::move(failure);
  return outcome;
}

std::string NotFoundFailure(const std::string& program, std::string_view pathVariable) {
  return "exec: \"" + program + "\": executable file not found in " + std::string(pathVariable);
}

std::string StartFailure(const std::string& program, std::string_view reason) {
  return "fork/exec " + program + ": " + std::string(reason);
}

ChildEnd WindowsChildEnd(std::uint32_t exitCode) {
  ChildEnd end;
  end.kind = (exitCode & 0xC0000000u) == 0xC0000000u ? ChildEnd::Kind::kException
                                                     : ChildEnd::Kind::kExited;
  end.code = exitCode;
  return end;
}

SpawnOutcome EndedOutcome(const ChildEnd& end, const CopyFailures& copied) {
  SpawnOutcome outcome;
  outcome.started = true;
  switch (end.kind) {
    case ChildEnd::Kind::kExited:
      outcome.exited = true;
      outcome.exitStatus = static_cast<int>(end.code);
      outcome.failure = end.code != 0 ? "exit status " + std::to_string(end.code) : copied.First();
      break;
    case ChildEnd::Kind::kSignal:
      outcome.failure = "signal: " + end.signalName;
      break;
    case ChildEnd::Kind::kException: {
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "exception 0x%08lX",
                    static_cast<unsigned long>(end.code));
      outcome.failure = text.data();
      break;
    }
  }
  return outcome;
}

CopyFailures CopyOutput(const std::function<std::string()>& copyStdout,
                        const std::function<std::string()>& copyStderr,
                        const std::function<void(CopyFailures&)>& copyBoth) {
  CopyFailures failures;
  std::thread stderrCopy;
  try {
    stderrCopy = std::thread([&] { failures.stderrFailure = copyStderr(); });
  } catch (const std::system_error&) {
  }
  if (stderrCopy.joinable()) {
    failures.stdoutFailure = copyStdout();
    stderrCopy.join();
  } else {
    copyBoth(failures);
  }
  return failures;
}

}  // namespace kp::process
