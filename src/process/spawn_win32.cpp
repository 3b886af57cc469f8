#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_api.h"
#include "platform/windows_command_line.h"
#include "process/runner.h"
#include "process/spawn.h"

namespace kp::process {

namespace {

namespace windows_api = platform::windows_api;
namespace windows_rules = platform::windows_rules;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string failureText(std::string_view operation, DWORD code) {
  return std::string(operation) + ": " + windows_api::ErrorText(code);
}

// A pipe whose write end the child may inherit; our read end never is.
bool openPipe(Handle& read, Handle& write, std::string& failure) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read.out(), write.out(), &inheritable, 0) ||
      !::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0)) {
    failure = failureText("pipe", ::GetLastError());
    return false;
  }
  return true;
}

// Copies one stream to its sink until the child's end of the pipe closes;
// returns the read error, if any.
std::string drain(HANDLE pipe, const ChunkSink& sink) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    DWORD n = 0;
    if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      if (n > 0) {
        sink(std::string_view(buffer.data(), n));
      }
      continue;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE ? std::string() : failureText("read", error);
  }
}

// Copies both streams on this thread, each chunk as it comes, until both
// end; for when no thread can be started to copy one of them. Anonymous
// pipes cannot be waited on, so an idle round sleeps briefly.
void drainBoth(HANDLE outPipe, const ChunkSink& onStdout, std::string& stdoutFailure,
               HANDLE errPipe, const ChunkSink& onStderr, std::string& stderrFailure) {
  std::array<HANDLE, 2> pipes = {outPipe, errPipe};
  const std::array<const ChunkSink*, 2> sinks = {&onStdout, &onStderr};
  const std::array<std::string*, 2> failures = {&stdoutFailure, &stderrFailure};
  std::array<char, 64 * 1024> buffer{};
  while (pipes[0] != nullptr || pipes[1] != nullptr) {
    bool progressed = false;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i] == nullptr) {
        continue;
      }
      DWORD available = 0;
      DWORD n = 0;
      if (!::PeekNamedPipe(pipes[i], nullptr, 0, nullptr, &available, nullptr) ||
          (available > 0 &&
           !::ReadFile(pipes[i], buffer.data(),
                       std::min(available, static_cast<DWORD>(buffer.size())), &n, nullptr))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) {
          *failures[i] = failureText("read", error);
        }
        pipes[i] = nullptr;
        progressed = true;
        continue;
      }
      if (n > 0) {
        (*sinks[i])(std::string_view(buffer.data(), n));
        progressed = true;
      }
    }
    if (!progressed) {
      ::Sleep(1);
    }
  }
}

// The program file to start, found as a shell would: PATHEXT's extensions
// tried on a path without one, a bare name looked up along PATH. A path that
// names nothing is started as it is, for the system to give the cause.
std::optional<std::string> resolveProgram(const std::string& program) {
  if (Result<std::string> found = platform::FindProgram(program)) {
    return *found;
  }
  if (program.find_first_of(":\\/") != std::string::npos) {
    return program;
  }
  return std::nullopt;
}

}  // namespace

// Every child shares our console and ends with it; nothing to guard.
void GuardChildren() {}

int RunChildGuard() { return 64; }

void SignalChildGroup(std::int64_t id, platform::Interrupt) {
  // Ctrl+C cannot be sent to a group of its own; Ctrl+Break can.
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(id));
}

namespace {

// A child from its preparation to its collection.
struct Child {
  std::string program;       // the file found
  std::wstring application;  // the file started
  std::wstring commandLine;  // CreateProcessW may write to it
  std::wstring environment;
  Handle outRead;
  Handle outWrite;
  Handle errRead;
  Handle errWrite;
  Handle nullDevice;
  Handle process;
  DWORD id = 0;
};

// Finds the program and makes its command line and environment; returns
// the failure.
std::string prepare(const SpawnRequest& request, Child& child) {
  if (request.program.empty()) {
    return std::string(kNoCommand);
  }
  const std::optional<std::string> program = resolveProgram(request.program);
  if (!program) {
    return NotFoundFailure(request.program, "%PATH%");
  }
  child.program = *program;

  // A batch file runs in cmd.exe, from the system directory, under a
  // command line that keeps cmd.exe from reading its arguments as commands.
  const bool batch = windows_rules::IsBatchFile(*program);
  child.application = batch ? windows_api::SystemProgram(L"cmd.exe") : windows_api::Widen(*program);
  const Result<std::string> commandLine =
      batch ? windows_rules::BatchCommandLine(*program, request.args)
            : windows_rules::CommandLine(*program, request.args);
  const Result<std::string> environmentBlock = windows_rules::EnvironmentBlock(OverlayEnvironment(
      request.environment ? *request.environment : platform::Environment(), request.overrides));
  if (!commandLine || !environmentBlock) {
    return StartFailure(*program,
                        (!commandLine ? commandLine.error() : environmentBlock.error()).message());
  }
  child.commandLine = windows_api::Widen(*commandLine);
  child.environment = windows_api::Widen(*environmentBlock);
  return {};
}

// The child's three standard handles: the null device and the write ends of
// two pipes; returns the failure.
std::string openStreams(Child& child) {
  std::string failure;
  if (!openPipe(child.outRead, child.outWrite, failure) ||
      !openPipe(child.errRead, child.errWrite, failure)) {
    return failure;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  child.nullDevice.Reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!child.nullDevice.valid()) {
    return failureText("open NUL", ::GetLastError());
  }
  return {};
}

// Starts the prepared child, unless an interrupt has come; returns the
// failure.
std::string start(Child& child) {
  // The child inherits these three handles and no other, whatever else this
  // process (another thread starting a child, say) has open as inheritable.
  std::array<HANDLE, 3> inherited = {child.nullDevice.get(), child.outWrite.get(),
                                     child.errWrite.get()};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listStorage(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    return failureText("fork/exec " + child.program, ::GetLastError());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child.nullDevice.get();
  startup.StartupInfo.hStdOutput = child.outWrite.get();
  startup.StartupInfo.hStdError = child.errWrite.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  BOOL created = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                             inherited.data(), sizeof(inherited), nullptr, nullptr);
  DWORD startError = ERROR_SUCCESS;
  // A process group of its own: Ctrl+C in the console reaches us alone, and
  // an interrupt is passed on to the group as Ctrl+Break.
  const bool admitted = StartChild([&]() -> std::optional<std::int64_t> {
    if (created) {
      created = ::CreateProcessW(
          child.application.c_str(), child.commandLine.data(), nullptr, nullptr, TRUE,
          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
          child.environment.data(), nullptr, &startup.StartupInfo, &started);
    }
    startError = ::GetLastError();
    return created ? std::optional<std::int64_t>(started.dwProcessId) : std::nullopt;
  });
  ::DeleteProcThreadAttributeList(attributes);
  if (!admitted) {
    return StartFailure(child.program, kInterruptedReason);
  }
  if (!created) {
    return failureText("fork/exec " + child.program, startError);
  }
  child.process.Reset(started.hProcess);
  child.id = started.dwProcessId;
  ::CloseHandle(started.hThread);
  // Only the child holds the write ends now: its exit ends both streams.
  child.outWrite.Close();
  child.errWrite.Close();
  child.nullDevice.Close();
  return {};
}

// Copies the started child's output to its end, then waits for it.
SpawnOutcome collect(Child& child, const ChunkSink& onStdout, const ChunkSink& onStderr) {
  const CopyFailures copied =
      CopyOutput([&] { return drain(child.outRead.get(), onStdout); },
                 [&] { return drain(child.errRead.get(), onStderr); },
                 [&](CopyFailures& failures) {
                   drainBoth(child.outRead.get(), onStdout, failures.stdoutFailure,
                             child.errRead.get(), onStderr, failures.stderrFailure);
                 });
  DWORD exitCode = 0;
  const bool waited = ::WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0 &&
                      ::GetExitCodeProcess(child.process.get(), &exitCode);
  const DWORD waitError = ::GetLastError();
  EndChild(child.id);
  if (!waited) {
    SpawnOutcome outcome = NotStarted(failureText("wait", waitError));
    outcome.started = true;
    return outcome;
  }
  return EndedOutcome(WindowsChildEnd(exitCode), copied);
}

}  // namespace

SpawnOutcome SpawnAndWait(const SpawnRequest& request, const ChunkSink& onStdout,
                          const ChunkSink& onStderr) {
  Child child;
  std::string failure = prepare(request, child);
  if (failure.empty()) {
    failure = openStreams(child);
  }
  if (failure.empty()) {
    failure = start(child);
  }
  if (!failure.empty()) {
    return NotStarted(std::move(failure));
  }
  return collect(child, onStdout, onStderr);
}

}  // namespace kp::process
