/*
 * Copies main's arguments byte for byte, program name included, without the closing null.
 */
#include "tools/standin_args.h"

namespace kp::test {

std::vector<std::string> StandinArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kp::test
