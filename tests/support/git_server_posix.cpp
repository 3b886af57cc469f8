#include "support/git_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/test_support.h"

extern char** environ;  // NOLINT

namespace kp::test {

AuthGitServer::AuthGitServer(const std::string& root, const std::string& username,
                             const std::string& password, const std::string& holdDirectory) {
  const std::string script = SourceDir() + "/tests/git/auth_git_server.py";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.push_back("GIT_SERVER_USERNAME=" + username);
  env.push_back("GIT_SERVER_PASSWORD=" + password);
  if (!holdDirectory.empty()) {
    env.push_back("GIT_SERVER_HOLD_DIR=" + holdDirectory);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv = {"python3", script, root};
  std::vector<char*> argvp;
  for (std::string& arg : argv) {
    argvp.push_back(arg.data());
  }
  argvp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execvpe(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The server prints its port once it accepts connections.
  std::string line;
  pollfd waiting{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&waiting, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    ADD_FAILURE() << "the git server did not start: '" << line << "'";
  }
}

AuthGitServer::~AuthGitServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace kp::test
