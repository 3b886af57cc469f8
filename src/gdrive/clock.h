#pragma once

// The time as the Google Drive code reads it and waits on it: the system's
// own in the program, a hand-moved one in tests.

#include <chrono>
#include <functional>
#include <thread>

namespace kp::gdrive {

struct Clock {
  // The calendar time: token expiries, the start of a run.
  std::function<std::chrono::system_clock::time_point()> wallTime;
  // The time that only moves forward: transfer rates.
  std::function<std::chrono::steady_clock::time_point()> steadyTime;
  // Waits before a request is tried again.
  std::function<void(std::chrono::milliseconds)> sleep;

  static Clock System() {
    return {[] { return std::chrono::system_clock::now(); },
            [] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
  }
};

}  // namespace kp::gdrive
