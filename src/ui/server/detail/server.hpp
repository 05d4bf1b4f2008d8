#pragma once
// The running server of one application: the io_context and its threads,
// the listeners, and the pool that runs handlers and live-channel calls.
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_peer.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/access.hpp"
#include "ui/server/detail/beast.hpp"
#include "ui/server/detail/connection_budget.hpp"
#include "ui/server/detail/refusal_log.hpp"
#include "ui/server/detail/worker_pool.hpp"

namespace varlo::ui::detail {

class Listener;

// What the server answers one HTTP request with: a response, or the
// go-ahead for a live-channel upgrade.
struct Outcome {
  Response response;
  bool upgrade = false;
};

struct PeerEnds {
  platform::SocketEndpoint local;
  platform::SocketEndpoint remote;
};

// What the server decided about a connection when it accepted it, before
// reading any of its bytes.
struct Admission {
  ConnectionBudget::Slot slot;
  // None for a local user who may not use the pages: every request gets
  // the refusal page and nothing beyond its head is read. Health only: the
  // same, except for GET and HEAD of the service probe paths.
  platform::ConsoleAccess access = platform::ConsoleAccess::administrator;
  std::string why;      // for the log, when the access is not full
  std::string account;  // the peer's key, whose refusals are logged together
  std::string name;     // the peer's account name
  std::string peer;     // the same when the peer was checked, else empty
};

class Server {
 public:
  explicit Server(App& app);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every address of the plan (the first must succeed) and starts the
  // threads; returns the port.
  Result<std::uint16_t> Start(const ListenPlan& plan);
  // Closes the listeners, stops the threads and the pool. Idempotent.
  void Stop();

  // Decides whether to hold a just-accepted connection, and whose it is.
  // Nullopt: close it unread (no place left, or its owner is unknown).
  std::optional<Admission> Admit(const tcp::socket& socket);
  // The checks of a request's head (Host, the peer, Origin, the live
  // channel's upgrade), run before any of its body is read: the refusal to
  // answer with (after which the connection closes), or nullopt to go on.
  std::optional<Response> Screen(const HttpRequest& head, const Admission& admission);
  // Answers a request whose head passed `Screen`: the live channel or the
  // front.
  Outcome Handle(Request& request);

  App& app;
  net::io_context ioc;
  WorkerPool pool;
  std::uint16_t port = 0;
  std::vector<std::string> bound;  // "http://127.0.0.1:8642", ...

 private:
  ConnectionBudget budget_;
  RefusalLog refusals_;

  std::vector<std::shared_ptr<Listener>> listeners_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
};

// The platform form of an Asio endpoint.
platform::SocketEndpoint ToSocketEndpoint(const tcp::endpoint& endpoint);

// The plain request record of a parsed HTTP request.
Request ToRequest(const HttpRequest& request);

// The HTTP response of a plain response record.
http::response<http::string_body> ToHttpResponse(Response&& response, const HttpRequest& request);

}  // namespace varlo::ui::detail
