#include "platform/windows_paths.h"

#include <algorithm>

#include "base/format.h"
#include "platform/paths.h"

namespace kp::platform::windows_rules {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

std::vector<std::string> executableExtensions(const EnvLookup& lookup) {
  const std::string listed = lookup("PATHEXT").value_or("");
  if (listed.empty()) {
    return {".com", ".exe", ".bat", ".cmd"};
  }
  std::vector<std::string> extensions;
  for (std::string& extension : Split(ToLowerAscii(listed), ';')) {
    if (extension.empty()) {
      continue;
    }
    if (extension.front() != '.') {
      extension.insert(0, 1, '.');
    }
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

// The lower-cased extension of the last element of `path`, dot included;
// empty when that element has none.
std::string extensionOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    return "";
  }
  const std::size_t separator = path.find_last_of(":\\/");
  if (separator != std::string_view::npos && separator > dot) {
    return "";
  }
  return ToLowerAscii(path.substr(dot));
}

std::optional<std::string> findExecutable(const std::string& file,
                                          const std::vector<std::string>& extensions,
                                          const FileProbe& isFile) {
  const std::string extension = extensionOf(file);
  if (!extension.empty() &&
      std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
    if (isFile(file)) {
      return file;
    }
    return std::nullopt;
  }
  for (const std::string& candidateExtension : extensions) {
    std::string candidate = file + candidateExtension;
    if (isFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

EnvLookup LookupIn(std::vector<std::string> entries) {
  return [entries = std::move(entries)](const std::string& name) -> std::optional<std::string> {
    for (const std::string& entry : entries) {
      // Entries such as "=C:=C:\work" carry the drive's directory; their
      // name starts with the "=".
      const std::size_t equals = entry.find('=', 1);
      if (equals != std::string::npos &&
          equalsIgnoringCase(std::string_view(entry).substr(0, equals), name)) {
        return entry.substr(equals + 1);
      }
    }
    return std::nullopt;
  };
}

Result<std::string> ExpandEnvironment(std::string_view text, const EnvLookup& lookup) {
  if (text.empty()) {
    return std::string();
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error("cannot expand a path that holds a NUL character");
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    const std::size_t close = text.find('%', i + 1);
    if (close != std::string_view::npos && close > i + 1) {
      const std::optional<std::string> value =
          lookup(std::string(text.substr(i + 1, close - i - 1)));
      if (value) {
        out.append(*value);
        i = close + 1;
        continue;
      }
    }
    // Not a reference to a defined variable: keep the "%" and read on, so
    // that the closing "%" may open the next reference.
    out.push_back('%');
    ++i;
  }
  return out;
}

std::vector<std::string> UndefinedReferences(std::string_view text, const EnvLookup& lookup) {
  std::vector<std::string> undefined;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    const std::size_t close = text.find('%', i + 1);
    if (close != std::string_view::npos && close > i + 1) {
      const std::string name(text.substr(i + 1, close - i - 1));
      if (lookup(name)) {
        i = close + 1;  // expanded, as ExpandEnvironment does
        continue;
      }
      std::string reference = "%" + name + "%";
      if (name.find_first_of("\\/") == std::string::npos &&
          std::find(undefined.begin(), undefined.end(), reference) == undefined.end()) {
        undefined.push_back(std::move(reference));
      }
    }
    // As the expansion does: the closing "%" may open the next reference.
    ++i;
  }
  return undefined;
}

bool IsAbsolute(std::string_view path) {
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) {
    return true;
  }
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::vector<std::string> SplitPathList(std::string_view list) {
  std::vector<std::string> entries;
  if (list.empty()) {
    return entries;
  }
  std::string entry;
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

std::string SearchPathList(std::string_view pathList, std::string_view fileName,
                           const FileProbe& isFile, char separator) {
  for (const std::string& directory : Split(pathList, ';')) {
    // An empty entry would name the file in the working directory.
    if (directory.empty()) {
      continue;
    }
    std::string candidate = JoinPath(directory, fileName, separator);
    if (isFile(candidate)) {
      return candidate;
    }
  }
  return "";
}

Result<std::string> LookPath(std::string_view name, const EnvLookup& lookup,
                             const FileProbe& isFile) {
  if (name.empty()) {
    return Error("exec: no command");
  }
  const std::vector<std::string> extensions = executableExtensions(lookup);
  const std::string file(name);
  if (file.find_first_of(":\\/") != std::string::npos) {
    if (std::optional<std::string> found = findExecutable(file, extensions, isFile)) {
      return *found;
    }
    return Error(Format("exec: \"%s\": file does not exist", file));
  }
  for (const std::string& directory : SplitPathList(lookup("PATH").value_or(""))) {
    // A relative entry would find programs through the working directory.
    if (!IsAbsolute(directory)) {
      continue;
    }
    if (std::optional<std::string> found =
            findExecutable(JoinPath(directory, file, '\\'), extensions, isFile)) {
      return *found;
    }
  }
  return Error(Format("exec: \"%s\": executable file not found in PATH", file));
}

}  // namespace kp::platform::windows_rules
