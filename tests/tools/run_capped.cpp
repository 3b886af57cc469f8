// Runs a program through the process runner with the address space capped
// just above what this process already uses, so that no further thread can
// start: run_capped RESULT_FILE PROGRAM [ARGUMENTS...]. RESULT_FILE receives
// whether a thread could still start ("thread" or "no thread"), the exit
// code, the error, and the sizes of both captured streams, one per line.
//
// run_capped --address-space-mib N RESULT_FILE PROGRAM [ARGUMENTS...] caps
// the address space at N MiB instead, and adds a sixth line: the largest
// resident memory the program reached, in KiB.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "process/runner.h"

namespace {

std::uint64_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::uint64_t cap = 0;
  const bool fixedCap = argc > 2 && std::string(argv[1]) == "--address-space-mib";
  if (fixedCap) {
    cap = std::stoull(argv[2]) * 1024 * 1024;
    first = 3;
  }
  if (argc < first + 2) {
    return 2;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = fixedCap ? cap : addressSpaceInUse() + 1024 * 1024;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    return 2;
  }
  bool threadStarts = true;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    threadStarts = false;
  }
  kp::process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  const kp::process::RunResult result =
      runner.Run({argv[first + 1], std::vector<std::string>(argv + first + 2, argv + argc)});
  std::ofstream out(argv[first]);
  out << (threadStarts ? "thread" : "no thread") << '\n'
      << result.exitCode << '\n'
      << (result.outcome.ok() ? "" : result.outcome.error().message()) << '\n'
      << result.stdoutText.size() << '\n'
      << result.stderrText.size() << '\n';
  if (fixedCap) {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    out << usage.ru_maxrss << '\n';
  }
  return 0;
}
