#include "app/arguments.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "build/build_info.h"
#include "platform/system.h"

namespace kp::app {

namespace {

// One option of the command line. A mode is an option that selects a mode;
// it may take a value of its own, and other options may serve only some
// modes. Adding a mode is adding its row (and its field in Arguments).
struct Option {
  std::string_view name;
  std::string_view alias;
  // A further name that only the Windows program takes ("/?").
  std::string_view windowsAlias;
  // The value's name in the usage ("FILE"); empty for an option without.
  std::string_view valueName;
  std::optional<Mode> mode;
  // Where the value goes.
  std::string Arguments::*value = nullptr;
  // The modes the option serves; empty: every mode.
  std::vector<Mode> onlyWith;
  std::string_view help;
  // Every argument after it is the mode's own.
  bool takesTheRest = false;
};

// A row that selects a mode.
Option modeRow(std::string_view name, std::string_view alias, Mode mode, std::string_view help) {
  return Option{name, alias, "", "", mode, nullptr, {}, help};
}

// A row that takes a value, for the modes listed (every mode when none is).
Option valueRow(std::string_view name, std::string_view valueName, std::string Arguments::*value,
                std::vector<Mode> onlyWith, std::string_view help) {
  return Option{name, "", "", valueName, std::nullopt, value, std::move(onlyWith), help};
}

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      modeRow("--check", "", Mode::kCheck,
              "check the configuration, git, rsync and make, the\n"
              "repository and its branches, the engines of the build\n"
              "check and the Google authorisation; change nothing"),
      modeRow("--no-upload", "", Mode::kNoUpload,
              "make the release up to the archives and keep them in\n"
              "Archive.Directory; no call to Google"),
      modeRow("--upload-only", "", Mode::kUploadOnly,
              "upload, share and remove the archives that an earlier\n"
              "run left in Archive.Directory; nothing is cleaned up or\n"
              "built"),
      [] {
        Option lint = modeRow("--lint", "", Mode::kLint,
                              "DIR [--engine ENGINE_ROOT] [--release vX.Y.Z]: check\n"
                              "the plug-in folder DIR against the marketplace rules;\n"
                              "no configuration is read");
        lint.takesTheRest = true;
        return lint;
      }(),
      [] {
        Option help = modeRow("--help", "-h", Mode::kHelp, "show this text");
        help.windowsAlias = "/?";
        return help;
      }(),
      modeRow("--version", "", Mode::kVersion, "show the version and the build of the program"),
      valueRow("--config", "FILE", &Arguments::configFile, {},
               "read FILE instead of searching for the configuration;\n"
               "its extension (json, toml, yaml, yml, dotenv or env)\n"
               "picks the format"),
  };
  return table;
}

const Option* findOption(std::string_view name, bool windows) {
  for (const Option& option : options()) {
    if (option.name == name || (!option.alias.empty() && option.alias == name) ||
        (windows && !option.windowsAlias.empty() && option.windowsAlias == name)) {
      return &option;
    }
  }
  return nullptr;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A next argument that looks like an option is not taken as a value: a
// forgotten value must not swallow the mode after it.
bool looksLikeOption(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

std::string modeNames(const std::vector<Mode>& modes) {
  std::string names;
  if (std::find(modes.begin(), modes.end(), Mode::kRelease) != modes.end()) {
    names = "a release";
  }
  for (const Option& option : options()) {
    if (option.mode && std::find(modes.begin(), modes.end(), *option.mode) != modes.end()) {
      names += (names.empty() ? "" : " or ") + quoted(option.name);
    }
  }
  return names;
}

// The option lines of the usage: the names, then the help text, indented.
std::string optionLines(bool modes, bool windows) {
  constexpr std::size_t kHelpColumn = 21;
  std::string lines;
  for (const Option& option : options()) {
    if (option.mode.has_value() != modes) {
      continue;
    }
    std::string names = "  ";
    if (!option.alias.empty()) {
      names += std::string(option.alias) + ", ";
    }
    if (windows && !option.windowsAlias.empty()) {
      names += std::string(option.windowsAlias) + ", ";
    }
    names += option.name;
    if (!option.valueName.empty()) {
      names += " " + std::string(option.valueName);
    }
    names.resize(std::max(names.size() + 1, kHelpColumn), ' ');
    lines += names;
    const std::vector<std::string> help = Split(option.help, '\n');
    for (std::size_t i = 0; i < help.size(); ++i) {
      lines += (i == 0 ? "" : std::string(kHelpColumn, ' ')) + help[i] + "\n";
    }
  }
  return lines;
}

}  // namespace

Result<Arguments> ParseArguments(std::span<const std::string> arguments) {
  return detail::parseArguments(arguments, platform::IsWindows());
}

std::string Usage() { return detail::usage(platform::IsWindows()); }

namespace detail {

Result<Arguments> parseArguments(std::span<const std::string> arguments, bool windows) {
  Arguments result;
  const Option* modeOption = nullptr;
  std::vector<const Option*> given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string> value;
    if (argument.starts_with("--")) {
      if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
        name = std::string_view(argument).substr(0, equals);
        value = argument.substr(equals + 1);
      }
    }
    const Option* option = findOption(name, windows);
    if (option == nullptr) {
      return Error("unknown argument " + quoted(argument));
    }
    if (std::find(given.begin(), given.end(), option) != given.end()) {
      return Error(quoted(option->name) + " is given twice");
    }
    given.push_back(option);

    if (option->valueName.empty()) {
      if (value) {
        return Error(quoted(option->name) + " takes no value");
      }
    } else {
      if (!value && i + 1 < arguments.size() && !looksLikeOption(arguments[i + 1])) {
        value = arguments[++i];
      }
      if (!value || value->empty()) {
        return Error(quoted(option->name) + " needs a " + std::string(option->valueName));
      }
      result.*(option->value) = std::move(*value);
    }

    if (option->mode) {
      if (modeOption != nullptr) {
        return Error(quoted(modeOption->name) + " and " + quoted(option->name) +
                     " cannot be combined: give one mode at most");
      }
      modeOption = option;
      result.mode = *option->mode;
      if (option->takesTheRest) {
        result.lintArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    arguments.end());
        break;
      }
    }
  }
  if (result.mode == Mode::kLint && !result.configFile.empty()) {
    return Error("'--lint' reads no configuration: '--config' cannot go with it");
  }
  for (const Option* option : given) {
    if (!option->onlyWith.empty() && std::find(option->onlyWith.begin(), option->onlyWith.end(),
                                               result.mode) == option->onlyWith.end()) {
      return Error(quoted(option->name) + " works only with " + modeNames(option->onlyWith));
    }
  }
  return result;
}

std::string usage(bool windows) {
  // Where the configuration is searched, as each program resolves it: the
  // Windows one reads "$HOME/" of the built-in folders from HOME, or else
  // the root of the current drive.
  const char* search =
      windows ? "Without --config, the first file named kelto-packager.json, .toml, .yaml, .yml,\n"
                ".dotenv or .env is read from the folder of kelto-packager.exe, the working\n"
                "folder, %HOME%\\.config\\Zendrel\\kelto-packager, %HOME%\\.config\\Zendrel,\n"
                "%HOME%\\.config, \\usr\\local\\etc or \\etc, in this order; without HOME, the\n"
                ".config folders lie at the root of the current drive, as do \\usr\\local\\etc\n"
                "and \\etc.\n"
              : "Without --config, the first file named kelto-packager.json, .toml, .yaml, .yml,\n"
                ".dotenv or .env is read from the executable's directory, the working\n"
                "directory, $HOME/.config/Zendrel/kelto-packager, $HOME/.config/Zendrel,\n"
                "$HOME/.config, /usr/local/etc or /etc, in this order.\n";
  return std::string(
             "Usage: kelto-packager [--config FILE] [--check | --no-upload | --upload-only]\n"
             "       kelto-packager --lint DIR [--engine ENGINE_ROOT] [--release vX.Y.Z]\n") +
         (windows ? "       kelto-packager --help | /? | --version\n"
                  : "       kelto-packager --help | --version\n") +
         "\n"
         "Without a mode it makes a release: it builds one zip archive per configured\n"
         "branch, uploads the archives into a new Google Drive folder, shares the folder\n"
         "with anyone who has its link, prints the link and removes the archives.\n"
         "\n"
         "Modes:\n" +
         optionLines(true, windows) +
         "\n"
         "Options:\n" +
         optionLines(false, windows) + "\n" + search +
         "\n"
         "The repository's user name and password are read from the environment\n"
         "variables KELTO_PACKAGER_REPOSITORY_USERNAME and\n"
         "KELTO_PACKAGER_REPOSITORY_PASSWORD (Deploy.UsernameEnvVar and\n"
         "Deploy.PasswordEnvVar name others).\n"
         "\n"
         "Exit statuses:\n"
         "  0   the run did what its mode asks (for --check: every check passed)\n"
         "  1   a step failed, or a check did\n"
         "  2   the program could not tell its own directory\n"
         "  64  a command line that the program does not take\n";
}

}  // namespace detail

std::string VersionText() {
  return Format("%s %s\nBuild Host: %s\nBuild Time: %s\nCopyright (c) %s %s\n", build::ProductName,
                build::Version, build::Host, build::Date, build::CopyrightYears,
                build::CopyrightOwner);
}

}  // namespace kp::app
