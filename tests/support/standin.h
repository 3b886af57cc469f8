#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kp::test {

// One call a stand-in received.
struct StandinCall {
  std::vector<std::string> argv;  // argv[0] as the caller gave it
  std::vector<std::string> env;   // NAME=value entries, in the child's order
  std::string cwd;
};

// A copy of the stand-in program (build/tools/standin) under a program's
// name, told what to do by a plan (see tests/tools/standin.cpp), recording
// every call in "<path>.calls".
class Standin {
 public:
  // `path` without the platform's program suffix, which is added.
  explicit Standin(const PathArg& path);

  // The program's path, with the suffix.
  const std::string& path() const { return path_; }
  // Writes the plan; its "record" is set to the calls file.
  void Plan(nlohmann::json plan) const;
  // One case for every call: print, exit.
  void Answer(const std::string& stdoutText, int exitStatus) const;
  std::vector<StandinCall> Calls() const;

 private:
  std::string path_;
};

// The build folder (the parent of the tests' and the tools' folders).
std::string BuildDir();

}  // namespace kp::test
