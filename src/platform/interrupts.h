#pragma once

#include <functional>
#include <string_view>

namespace kp::platform {

// A request from outside to stop the run: SIGINT (Ctrl+C in a terminal),
// SIGTERM, SIGHUP (the terminal closing, a lost ssh session) and SIGQUIT
// (Ctrl+\\); on Windows Ctrl+C and Ctrl+Break, and the console closing, the
// user logging off or the system shutting down.
enum class Interrupt { kInterrupt, kTerminate, kHangUp, kQuit };

// How the user knows it: "SIGINT", "SIGTERM", "SIGHUP" or "SIGQUIT";
// "Ctrl+C" or "the console closing" on Windows.
std::string_view InterruptName(Interrupt interrupt);

// From now on an interrupt no longer ends the process at once: each one is
// handed to `handler` on a thread of its own, one after the other, and the
// handler decides. Call it before any other thread starts, so that no
// thread is left to receive the signals (POSIX blocks them in every thread
// and waits for them on its own). Children start with the signals as they
// are by default.
void WatchInterrupts(std::function<void(Interrupt)> handler);

}  // namespace kp::platform
