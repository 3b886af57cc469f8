// A stand-in for an outside program (git, rsync, make, the automation tool,
// the browser opener), the same on Linux and Windows. A test copies it
// under the program's name and writes its instructions beside it, into
// "<the copy's path>.plan" (JSON):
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
// taken from the working directory. Without a plan, or when no case fits,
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

#include "filesystem/path.h"
#include "platform/file.h"
#include "platform/items.h"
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

// Copies the file or the tree at `from` to `to`, replacing what is there,
// through the platform's own calls, which take paths of any length (a
// stage deeper than 260 characters on Windows).
kp::Status copyTree(const std::string& from, const std::string& to) {
  kp::Result<kp::platform::ItemInfo> info = kp::platform::Examine(from);
  if (!info) {
    return info.error();
  }
  if (info->kind != kp::platform::ItemKind::kDirectory) {
    kp::Result<kp::platform::File> in = kp::platform::File::OpenForReading(from);
    if (!in) {
      return in.error();
    }
    kp::Result<kp::platform::File> out = kp::platform::File::Create(to, info->mode & 0777);
    if (!out) {
      return out.error();
    }
    return kp::platform::CopyContent(*in, *out);
  }
  if (kp::Status made = kp::platform::CreateDirectories(to); !made.ok()) {
    return made;
  }
  kp::Result<std::vector<std::string>> names = kp::platform::ListDirectory(from);
  if (!names) {
    return names.error();
  }
  for (const std::string& name : *names) {
    if (kp::Status copied =
            copyTree(kp::filesystem::JoinPath({from, name}), kp::filesystem::JoinPath({to, name}));
        !copied.ok()) {
      return copied;
    }
  }
  return {};
}

int run(const std::vector<std::string>& argv) {
  std::error_code ec;
  const std::string cwd = utf8(fs::current_path(ec));
  const kp::Result<std::string> self = kp::platform::ExecutablePath();
  if (!self.ok()) {
    std::cerr << "stand-in: cannot tell its own path\n";
    return 99;
  }
  const fs::path planPath = pathOf(*self + ".plan");
  const json plan = json::parse(readAll(planPath), nullptr, false);
  if (plan.is_discarded() || !plan.is_object()) {
    std::cerr << "stand-in: no instructions in " << utf8(planPath) << "\n";
    return 99;
  }

  if (plan.contains("record")) {
    // The record of every call, appended; relative to the plan's folder.
    fs::path record = pathOf(plan["record"].get<std::string>());
    if (record.is_relative()) {
      record = planPath.parent_path() / record;
    }
    json call = {{"argv", argv}, {"env", kp::platform::Environment()}, {"cwd", cwd}};
    std::ofstream(record, std::ios::binary | std::ios::app) << call.dump() << "\n";
  }

  for (const json& c : plan.value("cases", json::array())) {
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
      const std::string from = substitute(pair[0].get<std::string>(), argv, cwd);
      const std::string to = substitute(pair[1].get<std::string>(), argv, cwd);
      if (kp::Status copied = copyTree(from, to); !copied.ok()) {
        std::cerr << "stand-in: cannot copy " << from << ": " << copied.error().message() << "\n";
        return 98;
      }
    }
    const json files = c.value("files", json::object());
    for (const auto& [name, content] : files.items()) {
      const std::string path = substitute(name, argv, cwd);
      (void)kp::platform::CreateDirectories(kp::filesystem::ParentPath(path));
      kp::Result<kp::platform::File> file = kp::platform::File::Create(path);
      if (!file || !file->WriteAll(substitute(content.get<std::string>(), argv, cwd)).ok()) {
        std::cerr << "stand-in: cannot write " << path << "\n";
        return 98;
      }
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
