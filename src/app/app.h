#pragma once

#include <string>

#include "base/error.h"

namespace kp::app {

// Ends the run after a failure: the error at FATAL, then, when standard
// input is a terminal, the Enter prompt on the console (standard output, or
// the terminal itself when standard output is redirected) and one line of
// standard input (or its end); exit status 1. Background threads are not
// waited for; from the FATAL line on, a thread that logs stops there, and a
// second caller waits for the first to end the process.
[[noreturn]] void ExitFatal(const Error& error);

// Whether the fatal exit has begun (it may be waiting for Enter).
bool FatalExitStarted();

// The directory of the running executable. When the system cannot tell,
// the cause goes to FATAL and the process ends with status 2.
std::string GetExecutableDir();

// Writes the four banner lines: product and version, build host, build
// time and copyright.
void PrintAppInfo();

}  // namespace kp::app
