#include "gdrive/redirect_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "base/format.h"
#include "gdrive/http.h"
#include "gdrive/loopback_socket.h"
#include "log/logger.h"

namespace kp::gdrive::detail {

namespace {

constexpr const char* kCodeReceived =
    "Successfully acquired a Google Drive OAuth2 code from Google!";
constexpr const char* kCodeMissing = "Failed to acquire the Google Drive OAuth2 code from Google!";
constexpr const char* kNotTheRedirect =
    "This is not the answer to the Google Drive authorization that kelto-packager is waiting for.";

// How long an answered connection may stay for its peer to read the answer.
constexpr std::chrono::seconds kLingerTime{1};
// How often the server looks whether it is to stop.
constexpr std::chrono::milliseconds kStopCheck{50};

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
  // False when `wait` ran out before the signal.
  bool Wait(std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock lock(mutex_);
    if (!wait) {
      changed_.wait(lock, [this] { return raised_; });
      return true;
    }
    return changed_.wait_for(lock, *wait, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

struct Answer {
  int status = 200;
  std::string body;
};

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    default:
      return "Bad Request";
  }
}

std::string responseText(const Answer& answer) {
  return Format(
             "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
             "%d\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
             answer.status, reasonPhrase(answer.status),
             static_cast<std::int64_t>(answer.body.size())) +
         answer.body;
}

std::string paramOf(const RedirectRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.params) {
    if (key == name) {
      return value;
    }
  }
  return "";
}

struct Connection {
  Socket socket;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
  bool answered = false;  // the answer went out: only the peer's end is awaited
};

using Handler = std::function<Answer(const RedirectRequest&)>;

void answerOn(Connection& connection, const Answer& answer) {
  // The answer is small: it fits into the socket's buffer at once.
  (void)sendTo(connection.socket, responseText(answer));
  shutdownSending(connection.socket);
  connection.answered = true;
  connection.deadline = std::chrono::steady_clock::now() + kLingerTime;
}

// Reads what a connection has brought; false when it is to be closed.
bool readFrom(Connection& connection, const Handler& handler, const RedirectLimits& limits) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const Received received = receiveFrom(connection.socket, buffer);
    if (received.ended) {
      return false;
    }
    if (received.bytes == 0) {
      return true;
    }
    if (connection.answered) {
      continue;  // what comes after the answer is of no interest
    }
    connection.received.append(buffer.data(), received.bytes);
    if (connection.received.size() > limits.requestBytes) {
      answerOn(connection, {400, "The request is too large."});
      continue;
    }
    const RedirectRequest request = parseRedirectRequest(connection.received);
    if (request.state == RedirectRequest::State::kBad) {
      answerOn(connection, {400, "The request cannot be read."});
    } else if (request.state == RedirectRequest::State::kComplete) {
      answerOn(connection, handler(request));
    }
  }
}

// Serves `listeners` until `stop`: every connection in arrival order, each
// read when it has something, answered once its request is whole, and
// closed when it is done or its time is up.
void serve(std::vector<Socket> listeners, const Handler& handler, const RedirectLimits& limits,
           const std::atomic<bool>& stop, const std::function<void(const Error&)>& failed) {
  const std::size_t connectionLimit = std::max<std::size_t>(1, limits.connections);
  std::deque<Connection> connections;
  while (!stop) {
    const auto now = std::chrono::steady_clock::now();
    auto wait = kStopCheck;
    for (const Connection& connection : connections) {
      wait = std::min(
          wait, std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now)));
    }
    std::vector<const Socket*> sockets;
    for (const Socket& listener : listeners) {
      sockets.push_back(&listener);
    }
    for (const Connection& connection : connections) {
      sockets.push_back(&connection.socket);
    }
    Result<std::vector<bool>> ready = waitForInput(sockets, wait);
    if (!ready) {
      failed(ready.error());
      return;
    }
    // Reads first, while the places still match.
    std::vector<bool> keep(connections.size(), true);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if ((*ready)[listeners.size() + i]) {
        keep[i] = readFrom(connections[i], handler, limits);
      }
    }
    const auto later = std::chrono::steady_clock::now();
    std::deque<Connection> kept;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (!keep[i] || (connections[i].answered && connections[i].deadline <= later)) {
        continue;  // closed
      }
      if (!connections[i].answered && connections[i].deadline <= later) {
        answerOn(connections[i], {408, "The request took too long."});  // then it lingers
      }
      kept.push_back(std::move(connections[i]));
    }
    connections.swap(kept);
    // New connections last; when there are too many, the oldest give way.
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!(*ready)[i]) {
        continue;
      }
      for (std::size_t accepted = 0; accepted < connectionLimit; ++accepted) {
        Socket socket = acceptOn(listeners[i]);
        if (!socket.valid()) {
          break;
        }
        while (connections.size() >= connectionLimit) {
          connections.pop_front();
        }
        connections.push_back({std::move(socket), later + limits.requestTime, "", false});
      }
    }
  }
}

}  // namespace

// ---- the requests ------------------------------------------------------------

RedirectRequest parseRedirectRequest(std::string_view bytes) {
  RedirectRequest request;
  const auto bad = [&] {
    request.state = RedirectRequest::State::kBad;
    return request;
  };
  std::size_t headerEnd = bytes.find("\r\n\r\n");
  std::size_t bodyStart = headerEnd == std::string_view::npos ? headerEnd : headerEnd + 4;
  if (const std::size_t bare = bytes.find("\n\n");
      bare != std::string_view::npos && (headerEnd == std::string_view::npos || bare < headerEnd)) {
    headerEnd = bare;
    bodyStart = bare + 2;
  }
  if (headerEnd == std::string_view::npos) {
    return request;  // the header has not all come yet
  }
  std::vector<std::string> lines = Split(bytes.substr(0, headerEnd), '\n');
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
  }
  const std::vector<std::string> parts = Split(lines.front(), ' ');
  if (parts.size() != 3 || parts[0].empty() || !parts[1].starts_with("/") ||
      !parts[2].starts_with("HTTP/1.")) {
    return bad();
  }
  request.method = parts[0];
  const std::size_t question = parts[1].find('?');
  request.path = parts[1].substr(0, question);
  if (question != std::string::npos) {
    request.params = DecodeForm(std::string_view(parts[1]).substr(question + 1));
  }

  std::size_t length = 0;
  bool form = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) {
      return bad();
    }
    const std::string name = ToLowerAscii(lines[i].substr(0, colon));
    std::string value = lines[i].substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.erase(0, 1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.pop_back();
    }
    if (name == "content-length") {
      if (value.empty() || value.size() > 9 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad();
      }
      length = static_cast<std::size_t>(std::stoul(value));
    } else if (name == "transfer-encoding") {
      return bad();  // a browser sends a form with its length
    } else if (name == "content-type") {
      form = ToLowerAscii(value).starts_with("application/x-www-form-urlencoded");
    }
  }
  if (bytes.size() - bodyStart < length) {
    return request;  // the body has not all come yet
  }
  if (form) {
    for (auto& field : DecodeForm(bytes.substr(bodyStart, length))) {
      request.params.push_back(std::move(field));
    }
  }
  request.state = RedirectRequest::State::kComplete;
  return request;
}

// ---- the servers -------------------------------------------------------------

struct AuthServers::Running {
  std::atomic<bool> stop{false};
  std::thread thread;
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
    running->stop = true;
    running->thread.join();
  }
}

// What the local server hands to the waiting flow, created anew for every
// authorisation. Shared with the server, which outlives the flow.
struct PendingRedirect::Shared {
  OneSlotQueue<Status> serverFailure;
  OneSlotQueue<std::string> code;
  OneSlotQueue<Status> verdict;
  DoneSignal done;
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

PendingRedirect::PendingRedirect(std::shared_ptr<Shared> shared, std::vector<std::string> hosts,
                                 int port)
    : shared_(std::move(shared)), hosts_(std::move(hosts)), port_(port) {}

std::optional<Result<std::string>> PendingRedirect::Wait(
    std::optional<std::chrono::milliseconds> wait) {
  if (!shared_->done.Wait(wait)) {
    return std::nullopt;
  }
  if (Status failure = shared_->serverFailure.Take(); !failure.ok()) {
    return Result<std::string>(failure.error());
  }
  if (Status verdict = shared_->verdict.Take(); !verdict.ok()) {
    return Result<std::string>(verdict.error());
  }
  return Result<std::string>(shared_->code.Take());
}

namespace {

std::string hostAndPort(const std::string& host, int port) {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
         std::to_string(port);
}

}  // namespace

Result<PendingRedirect> listenForRedirect(const std::string& state, const std::string& path,
                                          int port, AuthServers& servers,
                                          const RedirectLimits& limits) {
  const Error failed(Format("Failed to start the local http authentication server on port '%d'!",
                            static_cast<std::int64_t>(port)));
  if (port < 0 || port > 65535) {
    log::Fatal(Format("listen tcp :%d: invalid port", static_cast<std::int64_t>(port)));
    return failed;
  }
  std::vector<Socket> listeners;
  std::vector<std::string> hosts;
  std::optional<std::string> firstRefusal;
  for (const std::string host : {"127.0.0.1", "::1"}) {
    Listening listening = listenOn(host, port);
    const std::string refusal =
        Format("listen tcp %s: %s: %s", hostAndPort(host, port), listening.step, listening.reason);
    if (listening.socket.valid()) {
      listeners.push_back(std::move(listening.socket));
      hosts.push_back(host);
      port = listening.port;  // the same port on the next address
    } else if (listening.addressUnavailable) {
      firstRefusal = firstRefusal.value_or(refusal);  // this machine lacks the address
    } else {
      log::Fatal(refusal);  // only a log line: the flow goes on to fail
      return failed;
    }
  }
  if (listeners.empty()) {
    log::Fatal(*firstRefusal);
    return failed;
  }

  auto shared = std::make_shared<PendingRedirect::Shared>();
  auto decided = std::make_shared<std::atomic<bool>>(false);
  Handler handler = [shared, decided, state, path](const RedirectRequest& request) -> Answer {
    if (request.path != path) {
      return {404, "Not Found"};
    }
    if ((request.method != "GET" && request.method != "POST") ||
        paramOf(request, "state") != state) {
      return {400, kNotTheRedirect};  // a stray request decides nothing
    }
    const std::string code = paramOf(request, "code");
    if (code.empty() && paramOf(request, "error").empty()) {
      return {400, kNotTheRedirect};
    }
    if (!decided->exchange(true)) {
      shared->Deliver([&] {
        shared->code.Put(code);
        shared->verdict.Put(code.empty() ? Status(Error("Invalid OAuth2 code!")) : Status());
      });
    }
    return code.empty() ? Answer{400, kCodeMissing} : Answer{200, kCodeReceived};
  };
  auto running = std::make_unique<AuthServers::Running>();
  const std::atomic<bool>* stop = &running->stop;
  const int boundPort = port;
  running->thread = std::thread(
      [listeners = std::move(listeners), handler, limits, stop, shared, boundPort]() mutable {
        serve(std::move(listeners), handler, limits, *stop, [&](const Error& cause) {
          log::Fatal(
              Format("accept tcp :%d: %s", static_cast<std::int64_t>(boundPort), cause.message()));
          shared->Deliver([&] {
            shared->serverFailure.Put(
                Error(Format("Failed to start the local http authentication server on port '%d'!",
                             static_cast<std::int64_t>(boundPort))));
          });
        });
      });
  servers.Add(std::move(running));
  return PendingRedirect(shared, hosts, port);
}

}  // namespace kp::gdrive::detail
