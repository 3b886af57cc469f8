#include <pthread.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "platform/interrupts.h"

namespace kp::platform {

std::string_view InterruptName(Interrupt interrupt) {
  return interrupt == Interrupt::kInterrupt ? "SIGINT" : "SIGTERM";
}

void WatchInterrupts(std::function<void(Interrupt)> handler) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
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
        handler(received == SIGINT ? Interrupt::kInterrupt : Interrupt::kTerminate);
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a watcher the signals end the process as they did before.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

}  // namespace kp::platform
