// Runs a program through the process runner with the address space capped
// just above what this process already uses, so that no further thread can
// start: run_capped RESULT_FILE PROGRAM [ARGUMENTS...]. RESULT_FILE receives
// whether a thread could still start ("thread" or "no thread"), the exit
// code, the error, and the sizes of both captured streams, one per line.

#include <sys/resource.h>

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
  if (argc < 3) {
    return 2;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + 1024 * 1024;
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
      runner.Run({argv[2], std::vector<std::string>(argv + 3, argv + argc)});
  std::ofstream out(argv[1]);
  out << (threadStarts ? "thread" : "no thread") << '\n'
      << result.ExitCode << '\n'
      << (result.Outcome.ok() ? "" : result.Outcome.error().message()) << '\n'
      << result.Stdout.size() << '\n'
      << result.Stderr.size() << '\n';
  return 0;
}
