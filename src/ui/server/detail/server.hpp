#pragma once
// The running server of one application: the io_context and its threads,
// the listeners, and the pool that runs handlers and live-channel calls.
#include <atomic>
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

  // Decides one request: access checks, then the live channel or the front.
  // `peerAllowed` caches the peer check of the connection.
  Outcome Handle(Request& request, bool isUpgrade, const PeerEnds& ends, std::optional<bool>& peerAllowed);

  App& app;
  net::io_context ioc;
  WorkerPool pool;
  std::uint16_t port = 0;
  std::vector<std::string> bound;  // "http://127.0.0.1:8642", ...

 private:
  bool peerIsAdministrator(const PeerEnds& ends);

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
