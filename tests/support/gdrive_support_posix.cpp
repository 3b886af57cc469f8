#include "support/gdrive_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/crypto.h"

extern char** environ;  // NOLINT

namespace kp::test {

namespace fs = std::filesystem;

namespace {

// Binds a loopback socket to `port` (0: any) and returns the port it got,
// or 0 when that port is taken.
int bindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof(address);
  int bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    bound = ntohs(address.sin_port);
  }
  ::close(fd);
  return bound;
}

}  // namespace

int FreePort() {
  // Below the ephemeral range, so that no server started with port 0 (the
  // Google stand-in, say) and no outgoing connection is handed this port
  // between now and the moment the test binds it.
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 20000;
  if (ephemeralLow > low + 100) {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, ephemeralLow - 1);
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (const int port = bindLoopback(pick(random))) {
        return port;
      }
    }
  }
  return bindLoopback(0);
}

GoogleStandin::GoogleStandin(const std::string& stateDir, const std::vector<std::string>& options)
    : stateDir_(stateDir) {
  std::error_code ignored;
  fs::remove(fs::path(stateDir) / "port", ignored);
  const std::string program = std::string(KP_BINARY_DIR) + "/tools/google_standin";
  std::vector<std::string> args = {program, "--state-dir", stateDir};
  args.insert(args.end(), options.begin(), options.end());
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "--host") {
      host_ = options[i + 1];
    }
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failure = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return;
  }
  pid_ = pid;
  if (!WaitForFile(fs::path(stateDir) / "port", std::chrono::seconds(10))) {
    ADD_FAILURE() << "the Google stand-in did not start";
    return;
  }
  port_ = std::stoi(ReadFile(fs::path(stateDir) / "port"));
}

GoogleStandin::~GoogleStandin() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the Google stand-in did not end on SIGTERM";
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string GoogleStandin::BaseUrl() const {
  return "http://" + (host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]") + ":" +
         std::to_string(port_);
}

std::string GoogleStandin::Credentials(const std::string& redirect, const std::string& kind) const {
  nlohmann::json client = {{"client_id", "kp-client-id"},
                           {"project_id", "kp-test"},
                           {"auth_uri", BaseUrl() + "/o/oauth2/auth"},
                           {"token_uri", BaseUrl() + "/token"},
                           {"client_secret", "kp-client-secret"},
                           {"redirect_uris", {redirect}}};
  return nlohmann::json({{kind, client}}).dump(2);
}

nlohmann::json GoogleStandin::Record() const {
  return nlohmann::json::parse(ReadFile(fs::path(stateDir_) / "record.json"));
}

std::string BrowserDir() { return SourceDir() + "/tests/tools/browser"; }

bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::error_code ec;
  while (!fs::exists(path, ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void WriteNoise(const fs::path& path, std::int64_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(8192);
  while (size > 0) {
    for (std::uint64_t& word : block) {
      word = random();
    }
    const auto n = std::min<std::int64_t>(size, static_cast<std::int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    size -= n;
  }
}

std::string Md5Of(const fs::path& path) {
  Result<std::vector<unsigned char>> digest =
      platform::DigestOf(platform::DigestAlgorithm::kMd5, ReadFile(path));
  return digest ? platform::HexText(*digest) : "(" + digest.error().message() + ")";
}

std::vector<std::string> FileLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kp::test
