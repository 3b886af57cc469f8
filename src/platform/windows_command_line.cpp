#include "platform/windows_command_line.h"

#include "base/format.h"

namespace kp::platform::windows_rules {

namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ToLowerAscii(text.substr(text.size() - suffix.size())) == suffix;
}

constexpr std::string_view kNoNul = "an argument cannot hold a NUL character";

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// "%" broken up by an empty substring of %cd%, so "%NAME%" never forms.
void appendForCmd(std::string& line, char c) {
  if (c == '%') {
    line.append("%%cd:~,");
  }
  line.push_back(c);
}

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether cmd.exe could read the character as anything but part of a word:
// every ASCII character except letters, digits and a few known to be plain.
bool needsQuotesForCmd(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) {
    return false;  // part of a UTF-8 sequence
  }
  return !isAsciiAlphanumeric(c) &&
         std::string_view(R"(#$*+-./:?@\_)").find(c) == std::string_view::npos;
}

void appendBatchArgument(std::string& line, std::string_view argument) {
  // An empty argument would vanish unquoted, and a trailing backslash would
  // escape the closing quote of a script that quotes its parameters ("%~1").
  bool quote = argument.empty() || argument.back() == '\\';
  for (const char c : argument) {
    quote = quote || needsQuotesForCmd(c);
  }
  if (quote) {
    line.push_back('"');
  }
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      line.push_back(c);
      continue;
    }
    if (c == '"') {
      // Doubled backslashes before the quote, the quote doubled for cmd.exe.
      line.append(backslashes, '\\');
      line.push_back('"');
    }
    backslashes = 0;
    appendForCmd(line, c);
  }
  if (quote) {
    line.append(backslashes, '\\');
    line.push_back('"');
  }
}

}  // namespace

std::string QuoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

Result<std::string> CommandLine(std::string_view program, const std::vector<std::string>& args) {
  if (holdsNul(program)) {
    return Error(std::string(kNoNul));
  }
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& arg : args) {
    if (holdsNul(arg)) {
      return Error(std::string(kNoNul));
    }
    line += ' ';
    line += QuoteArgument(arg);
  }
  return line;
}

bool IsBatchFile(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
    program.remove_suffix(1);
  }
  return endsWithIgnoringCase(program, ".bat") || endsWithIgnoringCase(program, ".cmd");
}

Result<std::string> BatchCommandLine(std::string_view script,
                                     const std::vector<std::string>& args) {
  if (holdsNul(script)) {
    return Error(std::string(kNoNul));
  }
  if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\') {
    return Error(Format("the batch file name '%s' cannot be passed to cmd.exe", script));
  }
  // Extensions on for the "%" substitution; delayed expansion off so "!"
  // stays plain; /d skips the user's AutoRun commands. The whole command
  // sits in one more pair of quotes, which /c strips.
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
  for (const char c : script) {
    appendForCmd(line, c);
  }
  line += '"';
  for (const std::string& arg : args) {
    if (arg.find_first_of("\r\n") != std::string::npos) {
      return Error("an argument of a batch file cannot hold a line break");
    }
    if (holdsNul(arg)) {
      return Error(std::string(kNoNul));
    }
    line += ' ';
    appendBatchArgument(line, arg);
  }
  line += '"';
  return line;
}

Result<std::string> EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    if (holdsNul(entry)) {
      return Error("an environment entry cannot hold a NUL character");
    }
    if (!entry.empty()) {
      block += entry;
      block += '\0';
    }
  }
  if (block.empty()) {
    block += '\0';  // an empty block still needs its two NULs
  }
  block += '\0';
  return block;
}

}  // namespace kp::platform::windows_rules
