#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/test_support.h"

namespace kp::test {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int FreePort();

// The Google stand-in (build/tools/google_standin) running for one test,
// with its state in `stateDir`; stopped when the object goes.
class GoogleStandin {
 public:
  GoogleStandin(const std::string& stateDir, const std::vector<std::string>& options = {});
  ~GoogleStandin();
  GoogleStandin(const GoogleStandin&) = delete;
  GoogleStandin& operator=(const GoogleStandin&) = delete;

  int port() const { return port_; }
  // Where it listens: 127.0.0.1, or the address given with --host.
  std::string BaseUrl() const;
  // The credentials file text of the stand-in's OAuth client.
  std::string Credentials(const std::string& redirect, const std::string& kind = "installed") const;
  // What the stand-in has received so far.
  nlohmann::json Record() const;

 private:
  std::string stateDir_;
  std::string host_ = "127.0.0.1";
  int pid_ = -1;
  int port_ = 0;
};

// The browser stand-in's directory (put first on PATH).
std::string BrowserDir();

// Waits until `path` exists; false after `timeout`.
bool WaitForFile(const std::filesystem::path& path,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes `size` bytes of reproducible noise.
void WriteNoise(const std::filesystem::path& path, std::int64_t size, unsigned seed = 1);

// The MD5 of a file as lower-case hex.
std::string Md5Of(const std::filesystem::path& path);

// The lines of a file.
std::vector<std::string> FileLines(const std::filesystem::path& path);

}  // namespace kp::test
