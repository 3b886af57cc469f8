#include "rsync/rsync.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/items.h"
#include "platform/system.h"

namespace kp::rsync {

namespace {

// A trailing separator makes rsync copy what is inside the source directory
// rather than the directory itself. A root already ends with one.
std::string closeWith(std::string cleaned, char separator) {
  // The test on the last character keeps a root such as "/" from becoming "//"; an empty text
  // becomes the separator alone.
  if (cleaned.empty() || cleaned.back() != separator) {
    cleaned += separator;
  }
  return cleaned;
}

std::string formPosix(std::string_view path) {
  return closeWith(filesystem::CleanPosixPath(path), '/');
}

std::string formWindows(std::string_view path) {
  return closeWith(filesystem::CleanWindowsPath(path), '\\');
}

Result<std::string> unchanged(const std::string& formed) { return formed; }

// Whether `c` belongs to the class named inside "[:" and ":]"; false for a
// name rsync does not know either.
bool inNamedClass(std::string_view name, char c) {
  const auto u = static_cast<unsigned char>(c);
  const bool upper = u >= 'A' && u <= 'Z';
  const bool lower = u >= 'a' && u <= 'z';
  const bool digit = u >= '0' && u <= '9';
  const bool print = u >= 0x20 && u < 0x7f;
  const struct {
    std::string_view name;
    bool holds;
  } classes[] = {
      {"alnum", upper || lower || digit},
      {"alpha", upper || lower},
      {"blank", u == ' ' || u == '\t'},
      {"cntrl", u < 0x20 || u == 0x7f},
      {"digit", digit},
      {"graph", print && u != ' '},
      {"lower", lower},
      {"print", print},
      {"punct", print && u != ' ' && !upper && !lower && !digit},
      {"space", u == ' ' || (u >= '\t' && u <= '\r')},
      {"upper", upper},
      {"xdigit", digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')},
  };
  for (const auto& named : classes) {
    if (named.name == name) {
      return named.holds;
    }
  }
  return false;
}

// Reads the class that opens at `pattern[at]` ("["): whether `c` is in it,
// and where the pattern goes on after its "]"; nothing when it is not
// closed.
struct ClassMatch {
  bool matched = false;
  std::size_t next = 0;
};
std::optional<ClassMatch> matchClass(std::string_view pattern, std::size_t at, char c) {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) {
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      matched = matched || inNamedClass(pattern.substr(i + 2, close - i - 2), c);
      i = close + 2;
      continue;
    }
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto u = static_cast<unsigned char>(c);
      matched = matched || (u >= static_cast<unsigned char>(pattern[i]) &&
                            u <= static_cast<unsigned char>(pattern[i + 2]));
      i += 3;
      continue;
    }
    matched = matched || pattern[i] == c;
    ++i;
  }
  if (i >= pattern.size()) {
    return std::nullopt;
  }
  return ClassMatch{matched != negated && c != '/', i + 1};
}

bool hasDoubleStar(std::string_view segment) {
  return segment.find("**") != std::string_view::npos;
}

// Whether some item in `directory`, or below it, at the path `relative`
// from where the search began, matches `pattern` whole.
bool anyBelow(const std::string& directory, const std::string& relative, std::string_view pattern,
              bool directoryOnly) {
  Result<std::vector<std::string>> names = platform::ListDirectory(directory);
  if (!names) {
    return false;  // nothing that rsync could have read either
  }
  for (const std::string& name : *names) {
    const std::string path = filesystem::JoinPath({directory, name});
    const std::string itemRelative = relative.empty() ? name : relative + "/" + name;
    const Result<platform::ItemInfo> info = platform::ExamineLink(path);
    const bool isDirectory = info && info->kind == platform::ItemKind::kDirectory;
    if ((!directoryOnly || isDirectory) && detail::wildMatch(pattern, itemRelative)) {
      return true;
    }
    if (isDirectory && anyBelow(path, itemRelative, pattern, directoryOnly)) {
      return true;
    }
  }
  return false;
}

// Whether an item of `directory` matches the pattern's names from `index`
// on, one level per name; from a name holding "**" on, the rest of the
// pattern may span any number of levels and the tree below is searched.
bool anyMatch(const std::string& directory, const std::vector<std::string>& names,
              std::size_t index, bool directoryOnly) {
  if (hasDoubleStar(names[index])) {
    std::string rest = names[index];
    for (std::size_t i = index + 1; i < names.size(); ++i) {
      rest += "/" + names[i];
    }
    return anyBelow(directory, "", rest, directoryOnly);
  }
  Result<std::vector<std::string>> entries = platform::ListDirectory(directory);
  if (!entries) {
    return false;
  }
  const bool last = index + 1 == names.size();
  for (const std::string& entry : *entries) {
    if (!detail::wildMatch(names[index], entry)) {
      continue;
    }
    const std::string path = filesystem::JoinPath({directory, entry});
    const Result<platform::ItemInfo> info = platform::ExamineLink(path);
    const bool isDirectory = info && info->kind == platform::ItemKind::kDirectory;
    if (last ? (!directoryOnly || isDirectory)
             : (isDirectory && anyMatch(path, names, index + 1, directoryOnly))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Status Stage(process::Runner& runner, const std::string& cloneDirectory,
             const std::string& stageDirectory, const config::Configuration& config) {
  return detail::stageWith(runner, cloneDirectory, stageDirectory, config,
                           platform::IsWindows() ? detail::WindowsRules() : detail::PosixRules());
}

namespace detail {

Result<std::string> converWindowsPathToCygwin(const std::string& path) {
  if (path.empty()) {
    return Error("Empty Windows path!");
  }
  // The extended form of a drive path names the same folder, and Cygwin
  // knows no such form: "\\?\C:\Work" is converted as "C:\Work".
  const std::string_view extended = "\\\\?\\";
  const bool extendedDrive =
      path.size() > 5 && std::string_view(path).substr(0, 4) == extended && path[5] == ':';
  const std::vector<std::string> parts = Split(extendedDrive ? path.substr(4) : path, ':');
  if (parts.size() == 1) {
    return Error(Format("Path '%s' does not contain any drive name!", path));
  }
  if (parts.size() > 2) {
    return Error(Format("Invalid Windows path '%s'!", path));
  }
  return Format("/cygdrive/%s%s", ToLowerAscii(parts[0]), ReplaceAll(parts[1], "\\", "/"));
}

std::string exclusionOption(std::string_view exclusion) {
  return "--exclude=/" + ReplaceAll(exclusion, "\\", "/");
}

bool wildMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      const bool anyLevel = p + 1 < pattern.size() && pattern[p + 1] == '*';
      while (p < pattern.size() && pattern[p] == '*') {
        ++p;
      }
      const std::string_view rest = pattern.substr(p);
      if (rest.empty()) {
        return anyLevel || text.find('/', t) == std::string_view::npos;
      }
      for (std::size_t from = t; from <= text.size(); ++from) {
        if (wildMatch(rest, text.substr(from))) {
          return true;
        }
        if (from < text.size() && text[from] == '/' && !anyLevel) {
          return false;
        }
      }
      return false;
    }
    if (c == '[') {
      if (t >= text.size()) {
        // An unclosed class spoils the whole pattern, even here.
        return false;
      }
      const std::optional<ClassMatch> match = matchClass(pattern, p, text[t]);
      if (!match || !match->matched) {
        return false;
      }
      p = match->next;
      ++t;
      continue;
    }
    if (t >= text.size() || (c == '?' ? text[t] == '/' : text[t] != c)) {
      return false;
    }
    ++p;
    ++t;
  }
  return t == text.size();
}

Result<bool> namesSomething(const std::string& cloneDirectory, std::string_view exclusion) {
  std::string pattern = ReplaceAll(exclusion, "\\", "/");
  bool directoryOnly = false;
  // "dir/***" is "dir/" and everything in it: it names something exactly
  // when such a directory is there.
  if (pattern.ends_with("/***")) {
    pattern.resize(pattern.size() - 4);
    directoryOnly = true;
  } else if (pattern.ends_with('/')) {
    pattern.pop_back();
    directoryOnly = true;
  }
  if (Result<std::vector<std::string>> top = platform::ListDirectory(cloneDirectory); !top) {
    return top.error();
  }
  return anyMatch(cloneDirectory, Split(pattern, '/'), 0, directoryOnly);
}

DirectoryRules PosixRules() { return {formPosix, unchanged}; }

DirectoryRules WindowsRules() { return {formWindows, converWindowsPathToCygwin}; }

namespace {

// Git's own files, excluded by default in case the repository has them: a
// plug-in without them publishes nothing by their absence, so they are not
// warned of.
bool isGitsOwnFile(std::string_view exclusion) {
  for (std::string_view name : {".git", ".gitattributes", ".gitignore", ".gitmodules"}) {
    if (exclusion == name) {
      return true;
    }
  }
  return false;
}

void warnOfUnmatchedExclusions(const std::string& cloneDirectory,
                               const std::vector<std::string>& exclusions) {
  for (const std::string& exclusion : exclusions) {
    if (isGitsOwnFile(exclusion)) {
      continue;
    }
    const Result<bool> named = namesSomething(cloneDirectory, exclusion);
    if (!named) {
      log::Warn(Format("The exclusions could not be checked against the clone: %s",
                       named.error().message()));
      return;
    }
    if (!*named) {
      log::Warn(Format("The exclusion '%s' matches nothing in the clone '%s'!", exclusion,
                       cloneDirectory));
    }
  }
}

}  // namespace

Status stageWith(process::Runner& runner, const std::string& cloneDirectory,
                 const std::string& stageDirectory, const config::Configuration& config,
                 const DirectoryRules& rules) {
  log::Info("Staging...");
  log::Info(" - Stage Arguments:", config.Rsync.StageArguments);
  log::Info(" - Clone Directory:", cloneDirectory);
  log::Info(" - Stage Directory:", stageDirectory);

  const std::string sourceFormed = rules.form(cloneDirectory);
  Result<std::string> source = rules.convert(sourceFormed);
  if (!source) {
    log::Err(source.error());
    return Error(
        Format("Failed to convert the clone directory path '%s' to a Cygwin-compatible path!",
               sourceFormed));
  }
  const std::string destinationFormed = rules.form(stageDirectory);
  Result<std::string> destination = rules.convert(destinationFormed);
  if (!destination) {
    log::Err(destination.error());
    return Error(
        Format("Failed to convert the stage directory path '%s' to a Cygwin-compatible path!",
               destinationFormed));
  }
  log::Info(" - Rsync Source Directory:", *source);
  log::Info(" - Rsync Destination Directory:", *destination);

  std::vector<std::string> args = config.Rsync.StageArguments;
  log::Info(" - Deploy Exclusions:");
  for (const std::string& exclusion : config.Deploy.Exclusions) {
    // The leading slash anchors the name at the top of the clone.
    std::string option = exclusionOption(exclusion);
    log::Info("\t", option);
    args.push_back(std::move(option));
  }
  // After "--" neither directory can read as an option.
  args.push_back("--");
  args.push_back(*source);
  args.push_back(*destination);

  const process::RunResult run = runner.Run({config.Rsync.ExecutableP, std::move(args)});
  if (!run.outcome.ok()) {
    log::Err(run.outcome.error());
    return Error(Format("Failed to stage '%s'!", *source));
  }
  warnOfUnmatchedExclusions(cloneDirectory, config.Deploy.Exclusions);
  return {};
}

}  // namespace detail

}  // namespace kp::rsync
