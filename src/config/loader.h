#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/reader.h"

// The steps of loading, open to the package's tests. Load runs them over
// the process's own reader and search directories.
namespace kp::config::detail {

// Registers every default with the reader (the program paths' defaults are
// searched along PATH at this moment).
void setDefaults(Reader& reader);

// The search directories in the order they are registered: the
// executable's directory, the working directory, three below $HOME, then
// /usr/local/etc and /etc.
std::vector<std::string> searchDirectories(const std::string& executableDirectory);

// Names the file and registers the directories that `directories` gives
// (asked only after the first line is logged).
void lookup(Reader& reader, const std::function<std::vector<std::string>()>& directories);

// Reads the file, names it, and fills a fresh record from its values over
// the defaults.
Result<Configuration> read(Reader& reader);

// Sets the resolved paths and the credentials. A path that cannot be
// expanded ends the run in the fatal exit.
void sanitize(Configuration& config);

// Checks every field in order and logs each that passes; the error is the
// message of the first rule that fails.
Status verify(const Configuration& config);

// setDefaults, lookup, read, sanitize and verify, with their log lines.
// With `configFile`, that file is read and no directory is searched.
Result<Configuration> load(Reader& reader,
                           const std::function<std::vector<std::string>()>& directories,
                           const std::string& configFile = "");

// The member of a path that this build uses: Linux or Windows.
const std::string& hostMember(const PlatformPath& path);

}  // namespace kp::config::detail
