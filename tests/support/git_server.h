#pragma once

#include <string>

namespace kp::test {

// Serves the bare repositories under `root` over HTTP (git's http-backend)
// on a free loopback port for as long as it lives, letting in only
// `username` with `password` (tests/git/auth_git_server.py). With
// `holdDirectory`, a request for a pack waits while the file "hold" exists
// there, after creating "holding" beside it.
class AuthGitServer {
 public:
  AuthGitServer(const std::string& root, const std::string& username, const std::string& password,
                const std::string& holdDirectory = "");
  ~AuthGitServer();
  AuthGitServer(const AuthGitServer&) = delete;
  AuthGitServer& operator=(const AuthGitServer&) = delete;

  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace kp::test
