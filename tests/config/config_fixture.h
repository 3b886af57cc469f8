#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/loader.h"
#include "config/reader.h"
#include "support/test_support.h"

namespace kp::config::testing {

// A temporary directory in which configuration files are written and read
// with a made-up home directory and environment, so that nothing of the
// machine's own configuration takes part.
class ConfigTest : public kp::test::TempDirTest {
 protected:
  // The reader's surroundings: home is <test dir>/home, the working
  // directory is the test directory, and `variables` are all that is set
  // (HOME included).
  ReaderEnvironment Environment(std::map<std::string, std::string> variables = {}) const {
    variables.emplace("HOME", Path("home"));
    ReaderEnvironment environment;
    environment.getEnv = [variables](const std::string& name) -> std::optional<std::string> {
      const auto it = variables.find(name);
      if (it == variables.end()) {
        return std::nullopt;
      }
      return it->second;
    };
    environment.homeDirectory = Path("home");
    environment.workingDirectory = kp::platform::FromFsPath(dir());
    return environment;
  }

  // Writes `content` as kelto-packager.<extension> into a fresh directory and
  // reads it over the defaults, as loading does before sanitising.
  Result<Configuration> ReadText(std::string_view extension, std::string_view content) {
    const std::string directory = Path("file-" + std::to_string(++files_));
    kp::test::WriteFile(directory + "/kelto-packager." + std::string(extension), content);
    return ReadFrom({directory});
  }

  // Reads the first configuration file found in `directories`.
  Result<Configuration> ReadFrom(const std::vector<std::string>& directories) {
    Reader reader(Environment());
    detail::setDefaults(reader);
    detail::lookup(reader, [&] { return directories; });
    return detail::read(reader);
  }

 private:
  int files_ = 0;
};

// The messages of the ERROR lines, in order.
inline std::vector<std::string> Errors(const kp::test::LogCapture& log) {
  std::vector<std::string> errors;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("ERROR ", 0) == 0) {
      errors.push_back(line.substr(6));
    }
  }
  return errors;
}

}  // namespace kp::config::testing
