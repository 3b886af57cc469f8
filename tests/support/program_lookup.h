#pragma once

#include <string>

namespace kp::test {

// The full path of a program found on PATH, or the name itself when it is
// not there (starting it then fails visibly).
std::string FindProgram(const std::string& name);

}  // namespace kp::test
