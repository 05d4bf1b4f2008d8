// Serving: bind, run, stop.
#include <condition_variable>

#include "ui/server/app.hpp"
#include "ui/server/detail/access.hpp"
#include "ui/server/detail/log.hpp"
#include "ui/server/detail/server.hpp"
#include "ui/server/detail/page_shell.hpp"
#include "ui/server/detail/sweeper.hpp"

namespace varlo::ui {

namespace {
// `Listen` waits here until `Stop`.
struct ServingSignal {
  std::mutex mu;
  std::condition_variable cv;
};
// One signal is shared by every App: a Stop on any of them wakes every waiting Listen, and each
// waiter re-checks its own server_.
ServingSignal& servingSignal() {
  static ServingSignal signal;
  return signal;
}
}  // namespace

App::~App() { Stop(); }

Result<std::uint16_t> App::ListenAsync(std::string_view address) {
  auto plan = detail::planListen(address);
  if (!plan) return std::unexpected(plan.error());
  // The plan is resolved before the lock is taken. The new server becomes server_ only after Start
  // succeeds, so a failed start leaves the app not serving.
  std::lock_guard lock(serverMu_);
  if (server_) return Fail("listen: already serving");
  auto server = std::make_unique<detail::Server>(*this);
  auto port = server->Start(*plan);
  if (!port) return std::unexpected(port.error());
  std::string line = "Listening on ";
  for (std::size_t i = 0; i < server->bound.size(); ++i) {
    if (i > 0) line += " and ";
    line += server->bound[i];
  }
  detail::logLine(line);
  server_ = std::move(server);
  if (!sweeper_) sweeper_ = std::make_unique<Sweeper>(options_.sweepInterval, [this] { sweepSessions(); });
  return port;
}

Status App::Listen(std::string_view address) {
  auto port = ListenAsync(address);
  if (!port) {
    detail::logLine("Error: " + port.error().message);
    return std::unexpected(port.error());
  }
  ServingSignal& signal = servingSignal();
  std::unique_lock lock(signal.mu);
  // Blocks until Stop clears server_. The predicate takes serverMu_ while signal.mu is held; Stop
  // never holds both at once.
  signal.cv.wait(lock, [this] {
    std::lock_guard serverLock(serverMu_);
    return server_ == nullptr;
  });
  return Ok();
}

std::uint16_t App::BoundPort() const {
  std::lock_guard lock(serverMu_);
  return server_ ? server_->port : 0;
}

void App::Stop() {
  std::unique_ptr<detail::Server> server;
  std::unique_ptr<Sweeper> sweeper;
  {
    std::lock_guard lock(serverMu_);
    server = std::move(server_);
    sweeper = std::move(sweeper_);
  }
  // The server is stopped and freed before the sweeper. A second Stop finds both null and only
  // clears the clients and notifies.
  if (server) server->Stop();
  server.reset();
  sweeper.reset();
  {
    std::unique_lock wsLock(wsMu);
    wsClients.clear();
  }
  ServingSignal& signal = servingSignal();
  { std::lock_guard lock(signal.mu); }
  signal.cv.notify_all();
}

}  // namespace varlo::ui
