#include <pthread.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "platform/interrupts.h"

namespace kp::platform {

namespace {

struct Watched {
  int signal;
  Interrupt interrupt;
  std::string_view name;
};

constexpr Watched kWatched[] = {
    {SIGINT, Interrupt::kInterrupt, "SIGINT"},
    {SIGTERM, Interrupt::kTerminate, "SIGTERM"},
    {SIGHUP, Interrupt::kHangUp, "SIGHUP"},
    {SIGQUIT, Interrupt::kQuit, "SIGQUIT"},
};

}  // namespace

std::string_view InterruptName(Interrupt interrupt) {
  for (const Watched& watched : kWatched) {
    if (watched.interrupt == interrupt) {
      return watched.name;
    }
  }
  return "SIGTERM";
}

void WatchInterrupts(std::function<void(Interrupt)> handler) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const Watched& watched : kWatched) {
    sigaddset(&signals, watched.signal);
  }
  // Blocked here, and so in every thread started from now on; only the
  // watcher takes them, with sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    std::thread([signals, handler = std::move(handler)] {
      for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) {
          continue;
        }
        for (const Watched& watched : kWatched) {
          if (watched.signal == received) {
            handler(watched.interrupt);
          }
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a watcher the signals end the process as they did before.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

}  // namespace kp::platform
