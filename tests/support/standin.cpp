#include "support/standin.h"

#include <fstream>

#include "platform/system.h"
#include "support/test_support.h"

namespace kp::test {

namespace fs = std::filesystem;

std::string BuildDir() {
  const Result<std::string> self = platform::ExecutablePath();
  return self.ok() ? platform::FromFsPath(platform::ToFsPath(*self).parent_path().parent_path())
                   : std::string();
}

Standin::Standin(const PathArg& path) : path_(path.text() + kExeSuffix) {
  std::error_code ec;
  fs::create_directories(platform::ToFsPath(path_).parent_path(), ec);
  fs::copy_file(platform::ToFsPath(BuildDir() + "/tools/standin" + kExeSuffix),
                platform::ToFsPath(path_), fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy the stand-in to " << path_ << ": " << ec.message();
}

void Standin::Plan(nlohmann::json plan) const {
  plan["record"] = path_ + ".calls";
  WriteFile(path_ + ".plan", plan.dump(2));
}

void Standin::Answer(const std::string& stdoutText, int exitStatus) const {
  Plan({{"cases", {{{"stdout", stdoutText}, {"exit", exitStatus}}}}});
}

std::vector<StandinCall> Standin::Calls() const {
  std::vector<StandinCall> calls;
  std::ifstream in(platform::ToFsPath(path_ + ".calls"), std::ios::binary);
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
