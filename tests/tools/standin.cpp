// A stand-in for an outside program (git, rsync, make, the automation tool,
// the browser opener), the same on Linux and Windows. A test copies it
// under the program's name and writes its instructions beside it, into
// "<the copy's path>.spec" (JSON):
//
//   {"record": "calls.jsonl",          // one line per call: argv, env, cwd
//    "cases": [{"when": "ls-remote",   // a case for calls with this argument;
//               "stdout": "...",       // the first that fits is done, one
//               "stderr": "...",       // without "when" fits every call
//               "files": {"{ARG-1}/made": "text"},
//               "copy": [["from", "{ARG-1}"]],
//               "exit": 0}]}
//
// In the texts, paths and copies, {ARGn} is the nth argument ({ARG-1} the
// last, {ARG0} the program), {CWD} the working directory. Relative paths are
// taken from the working directory. Without a spec, or when no case fits,
// the stand-in says so on standard error and exits with 99.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "tools/standin_args.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string substitute(std::string text, const std::vector<std::string>& argv,
                       const std::string& cwd) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t close = text.find('}', i);
    if (text.compare(i, 4, "{ARG") == 0 && close != std::string::npos) {
      const int n = std::atoi(text.substr(i + 4, close - i - 4).c_str());
      const int count = static_cast<int>(argv.size());
      const int index = n < 0 ? count + n : n;
      if (index >= 0 && index < count) {
        out += argv[static_cast<std::size_t>(index)];
      }
      i = close + 1;
    } else if (text.compare(i, 5, "{CWD}") == 0) {
      out += cwd;
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

fs::path pathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

int run(const std::vector<std::string>& argv) {
  std::error_code ec;
  const std::string cwd = utf8(fs::current_path(ec));
  const kp::Result<std::string> self = kp::platform::ExecutablePath();
  if (!self.ok()) {
    std::cerr << "stand-in: cannot tell its own path\n";
    return 99;
  }
  const fs::path specPath = pathOf(*self + ".spec");
  const json spec = json::parse(readAll(specPath), nullptr, false);
  if (spec.is_discarded() || !spec.is_object()) {
    std::cerr << "stand-in: no instructions in " << utf8(specPath) << "\n";
    return 99;
  }

  if (spec.contains("record")) {
    // The record of every call, appended; relative to the spec's folder.
    fs::path record = pathOf(spec["record"].get<std::string>());
    if (record.is_relative()) {
      record = specPath.parent_path() / record;
    }
    json call = {{"argv", argv}, {"env", kp::platform::Environment()}, {"cwd", cwd}};
    std::ofstream(record, std::ios::binary | std::ios::app) << call.dump() << "\n";
  }

  for (const json& c : spec.value("cases", json::array())) {
    if (c.contains("when")) {
      const std::string when = c["when"].get<std::string>();
      bool fits = false;
      for (std::size_t i = 1; i < argv.size(); ++i) {
        fits = fits || argv[i] == when;
      }
      if (!fits) {
        continue;
      }
    }
    for (const json& pair : c.value("copy", json::array())) {
      const fs::path from = pathOf(substitute(pair[0].get<std::string>(), argv, cwd));
      const fs::path to = pathOf(substitute(pair[1].get<std::string>(), argv, cwd));
      fs::create_directories(to, ec);
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::cerr << "stand-in: cannot copy " << utf8(from) << ": " << ec.message() << "\n";
        return 98;
      }
    }
    const json files = c.value("files", json::object());
    for (const auto& [name, content] : files.items()) {
      const fs::path path = pathOf(substitute(name, argv, cwd));
      if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
      }
      std::ofstream(path, std::ios::binary) << substitute(content.get<std::string>(), argv, cwd);
    }
    std::cout << substitute(c.value("stdout", ""), argv, cwd) << std::flush;
    std::cerr << substitute(c.value("stderr", ""), argv, cwd) << std::flush;
    // A pause, for a test that must see the program still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.value("sleep_ms", 0)));
    return c.value("exit", 0);
  }
  std::cerr << "stand-in: no case fits this call\n";
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(kp::test::StandinArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "stand-in: " << e.what() << "\n";
    return 97;
  }
}
