// The file filter of the engine's plug-in build: what it packages without
// being told, and the entries of Config/FilterPlugin.ini, read and matched
// as the engine reads and matches them.

#include <array>

#include "base/format.h"
#include "base/utf8.h"
#include "marketplace/marketplace_detail.h"

namespace kp::marketplace::detail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// How many bytes the character at `at` takes, so that "?" matches one
// character as it does in the engine; a byte that starts no character
// counts as one.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const std::size_t length = Utf8SequenceAt(text, at);
  return length == 0 ? 1 : length;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" for any run of characters, "?" for one, anything else itself in any
// letter case. One pass with a single point to come back to, so that no
// pattern takes more than length times length steps.
bool globMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += characterLength(name, n);
    } else if (p < pattern.size() && lowerAscii(pattern[p]) == lowerAscii(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += characterLength(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// One name against one fragment; a fragment that ends with "." matches
// only names without a dot.
bool fragmentMatches(std::string_view fragment, std::string_view name) {
  if (!fragment.empty() && fragment.back() == '.') {
    return name.find('.') == std::string_view::npos &&
           globMatches(fragment.substr(0, fragment.size() - 1), name);
  }
  return globMatches(fragment, name);
}

std::vector<std::string_view> namesOf(std::string_view path) {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    names.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) {
      return names;
    }
    start = slash + 1;
  }
}

// Where matching starts: no name taken yet.
std::vector<char> startOf(const std::vector<std::string_view>& names) {
  std::vector<char> reach(names.size(), 0);
  reach.insert(reach.begin(), 1);
  return reach;
}

// One fragment further: reach[j] says whether the fragments so far can
// match the first j names. "..." takes any number of names, none included.
void step(std::string_view fragment, const std::vector<std::string_view>& names,
          std::vector<char>& reach) {
  std::vector<char> next(names.size() + 1, 0);
  if (fragment == "...") {
    char any = 0;
    for (std::size_t j = 0; j <= names.size(); ++j) {
      any = static_cast<char>(any | reach[j]);
      next[j] = any;
    }
  } else {
    for (std::size_t j = 0; j < names.size(); ++j) {
      next[j + 1] = static_cast<char>(reach[j] && fragmentMatches(fragment, names[j]));
    }
  }
  reach.swap(next);
}

}  // namespace

FilterRule makeFilterRule(std::string_view pattern, bool include) {
  FilterRule rule;
  rule.pattern = std::string(pattern);
  rule.include = include;
  std::string p = ReplaceAll(rule.pattern, "\\", "/");
  // Without a leading "/" and without any folder, a pattern names a file
  // at any depth.
  if (p.starts_with('/')) {
    p.erase(0, 1);
  } else if (p.find('/') == std::string::npos && !p.starts_with("...")) {
    p = ".../" + p;
  }
  if (p.ends_with('/')) {
    p += "...";
  }
  // A "..." against a name becomes a name pattern of its own. This is the
  // engine's own rewriting, step for step: "Docs..." comes out as
  // "Docs*/../*.", which matches nothing there either.
  for (std::size_t at = p.find("..."); at != std::string::npos; at = p.find("...", at)) {
    if (at > 0 && p[at - 1] != '/') {
      p.insert(at, "*/");
      ++at;
    }
    at += 3;
    if (at < p.size() && p[at] != '/') {
      p.insert(at, "/*");
      at += 2;
    }
  }
  rule.fragments = Split(p, '/');
  return rule;
}

std::vector<FilterRule> readFilterPlugin(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    text = Utf16ToUtf8(bytes.substr(2), bytes.front() == '\xFE').text;
  } else {
    text = std::string(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
  }
  std::vector<FilterRule> rules;
  bool inSection = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    end = end == std::string::npos ? text.size() : end;
    const std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      inSection = line == "[FilterPlugin]";
      continue;
    }
    if (!inSection || line.front() == '{') {
      continue;
    }
    if (line.front() == '-') {
      rules.push_back(makeFilterRule(trimmed(line.substr(1)), false));
    } else {
      rules.push_back(makeFilterRule(line, true));
    }
  }
  return rules;
}

std::vector<FilterRule> defaultFilterRules(std::string_view descriptor) {
  static constexpr std::array<std::string_view, 6> kIncluded = {
      "/Binaries/ThirdParty/...",        "/Resources/...", "/Content/...",
      "/Intermediate/Build/.../Inc/...", "/Shaders/...",   "/Source/..."};
  std::vector<FilterRule> rules;
  if (!descriptor.empty()) {
    rules.push_back(makeFilterRule("/" + std::string(descriptor), true));
  }
  for (const std::string_view pattern : kIncluded) {
    rules.push_back(makeFilterRule(pattern, true));
  }
  rules.push_back(makeFilterRule("/Tests/...", false));
  return rules;
}

bool filterMatches(const FilterRule& rule, std::string_view path) {
  const std::vector<std::string_view> names = namesOf(path);
  std::vector<char> reach = startOf(names);
  for (const std::string& fragment : rule.fragments) {
    step(fragment, names, reach);
  }
  return reach[names.size()] != 0;
}

bool filterMayMatchBelow(const FilterRule& rule, std::string_view folder) {
  const std::vector<std::string_view> names = namesOf(folder);
  // Once the fragments so far take the whole folder, what is left must
  // take at least one more name: a fragment left over, or a "..." that
  // ended them.
  std::vector<char> reach = startOf(names);
  for (std::size_t i = 0;; ++i) {
    const bool left = i < rule.fragments.size();
    if (reach[names.size()] && (left || (i > 0 && rule.fragments[i - 1] == "..."))) {
      return true;
    }
    if (!left) {
      return false;
    }
    step(rule.fragments[i], names, reach);
  }
}

}  // namespace kp::marketplace::detail
