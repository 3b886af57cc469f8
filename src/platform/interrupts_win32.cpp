#include <windows.h>

#include <mutex>

#include "platform/interrupts.h"

namespace kp::platform {

namespace {

std::function<void(Interrupt)>& Handler() {
  static auto* handler = new std::function<void(Interrupt)>();
  return *handler;
}

std::mutex& handlerMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// The system calls this on a thread of its own for every console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  {
    std::lock_guard lock(handlerMutex());  // one event after the other
    Handler()(closing ? Interrupt::kTerminate : Interrupt::kInterrupt);
  }
  if (closing) {
    // Returning would let the system end the process at once; the handler
    // ends it once the children are gone (the system still ends it after
    // its grace period).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

std::string_view InterruptName(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupt:
      return "Ctrl+C";
    case Interrupt::kTerminate:
      return "the console closing";
    case Interrupt::kHangUp:  // POSIX signals, never raised here
      return "SIGHUP";
    case Interrupt::kQuit:
      return "SIGQUIT";
  }
  return "Ctrl+C";
}

void WatchInterrupts(std::function<void(Interrupt)> handler) {
  Handler() = std::move(handler);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace kp::platform
