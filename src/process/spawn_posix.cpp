#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/paths.h"
#include "platform/system.h"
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

bool OpenPipe(Pipe& pipe, std::string& failure) {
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
std::string Drain(int fd, const ChunkSink& sink) {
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
void DrainBoth(int outFd, const ChunkSink& onStdout, std::string& stdoutFailure, int errFd,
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

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void SignalChildGroup(std::int64_t id, platform::Interrupt interrupt) {
  ::kill(-static_cast<pid_t>(id), interrupt == platform::Interrupt::kInterrupt ? SIGINT : SIGTERM);
}

SpawnOutcome SpawnAndWait(const SpawnRequest& request, const ChunkSink& onStdout,
                          const ChunkSink& onStderr) {
  SpawnOutcome outcome;
  if (request.program.empty()) {
    outcome.failure = "exec: no command";
    return outcome;
  }
  // A bare name is looked up as verification looks it up: in PATH's
  // absolute entries only, so the working directory never picks the program.
  std::string program = request.program;
  if (program.find('/') == std::string::npos) {
    program = platform::SearchPosixPath(request.program);
    if (program.empty()) {
      outcome.failure = "exec: \"" + request.program + "\": executable file not found in $PATH";
      return outcome;
    }
  }
  Pipe out;
  Pipe err;
  if (!OpenPipe(out, outcome.failure) || !OpenPipe(err, outcome.failure)) {
    return outcome;
  }

  std::vector<std::string> argv = {request.program};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<std::string> envp = OverlayEnvironment(
      request.environment ? *request.environment : platform::Environment(), request.overrides);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with default signal handling whatever ours is.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A process group of its own, led by the child: an interrupt is passed on
  // to the child and to whatever it starts in turn, and a Ctrl+C in the
  // terminal reaches us alone, to pass on once.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int spawned = 0;
  const bool admitted = StartChild([&]() -> std::optional<std::int64_t> {
    spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                            envpPointers.data());
    return spawned == 0 ? std::optional<std::int64_t>(pid) : std::nullopt;
  });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!admitted) {
    outcome.failure = "fork/exec " + program + ": the run is being interrupted";
    return outcome;
  }
  if (spawned != 0) {
    outcome.failure = "fork/exec " + program + ": " + platform::ErrorText(spawned);
    return outcome;
  }
  outcome.started = true;
  out.CloseWrite();
  err.CloseWrite();

  const CopyFailures copied = CopyOutput([&] { return Drain(out.read, onStdout); },
                                         [&] { return Drain(err.read, onStderr); },
                                         [&](CopyFailures& failures) {
                                           DrainBoth(out.read, onStdout, failures.stdoutFailure,
                                                     err.read, onStderr, failures.stderrFailure);
                                         });

  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  EndChild(pid);
  if (waited < 0) {
    outcome.failure = "wait: " + platform::ErrorText(errno);
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
    if (outcome.exitStatus != 0) {
      outcome.failure = "exit status " + std::to_string(outcome.exitStatus);
      return outcome;
    }
  } else if (WIFSIGNALED(status)) {
    outcome.failure = std::string("signal: ") + ::strsignal(WTERMSIG(status));
    return outcome;
  }
  outcome.failure = copied.First();
  return outcome;
}

}  // namespace kp::process
