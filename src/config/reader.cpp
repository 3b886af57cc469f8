#include "config/reader.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "config/decoders.h"
#include "filesystem/path.h"
#include "platform/file.h"
#include "platform/items.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kp::config {

namespace {

std::string cleanAbsolute(const std::string& directory, const std::string& workingDirectory) {
  return filesystem::AbsolutePath(directory, workingDirectory);
}

std::string describeDirectories(const std::vector<std::string>& directories) {
  std::string list = "[";
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) {
      list.push_back(' ');
    }
    list.append(directories[i]);
  }
  list.push_back(']');
  return list;
}

// A configuration larger than this is no configuration: reading it would
// only cost memory (a link to a device that never ends, say).
constexpr std::size_t kMaxConfigSize = 1024 * 1024;

// What a candidate path holds, links followed: nothing to read (missing, or
// a directory, which is passed over), a regular file, or something else
// (a FIFO, a device, a socket), which is refused rather than opened.
enum class Candidate { kNone, kRegular, kOther };

Candidate examine(const std::string& path) {
  Result<platform::ItemInfo> info = platform::Examine(path);
  if (!info || info->kind == platform::ItemKind::kDirectory) {
    return Candidate::kNone;
  }
  return info->kind == platform::ItemKind::kRegular ? Candidate::kRegular : Candidate::kOther;
}

Error tooLarge(const std::string& path) {
  return Error("Config File " + Quote(path) + " is larger than 1 MiB");
}

// The whole file, opened so that nothing but a regular file is read and
// nothing more than the limit is taken in.
Result<std::string> readWhole(const std::string& path) {
  Result<platform::File> file = platform::File::OpenRegularForReading(path);
  if (!file) {
    return file.error();
  }
  Result<std::int64_t> size = file->Size();
  if (!size) {
    return size.error();
  }
  if (*size > static_cast<std::int64_t>(kMaxConfigSize)) {
    return tooLarge(path);
  }
  std::string content;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    Result<std::size_t> n = file->Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return content;
    }
    content.append(buffer.data(), *n);
    if (content.size() > kMaxConfigSize) {
      return tooLarge(path);  // it grew while being read
    }
  }
}

struct FoundFile {
  std::string path;
  // Without the dot; it picks the decoder.
  std::string extension;
};

// The first file named `name` with one of the extensions, searched through
// the directories in order and, within each, through the extensions. A
// directory of that name is passed over; anything else that is not a
// regular file is refused.
Result<FoundFile> searchFile(const std::string& name, const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    for (const std::string_view extension : kExtensions) {
      std::string path = filesystem::JoinPath({directory, name + "." + std::string(extension)});
      const Candidate kind = examine(path);
      if (kind == Candidate::kOther) {
        return Error("Config File " + Quote(path) + " is not a regular file");
      }
      if (kind == Candidate::kRegular) {
        return FoundFile{std::move(path), std::string(extension)};
      }
    }
  }
  return Error("Config File " + Quote(name) + " Not Found in " +
               Quote(describeDirectories(directories)));
}

// A file named by the user: it must exist and be a regular file.
Result<FoundFile> namedFile(const std::string& path) {
  Result<platform::ItemInfo> info = platform::Examine(path);
  if (!info) {
    return Error("Config File " + Quote(path) + " Not Found");
  }
  if (info->kind == platform::ItemKind::kDirectory) {
    return Error("Config File " + Quote(path) + " is a directory");
  }
  if (info->kind != platform::ItemKind::kRegular) {
    return Error("Config File " + Quote(path) + " is not a regular file");
  }
  // The extension after the name's last dot; a name that only starts with
  // one (".json") has none.
  const std::string name = filesystem::BaseName(path);
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  return FoundFile{path, ToLowerAscii(extension)};
}

}  // namespace

ReaderEnvironment ReaderEnvironment::Process() {
  ReaderEnvironment environment;
  environment.getEnv = platform::GetEnv;
  environment.homeDirectory = platform::HomeDirectory();
  Result<std::string> working = platform::CurrentDirectory();
  environment.workingDirectory = working ? std::move(*working) : std::string();
  return environment;
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

Reader::Reader(ReaderEnvironment environment) : environment_(std::move(environment)) {}

void Reader::AddConfigPath(std::string_view directory) {
  std::string path(directory);
  const std::string home = "$HOME";
  if (path == home || (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
                       path[home.size()] == filesystem::PathSeparator())) {
    path = environment_.homeDirectory + path.substr(home.size());
  }
  path = cleanAbsolute(
      platform::ExpandDollarReferences(path, environment_.getEnv, /*keepUndefined=*/false),
      environment_.workingDirectory);
  for (const std::string& known : directories_) {
    if (known == path) {
      return;
    }
  }
  directories_.push_back(std::move(path));
}

void Reader::SetDefault(std::string_view key, Node value) {
  // Each default is registered once, under a key of our own: nothing to fail.
  (void)defaults_.Insert(key, std::move(value));
}

void Reader::SetConfigFile(std::string_view path) {
  fileNamed_ = cleanAbsolute(std::string(path), environment_.workingDirectory);
}

Status Reader::ReadInConfig() {
  Result<FoundFile> found =
      fileNamed_.empty() ? searchFile(name_, directories_) : namedFile(fileNamed_);
  if (!found) {
    return found.error();
  }
  Result<std::string> content = readWhole(found->path);
  if (!content) {
    return content.error();
  }
  Result<Node> decoded = Decode(found->extension, *content);
  if (!decoded) {
    return Error(Format("While parsing config: %s: %s", found->path, decoded.error().message()));
  }
  values_ = std::move(decoded).value();
  fileUsed_ = std::move(found->path);
  return {};
}

Result<const Node*> Reader::Get(std::string_view key) const {
  const std::vector<std::string> parts = Split(key, '.');
  const Node* node = &values_;
  for (std::size_t i = 0; i < parts.size() && node != nullptr; ++i) {
    if (!node->is_table()) {
      std::string given = parts[0];
      for (std::size_t j = 1; j < i; ++j) {
        given += "." + parts[j];
      }
      return Error(Format("cannot decode '%s': expected a table of keys, got %s", given,
                          Node::Describe(node->kind())));
    }
    node = node->Find(ToLowerAscii(parts[i]));
  }
  if (node != nullptr) {
    return node;
  }
  node = &defaults_;
  for (std::size_t i = 0; i < parts.size() && node != nullptr; ++i) {
    node = node->is_table() ? node->Find(ToLowerAscii(parts[i])) : nullptr;
  }
  return node;
}

}  // namespace kp::config
