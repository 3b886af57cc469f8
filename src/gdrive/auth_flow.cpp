#include "gdrive/auth_flow.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "gdrive/listen_probe.h"
#include "gdrive/oauth.h"
#include "log/logger.h"
#include "utils/open_url.h"

namespace kp::gdrive::detail {

struct AuthServers::Running {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> finished{false};
};

AuthServers::AuthServers() = default;

AuthServers::~AuthServers() { StopAll(); }

void AuthServers::Add(std::unique_ptr<Running> server) {
  std::lock_guard lock(mutex_);
  running_.push_back(std::move(server));
}

void AuthServers::StopAll() {
  std::vector<std::unique_ptr<Running>> servers;
  {
    std::lock_guard lock(mutex_);
    servers.swap(running_);
  }
  for (std::unique_ptr<Running>& running : servers) {
    // A server only stops once its loop runs; wait for that (or its end).
    for (int i = 0; i < 2000 && !running->server->is_running() && !running->finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running->server->stop();
    running->thread.join();
  }
}

namespace {

constexpr const char* kCodeReceived =
    "Successfully acquired a Google Drive OAuth2 code from Google!";
constexpr const char* kCodeMissing = "Failed to acquire the Google Drive OAuth2 code from Google!";

// A queue of one value with a single writer: Put never blocks (a second
// value is dropped), and Take waits for a value or for the queue to close;
// a queue closed empty yields T's empty value.
template <typename T>
class OneSlotQueue {
 public:
  void Put(T value) {
    std::lock_guard lock(mutex_);
    if (!closed_ && !value_) {
      value_ = std::move(value);
    }
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  T Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return value_.has_value() || closed_; });
    if (!value_) {
      return T{};
    }
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool closed_ = false;
};

class DoneSignal {
 public:
  void Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// What the local server hands to the waiting flow, created anew for every
// authorisation. Shared with the server, which outlives the flow.
struct Handover {
  OneSlotQueue<Status> serverFailure;
  OneSlotQueue<std::string> code;
  OneSlotQueue<Status> verdict;
  DoneSignal done;
  std::atomic<bool> firstRequestSeen{false};
  std::once_flag delivery;

  // The one delivery: `put` fills the queues, then the done signal is
  // raised and the queues close. Whoever comes later changes nothing.
  void Deliver(const std::function<void()>& put) {
    std::call_once(delivery, [&] {
      put();
      done.Raise();
      serverFailure.Close();
      code.Close();
      verdict.Close();
    });
  }
};

void serverStopped(const std::shared_ptr<Handover>& handover, std::int64_t port,
                   const std::string& cause) {
  log::Fatal(cause);  // only a log line: the process goes on
  handover->Deliver([&] {
    handover->serverFailure.Put(
        Error(Format("Failed to start the local http authentication server on port '%d'!", port)));
  });
}

std::string hostAndPort(const std::string& host, std::int64_t port) {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
         std::to_string(port);
}

// Binds the local server on the loopback addresses and starts serving in
// the background. False when it cannot listen; the failure has then been
// delivered.
bool startAuthServer(const std::shared_ptr<Handover>& handover, const std::string& state,
                     std::int64_t port, AuthServers& servers) {
  if (port < 1 || port > 65535) {
    serverStopped(handover, port, Format("listen tcp :%d: invalid port", port));
    return false;
  }
  auto handler = [handover, state](const httplib::Request& request, httplib::Response& response) {
    const std::string code = request.get_param_value("code");
    const bool first = !handover->firstRequestSeen.exchange(true);
    const bool accepted = !code.empty() && (!first || request.get_param_value("state") == state);
    response.status = accepted ? 200 : 400;
    response.set_content(accepted ? kCodeReceived : kCodeMissing, "text/plain; charset=utf-8");
    if (!first) {
      return;  // a page icon, a reload: answered, but it delivers nothing
    }
    handover->Deliver([&] {
      if (accepted) {
        handover->code.Put(code);
        handover->verdict.Put(Status());
      } else {
        handover->code.Put("");
        handover->verdict.Put(Error("Invalid OAuth2 code!"));
      }
    });
  };

  std::vector<std::unique_ptr<httplib::Server>> bound;
  bool listening = true;
  for (const std::string host : {"127.0.0.1", "::1"}) {
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    server->set_keep_alive_max_count(1);
    server->set_socket_options(
        [](socket_t socket) { setExclusiveListenOptions(static_cast<std::uintptr_t>(socket)); });
    server->Get(".*", handler);
    server->Post(".*", handler);
    if (server->bind_to_port(host, static_cast<int>(port))) {
      bound.push_back(std::move(server));
      continue;
    }
    const ListenProbe probe = probeListen(host, static_cast<int>(port));
    if (host == "::1" && probe.addressUnavailable) {
      continue;  // this machine has no IPv6 loopback
    }
    serverStopped(handover, port,
                  Format("listen tcp %s: bind: %s", hostAndPort(host, port), probe.reason));
    listening = false;
    break;
  }

  // A socket that is bound is served like the others, even after a failure
  // next to it: only a running server lets go of its socket again.
  for (std::unique_ptr<httplib::Server>& server : bound) {
    auto running = std::make_unique<AuthServers::Running>();
    running->server = std::move(server);
    httplib::Server* raw = running->server.get();
    std::atomic<bool>* finished = &running->finished;
    running->thread = std::thread([raw, handover, port, finished] {
      if (!raw->listen_after_bind()) {
        serverStopped(handover, port, Format("accept tcp :%d: the server stopped", port));
      }
      *finished = true;
    });
    servers.Add(std::move(running));
  }
  return listening;
}

// Warns when the redirect address can never reach the local server: a
// loopback http address on another port (a web client registered as just
// "http://localhost", which means port 80, or an address naming a port).
void warnAboutRedirect(const std::string& redirect, std::int64_t port) {
  Result<UrlParts> parts = ParseUrl(redirect);
  if (!parts || parts->scheme != "http" || !IsLoopbackHost(parts->host) || parts->port == port) {
    return;
  }
  log::Warn(Format(
      "The redirect address '%s' of the Google Drive credentials goes to port %d, but the local "
      "authentication server listens on port %d: the browser could never hand over the "
      "authorization code and the authorization would wait forever. Make the first entry of "
      "\"redirect_uris\" in the credentials file 'http://localhost:%d/' (or set "
      "GoogleDrive.LocalAuthServerPort to %d).",
      redirect, parts->port, port, port, parts->port));
}

}  // namespace

Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port, AuthServers& servers,
                              const HttpLimits& limits) {
  log::Info("Acquiring the Google Drive OAuth2 token from Google...");
  auto fail = [](const Error& cause) -> Result<Token> {
    log::Err(cause);
    return Error("Failed to acquire the Google Drive OAuth2 token from Google!");
  };
  Result<std::string> state = randomUrlSafe(32);
  Result<std::string> verifier = randomUrlSafe(32);
  if (!state || !verifier) {
    return fail(!state ? state.error() : verifier.error());
  }
  Result<std::string> challenge = pkceChallenge(*verifier);
  if (!challenge) {
    return fail(challenge.error());
  }
  if (Status insecure = CheckSecureAddress(config.AuthURL); !insecure.ok()) {
    return fail(insecure.error());
  }
  // The same redirect address in the authorisation and in the exchange.
  OAuth2Config client = config;
  client.RedirectURL = redirectFor(config, port);
  warnAboutRedirect(client.RedirectURL, port);
  const std::string address = authCodeUrl(client, *state, *challenge);

  // The server listens before the browser opens, so that even a quick
  // browser finds it; when it cannot listen, no browser is opened at all.
  auto handover = std::make_shared<Handover>();
  if (startAuthServer(handover, *state, port, servers)) {
    if (Status opened = utils::OpenUrl(address); !opened.ok()) {
      return fail(opened.error());
    }
  }
  handover->done.Wait();
  if (Status failure = handover->serverFailure.Take(); !failure.ok()) {
    return fail(failure.error());
  }
  if (Status verdict = handover->verdict.Take(); !verdict.ok()) {
    return fail(verdict.error());
  }
  const std::string code = handover->code.Take();
  TokenEndpoint endpoint(client, limits);
  Result<Token> token = endpoint.ExchangeCode(code, *verifier);
  if (!token) {
    return fail(token.error());
  }
  return token;
}

}  // namespace kp::gdrive::detail
