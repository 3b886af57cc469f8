#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/paths.h"
#include "platform/system.h"
#include "process/runner.h"
#include "process/spawn.h"

namespace kp::process {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) {
      ::close(read);
      read = -1;
    }
  }
  void CloseWrite() {
    if (write >= 0) {
      ::close(write);
      write = -1;
    }
  }
};

bool openPipe(Pipe& pipe, std::string& failure) {
  std::array<int, 2> fds{};
  // Both ends close on exec: the child gets its ends only through dup2.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    failure = "pipe: " + platform::ErrorText(errno);
    return false;
  }
  pipe.read = fds[0];
  pipe.write = fds[1];
  return true;
}

// Copies one stream to its sink until the child closes it; returns the
// read error, if any.
std::string drain(int fd, const ChunkSink& sink) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      return {};
    }
    if (errno != EINTR) {
      return "read: " + platform::ErrorText(errno);
    }
  }
}

// Copies both streams on this thread, each chunk as it comes, until both
// end; for when no thread can be started to copy one of them.
void drainBoth(int outFd, const ChunkSink& onStdout, std::string& stdoutFailure, int errFd,
               const ChunkSink& onStderr, std::string& stderrFailure) {
  std::array<pollfd, 2> streams = {pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
  const std::array<const ChunkSink*, 2> sinks = {&onStdout, &onStderr};
  const std::array<std::string*, 2> failures = {&stdoutFailure, &stderrFailure};
  std::array<char, 64 * 1024> buffer{};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (::poll(streams.data(), streams.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      *failures[0] = "poll: " + platform::ErrorText(errno);
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(streams[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (*sinks[i])(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) {
          *failures[i] = "read: " + platform::ErrorText(errno);
        }
        streams[i].fd = -1;  // poll passes over it from now on
      }
    }
  }
}

// What the guard is told, one record of two numbers each: a child has
// started, or has been collected.
constexpr std::int32_t kChildStarted = 1;
constexpr std::int32_t kChildEnded = 2;
using GuardRecord = std::array<std::int32_t, 2>;

// The write end of the guard's pipe; -1 without a guard. It never blocks a
// run: a record the pipe cannot take now is dropped.
std::atomic<int> guardPipe{-1};

void tellGuard(std::int32_t what, pid_t pid) {
  const int fd = guardPipe.load();
  if (fd < 0) {
    return;
  }
  const GuardRecord record = {what, static_cast<std::int32_t>(pid)};
  ssize_t written = -1;
  do {
    written = ::write(fd, record.data(), sizeof record);  // whole: below PIPE_BUF
  } while (written < 0 && errno == EINTR);
}

// Whether a process of the group `group` still exists.
bool groupExists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

std::vector<char*> pointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions and attributes of one posix_spawn. Each call's result is
// kept: the first that failed is the start's failure, and nothing starts.
class SpawnSetup {
 public:
  SpawnSetup() {
    actionsMade_ = keep(::posix_spawn_file_actions_init(&actions_));
    attributesMade_ = keep(::posix_spawnattr_init(&attributes_));
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actionsMade_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
    if (attributesMade_) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }

  void Open(int fd, const char* path, int flags) {
    if (actionsMade_) {
      keep(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
    }
  }
  void Dup(int from, int to) {
    if (actionsMade_) {
      keep(::posix_spawn_file_actions_adddup2(&actions_, from, to));
    }
  }
  // No signal blocked in the child, and those of `defaults` (if any) with
  // their default handling whatever ours is.
  void Signals(const std::vector<int>& defaults) {
    sigset_t set;
    sigemptyset(&set);
    if (attributesMade_ && keep(::posix_spawnattr_setsigmask(&attributes_, &set))) {
      flags_ |= POSIX_SPAWN_SETSIGMASK;
    }
    for (const int signal : defaults) {
      sigaddset(&set, signal);
    }
    if (!defaults.empty() && attributesMade_ &&
        keep(::posix_spawnattr_setsigdefault(&attributes_, &set))) {
      flags_ |= POSIX_SPAWN_SETSIGDEF;
    }
  }
  // A process group of its own, led by the child.
  void OwnGroup() {
    if (attributesMade_ && keep(::posix_spawnattr_setpgroup(&attributes_, 0))) {
      flags_ |= POSIX_SPAWN_SETPGROUP;
    }
  }

  // Starts `path`: 0, or the error number of the first call that failed.
  int Spawn(pid_t& pid, const char* path, char* const* argv, char* const* envp) {
    if (attributesMade_) {
      keep(::posix_spawnattr_setflags(&attributes_, flags_));
    }
    if (error_ != 0) {
      return error_;
    }
    return ::posix_spawn(&pid, path, &actions_, &attributes_, argv, envp);
  }

 private:
  bool keep(int result) {
    if (error_ == 0) {
      error_ = result;
    }
    return result == 0;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
  short flags_ = 0;
  int error_ = 0;
};

}  // namespace

void GuardChildren() {
  if (guardPipe.load() >= 0) {
    return;
  }
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return;
  }
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  SpawnSetup setup;
  setup.Dup(fds[0], STDIN_FILENO);
  setup.Open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  setup.Open(STDERR_FILENO, "/dev/null", O_WRONLY);
  setup.Signals({});
  // A group of its own: what is sent to ours (Ctrl+C, the terminal closing,
  // a job control's kill of the whole job) leaves it be.
  setup.OwnGroup();
  std::string name = "kelto-packager";
  std::string argument(kChildGuardArgument);
  std::array<char*, 3> argv = {name.data(), argument.data(), nullptr};
  std::array<char*, 1> envp = {nullptr};
  pid_t pid = -1;
  // The running program's own file, even when its path has been replaced.
  const int spawned = setup.Spawn(pid, "/proc/self/exe", argv.data(), envp.data());
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    return;
  }
  guardPipe.store(fds[1]);
}

int RunChildGuard() {
  // Only ever the reading end of its parent's pipe.
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode)) {
    return 64;
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(signal, SIG_IGN);
  }
  (void)::close_range(3, ~0U, 0);
  std::vector<pid_t> groups;
  for (;;) {
    GuardRecord record{};
    std::size_t got = 0;
    while (got < sizeof record) {
      const ssize_t n =
          ::read(STDIN_FILENO, reinterpret_cast<char*>(record.data()) + got, sizeof record - got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof record) {
      break;  // the parent has gone
    }
    const pid_t group = record[1];
    if (group <= 1) {
      continue;  // never every process, nor our own group
    }
    if (record[0] == kChildStarted) {
      groups.push_back(group);
    } else if (record[0] == kChildEnded) {
      groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
    }
  }
  // Asked first, so that git can remove its lock files; then ended.
  for (const pid_t group : groups) {
    ::kill(-group, SIGTERM);
  }
  for (int wait = 0; wait < 40; ++wait) {
    if (std::none_of(groups.begin(), groups.end(), groupExists)) {
      return 0;
    }
    ::usleep(50 * 1000);
  }
  for (const pid_t group : groups) {
    ::kill(-group, SIGKILL);
  }
  return 0;
}

void SignalChildGroup(std::int64_t id, platform::Interrupt interrupt) {
  // The signal we were sent, passed on as it came.
  int signal = SIGTERM;
  switch (interrupt) {
    case platform::Interrupt::kInterrupt:
      signal = SIGINT;
      break;
    case platform::Interrupt::kTerminate:
      signal = SIGTERM;
      break;
    case platform::Interrupt::kHangUp:
      signal = SIGHUP;
      break;
    case platform::Interrupt::kQuit:
      signal = SIGQUIT;
      break;
  }
  ::kill(-static_cast<pid_t>(id), signal);
}

namespace {

// A child from its preparation to its collection.
struct Child {
  std::string program;  // the file started
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  Pipe out;
  Pipe err;
  pid_t pid = -1;
};

// Finds the program and makes what it starts with; returns the failure.
std::string prepare(const SpawnRequest& request, Child& child) {
  if (request.program.empty()) {
    return std::string(kNoCommand);
  }
  // A bare name is looked up as verification looks it up: in PATH's
  // absolute entries only, so the working directory never picks the program.
  child.program = request.program;
  if (child.program.find('/') == std::string::npos) {
    child.program = platform::SearchPosixPath(request.program);
    if (child.program.empty()) {
      return NotFoundFailure(request.program, "$PATH");
    }
  }
  std::string failure;
  if (!openPipe(child.out, failure) || !openPipe(child.err, failure)) {
    return failure;
  }
  child.argv = {request.program};
  child.argv.insert(child.argv.end(), request.args.begin(), request.args.end());
  child.envp = OverlayEnvironment(
      request.environment ? *request.environment : platform::Environment(), request.overrides);
  return {};
}

// Starts the prepared child, unless an interrupt has come; returns the
// failure.
std::string start(Child& child) {
  SpawnSetup setup;
  setup.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
  setup.Dup(child.out.write, STDOUT_FILENO);
  setup.Dup(child.err.write, STDERR_FILENO);
  // The child starts with default signal handling whatever ours is.
  setup.Signals({SIGPIPE});
  // A process group of its own, led by the child: an interrupt is passed on
  // to the child and to whatever it starts in turn, and a Ctrl+C in the
  // terminal reaches us alone, to pass on once.
  setup.OwnGroup();
  const std::vector<char*> argv = pointersOf(child.argv);
  const std::vector<char*> envp = pointersOf(child.envp);
  int spawned = 0;
  const bool admitted = StartChild([&]() -> std::optional<std::int64_t> {
    spawned = setup.Spawn(child.pid, child.program.c_str(), argv.data(), envp.data());
    if (spawned != 0) {
      return std::nullopt;
    }
    tellGuard(kChildStarted, child.pid);
    return child.pid;
  });
  if (!admitted) {
    return StartFailure(child.program, kInterruptedReason);
  }
  if (spawned != 0) {
    return StartFailure(child.program, platform::ErrorText(spawned));
  }
  // Only the child holds the write ends now: its exit ends both streams.
  child.out.CloseWrite();
  child.err.CloseWrite();
  return {};
}

// Copies the started child's output to its end, then waits for it.
SpawnOutcome collect(Child& child, const ChunkSink& onStdout, const ChunkSink& onStderr) {
  const CopyFailures copied =
      CopyOutput([&] { return drain(child.out.read, onStdout); },
                 [&] { return drain(child.err.read, onStderr); },
                 [&](CopyFailures& failures) {
                   drainBoth(child.out.read, onStdout, failures.stdoutFailure, child.err.read,
                             onStderr, failures.stderrFailure);
                 });
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int waitError = errno;
  tellGuard(kChildEnded, child.pid);
  EndChild(child.pid);
  if (waited < 0) {
    SpawnOutcome outcome = NotStarted("wait: " + platform::ErrorText(waitError));
    outcome.started = true;
    return outcome;
  }
  ChildEnd end;
  if (WIFEXITED(status)) {
    end.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else {
    end.kind = ChildEnd::Kind::kSignal;
    end.code = static_cast<std::uint32_t>(WTERMSIG(status));
    end.signalName = ::strsignal(WTERMSIG(status));
  }
  return EndedOutcome(end, copied);
}

}  // namespace

SpawnOutcome SpawnAndWait(const SpawnRequest& request, const ChunkSink& onStdout,
                          const ChunkSink& onStderr) {
  Child child;
  if (std::string failure = prepare(request, child); !failure.empty()) {
    return NotStarted(std::move(failure));
  }
  if (std::string failure = start(child); !failure.empty()) {
    return NotStarted(std::move(failure));
  }
  return collect(child, onStdout, onStderr);
}

}  // namespace kp::process
