#pragma once

#include <string>
#include <vector>

namespace kp::test {

// The stand-in's argument vector in UTF-8, as its caller gave it.
std::vector<std::string> StandinArguments(int argc, char** argv);

}  // namespace kp::test
