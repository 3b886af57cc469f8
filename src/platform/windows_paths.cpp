#include "platform/windows_paths.h"

#include <algorithm>

#include "base/format.h"
#include "platform/paths.h"

namespace kp::platform::windows_rules {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

namespace {

// The end of the element of `path` that starts at `start`.
std::size_t elementEnd(std::string_view path, std::size_t start) {
  while (start < path.size() && !isSeparator(path[start])) {
    ++start;
  }
  return start;
}

bool isDrive(std::string_view path) {
  return path.size() >= 2 && isLetter(path[0]) && path[1] == ':';
}

// "\\host\share" at the start of `path`, from `at` on: the end of the
// share name, or 0 when the host or the share is missing.
std::size_t shareEnd(std::string_view path, std::size_t at) {
  const std::size_t host = elementEnd(path, at);
  if (host == at || host >= path.size()) {
    return 0;
  }
  const std::size_t share = elementEnd(path, host + 1);
  const std::string_view name = path.substr(host + 1, share - host - 1);
  return name.empty() || name == "." || name == ".." ? 0 : share;
}

}  // namespace

std::size_t RootLength(std::string_view path) {
  if (isDrive(path)) {
    return 2;
  }
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1])) {
    return 0;
  }
  // "\\?\" and "\\.\": the extended and the device form.
  if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && isSeparator(path[3])) {
    const std::string_view rest = path.substr(4);
    if (isDrive(rest) && (rest.size() == 2 || isSeparator(rest[2]))) {
      return 6;
    }
    const std::size_t name = elementEnd(path, 4);
    if (path[2] == '?' && EqualsIgnoringAsciiCase(path.substr(4, name - 4), "UNC") &&
        name < path.size()) {
      const std::size_t end = shareEnd(path, name + 1);
      return end == 0 ? name : end;
    }
    return name == 4 ? 0 : name;
  }
  if (isSeparator(path[2]) || path[2] == '.') {
    return 0;
  }
  return shareEnd(path, 2);
}

std::wstring ExtendedLengthPath(std::wstring_view fullPath) {
  const auto at = [&](std::size_t i) { return i < fullPath.size() ? fullPath[i] : L'\0'; };
  const bool letter = (at(0) >= L'a' && at(0) <= L'z') || (at(0) >= L'A' && at(0) <= L'Z');
  if (letter && at(1) == L':' && at(2) == L'\\') {
    return L"\\\\?\\" + std::wstring(fullPath);
  }
  if (at(0) == L'\\' && at(1) == L'\\' && at(2) != L'?' && at(2) != L'.' && at(2) != L'\\' &&
      at(2) != L'\0') {
    return L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2));
  }
  return std::wstring(fullPath);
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
