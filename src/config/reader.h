#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"

namespace kp::config {

// What the reader takes from its surroundings; the process's own by
// default, a made-up one in tests.
struct ReaderEnvironment {
  std::function<std::optional<std::string>(const std::string& name)> getEnv;
  // The user's home directory, which a leading "$HOME" stands for.
  std::string homeDirectory;
  // Relative search directories are resolved against it.
  std::string workingDirectory;

  static ReaderEnvironment Process();
};

// The extensions tried in every search directory, in this order. Only
// JSON, TOML, YAML and dotenv have decoders; a file found with one of the
// others ends the search all the same and fails to decode.
inline constexpr std::array<std::string_view, 12> kExtensions = {
    "json", "toml", "yaml",   "yml",    "properties", "props",
    "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// Finds the configuration file by base name in an ordered list of
// directories, decodes it, and answers for each dotted key (letter case
// ignored) the file's value or else the registered default. It writes
// nothing to the log: callers log its errors.
class Reader {
 public:
  explicit Reader(ReaderEnvironment environment = ReaderEnvironment::Process());

  void SetConfigName(std::string name) { name_ = std::move(name); }

  // Registers a search directory: "$HOME" at its start becomes the home
  // directory, "$NAME" and "${NAME}" the variable's value (empty when it is
  // not set); the result is made absolute and clean. A directory already
  // registered is not added again.
  void AddConfigPath(std::string_view directory);

  // Names the one file to read, instead of searching: made absolute and
  // clean; its extension picks the decoder.
  void SetConfigFile(std::string_view path);

  // Registers the default of a dotted key.
  void SetDefault(std::string_view key, Node value);

  // Reads the file named by SetConfigFile, or else the first file found
  // (directories in order, within each the extensions in order), and
  // decodes it. The error is the message to show: "Config File %q Not Found
  // in %q" ("Config File %q Not Found" for a named file), "While parsing
  // config: <file>: <decoder's message>" or the system's message of a failed
  // read, which names the file.
  Status ReadInConfig();
  const std::string& ConfigFileUsed() const { return fileUsed_; }

  // The value of a dotted key given in its canonical spelling: the file's
  // when it gives one, else the default; nullptr when neither does. Fails
  // when the file puts something else than a table where the key needs one
  // (a text given for "Git.Executable" when "Git.Executable.Linux" is asked).
  Result<const Node*> Get(std::string_view key) const;

 private:
  ReaderEnvironment environment_;
  std::string name_;
  std::vector<std::string> directories_;
  std::string fileNamed_;
  std::string fileUsed_;
  Node defaults_ = Node::Table();
  Node values_ = Node::Table();
};

// A text between double quotes with backslashes, double quotes and control
// characters escaped, as messages quote names and paths.
std::string Quote(std::string_view text);

}  // namespace kp::config
