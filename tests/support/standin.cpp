#include "support/standin.h"

#include <fstream>

#include "platform/system.h"
#include "support/test_support.h"

namespace kp::test {

namespace fs = std::filesystem;

std::string BuildDir() {
  const Result<std::string> self = platform::ExecutablePath();
  return self.ok() ? fs::path(*self).parent_path().parent_path().string() : std::string();
}

Standin::Standin(const fs::path& path) : path_(path.string() + kExeSuffix) {
  std::error_code ec;
  fs::create_directories(fs::path(path_).parent_path(), ec);
  fs::copy_file(fs::path(BuildDir()) / "tools" / (std::string("standin") + kExeSuffix), path_,
                fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy the stand-in to " << path_ << ": " << ec.message();
}

void Standin::Spec(nlohmann::json spec) const {
  spec["record"] = path_ + ".calls";
  WriteFile(path_ + ".spec", spec.dump(2));
}

void Standin::Answer(const std::string& stdoutText, int exitStatus) const {
  Spec({{"cases", {{{"stdout", stdoutText}, {"exit", exitStatus}}}}});
}

std::vector<StandinCall> Standin::Calls() const {
  std::vector<StandinCall> calls;
  std::ifstream in(path_ + ".calls", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
    if (call.is_discarded()) {
      ADD_FAILURE() << "a broken record line: " << line;
      continue;
    }
    calls.push_back({call["argv"].get<std::vector<std::string>>(),
                     call["env"].get<std::vector<std::string>>(), call["cwd"].get<std::string>()});
  }
  return calls;
}

}  // namespace kp::test
