#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// How a Windows program receives its arguments and environment, as pure
// functions, so that they are built and tested on every platform. Windows
// hands a child one command line, which the child splits back into
// arguments; cmd.exe, which runs batch files, splits and expands it by
// rules of its own.
namespace kp::platform::windows_rules {

// One argument as the Microsoft C runtime (and CommandLineToArgvW) splits a
// command line back into arguments: quoted only when it must be, backslashes
// doubled before quotes.
std::string QuoteArgument(std::string_view argument);

// The command line of a program file and its arguments, each of which the
// program gets back unchanged. A program path cannot hold a quote, so it is
// always quoted as it is. A NUL would end the line early: it fails.
Result<std::string> CommandLine(std::string_view program, const std::vector<std::string>& args);

// Whether the program is a batch file (".bat" or ".cmd", in any case, with
// the trailing dots and blanks that Windows drops from a file name), which
// only cmd.exe can run.
bool IsBatchFile(std::string_view program);

// The command line for `cmd.exe` that runs the batch file `script` with
// `args`, so that cmd.exe neither runs a command hidden in an argument
// ("&", "|", ...) nor expands "%NAME%" inside one: every argument with a
// character cmd.exe treats specially is quoted, inner quotes are doubled and
// "%" is broken up by an empty substitution, in the script path too. A line
// break or a NUL cannot reach a batch file intact, nor can a script path
// hold a quote or end with a backslash: those fail.
Result<std::string> BatchCommandLine(std::string_view script, const std::vector<std::string>& args);

// NAME=value entries as one environment block: each entry ended by a NUL,
// the block by one more. Empty entries are left out; an entry holding a NUL
// would split in two and fails.
Result<std::string> EnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace kp::platform::windows_rules
