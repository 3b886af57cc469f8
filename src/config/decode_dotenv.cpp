#include <cstdint>

#include "base/format.h"
#include "config/decoders.h"

namespace kp::config {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool onlyCommentLeft(std::string_view rest) {
  rest = trimBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

// The value after "=", or why it cannot be read.
Result<std::string> parseValue(std::string_view raw) {
  raw = trimBlanks(raw);
  if (raw.empty()) {
    return std::string();
  }
  const char quote = raw.front();
  if (quote == '\'') {
    const std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) {
      return Error("the single quote is not closed");
    }
    if (!onlyCommentLeft(raw.substr(close + 1))) {
      return Error("unexpected text after the closing quote");
    }
    return std::string(raw.substr(1, close - 1));
  }
  if (quote == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (!onlyCommentLeft(raw.substr(i + 1))) {
          return Error("unexpected text after the closing quote");
        }
        return value;
      }
      if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
        ++i;
      }
      value.push_back(raw[i]);
    }
    return Error("the double quote is not closed");
  }
  // Unquoted: a "#" after a blank starts a comment.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && isBlank(raw[i - 1])) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(trimBlanks(raw));
}

}  // namespace

Result<Node> DecodeDotenv(std::string_view text) {
  // A byte order mark, as Windows editors write it, is not part of the first key.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  Node table = Node::Table();
  std::size_t values = 0;
  std::int64_t lineNumber = 0;
  for (std::string& line : Split(text, '\n')) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::string_view rest = trimBlanks(line);
    if (rest.empty() || rest.front() == '#') {
      continue;
    }
    if (rest.substr(0, 7) == "export " || rest.substr(0, 7) == "export\t") {
      rest = trimBlanks(rest.substr(7));
    }
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      return Error(Format("line %d: expected KEY=value", lineNumber));
    }
    const std::string_view key = trimBlanks(rest.substr(0, equals));
    if (key.empty() || key.find_first_of(" \t") != std::string_view::npos) {
      return Error(Format("line %d: invalid key \"%s\"", lineNumber, std::string(key)));
    }
    Result<std::string> value = parseValue(rest.substr(equals + 1));
    if (!value) {
      return Error(Format("line %d: %s", lineNumber, value.error().message()));
    }
    if (++values > kMaxValues) {
      return Error("the file holds too many values");
    }
    if (Status status = table.Insert(key, Node::Text(std::move(value).value())); !status.ok()) {
      return Error(Format("line %d: %s", lineNumber, status.error().message()));
    }
  }
  return table;
}

Result<Node> Decode(std::string_view extension, std::string_view bytes) {
  Result<Node> (*decoder)(std::string_view) = nullptr;
  if (extension == "json") {
    decoder = DecodeJson;
  } else if (extension == "toml") {
    decoder = DecodeToml;
  } else if (extension == "yaml" || extension == "yml") {
    decoder = DecodeYaml;
  } else if (extension == "dotenv" || extension == "env") {
    decoder = DecodeDotenv;
  } else {
    return Error(kNoDecoder);
  }
  Result<std::string> text = ConfigText(bytes);
  if (!text) {
    return text.error();
  }
  return decoder(*text);
}

}  // namespace kp::config
