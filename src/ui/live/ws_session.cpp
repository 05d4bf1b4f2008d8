/*
 * Runs one live-channel WebSocket connection. Run reads the session id from the upgrade request's
 * cookie, sets the handshake timeout and accepts. on_accept then registers the connection with the
 * app and starts both the heartbeat timer and the read loop. Each assembled message is dispatched
 * by its "type": calls go to the worker pool, pings are answered, pongs refresh the session, and
 * "invalid" runs a stored release function. Outgoing text passes through Send onto the
 * connection's executor, and a bounded queue keeps a single write in flight. finish, reached on a
 * read error, cancels the heartbeat, unregisters the connection and closes the socket.
 */
#include "ui/live/ws_session.hpp"

#include <nlohmann/json.hpp>

#include "ui/server/detail/log.hpp"
#include "ui/server/detail/server.hpp"

namespace varlo::ui::detail {

WsSession::WsSession(tcp::socket&& socket, Server& server, std::shared_ptr<void> slot, std::string peer)
    : ws_(std::move(socket)), heartbeat_(ws_.get_executor()), server_(server), slot_(std::move(slot)),
      peer_(std::move(peer)) {}

WsSession::~WsSession() = default;

void WsSession::Run(HttpRequest request) {
  Request plain;
  for (const auto& field : request) plain.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // Without the cookie, sid_ is left empty and the connection belongs to no session.
  if (!plain.Cookie("mavo__sid", sid_)) sid_.clear();

  // The tcp_stream's own expiry is turned off, so the websocket timeouts below govern the
  // handshake.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = server_.app.options().requestTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();  // the heartbeat watches the page
  // Beast's own pings stay off because the app's heartbeat does the pinging.
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  // A message above kMaxFrame fails the read, which ends the connection through finish.
  ws_.read_message_max(kMaxFrame);
  // Each Send string goes out as a single frame.
  ws_.auto_fragment(false);
  ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
}

void WsSession::on_accept(beast::error_code ec) {
  // A failed handshake registers nothing and starts no further operation.
  if (ec) return;
  // open_ gates Send and Heartbeat, so anything posted before this point is dropped.
  open_ = true;
  server_.app.addLiveClient(shared_from_this(), sid_);
  schedule_heartbeat();
  do_read();
}

void WsSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
}

void WsSession::on_read(beast::error_code ec, std::size_t) {
  // Any read error, a peer close included, ends the session, and no further read is started.
  if (ec) return finish();
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // handle runs only when Add yields a complete message.
  if (auto complete = assembler_.Add(std::move(text))) handle(*complete);
  // The next read starts whether or not a message completed, so exactly one read is outstanding.
  do_read();
}

void WsSession::handle(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, the type lookup finds nothing,
  // and the frame is ignored.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const auto type = doc.find("type");
  if (type == doc.end() || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "call") {
    startCall(text);
  } else if (kind == "ping") {
    Send(R"({"type":"pong"})");
  } else if (kind == "pong") {
    // The session is also touched so the sweeper keeps it.
    server_.app.recordPong(this);
    server_.app.touchSession(sid_);
  } else if (kind == "invalid") {
    const auto id = doc.find("id");
    // A session-less connection has no targets, so it can release nothing.
    if (id == doc.end() || !id->is_string() || id->get_ref<const std::string&>().empty() || sid_.empty()) return;
    // takeTarget removes the entry, so a repeated "invalid" for the same id finds nothing to run.
    if (auto release = server_.app.takeTarget(sid_, id->get<std::string>())) {
      try {
        release();
      } catch (...) {
        // A release function's fault is not the page's concern.
      }
    }
  }
}

// Calls run on the worker pool so the reader never waits for an action; a
// full pool answers at once.
void WsSession::startCall(const std::string& text) {
  App& app = server_.app;
  auto self = shared_from_this();
  // text, sid and peer are copied into the task so they outlive this call, and self keeps the
  // session alive until the call ends.
  const bool queued = server_.pool.TryPost([self, &app, text, sid = sid_, peer = peer_] {
    // Send may be called from a pool thread because it posts onto the connection's executor.
    if (auto reply = runCall(app, sid, text, peer)) self->Send(std::move(*reply));
  });
  if (queued) return;
  logLine("live call refused: the call pool is full");
  // The busy reply needs a non-empty string "rid"; without one, the refusal is only logged.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const auto rid = doc.find("rid");
  if (rid != doc.end() && rid->is_string() && !rid->get_ref<const std::string&>().empty()) {
    Send(ErrorResponse(rid->get<std::string>(), "Error", "Server busy, please try again"));
  }
}

void WsSession::Send(std::string text) {
  // The queue and the flags are touched only on the executor.
  net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    if (!self->open_ || self->finished_) return;
    // With 64 messages waiting, the next one is dropped.
    if (self->queue_.size() >= kMaxQueue) {
      logLine("live channel: send queue full, message dropped");
      return;
    }
    self->queue_.push_back(std::move(text));
    // Only the push that fills an empty queue starts a write; otherwise on_write chains on to it.
    if (self->queue_.size() == 1) self->do_write();
  });
}

void WsSession::do_write() {
  ws_.text(true);
  // front() stays in the deque until on_write pops it, so the buffer lives through the write.
  ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
}

void WsSession::on_write(beast::error_code ec, std::size_t) {
  if (ec) {
    queue_.clear();
    return;  // the read loop sees the broken connection and finishes
  }
  queue_.pop_front();
  if (!queue_.empty()) do_write();
}

void WsSession::Close() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    // The pending read then fails, and on_read runs finish.
    beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
}

void WsSession::Heartbeat() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    if (self->open_ && !self->finished_) self->server_.app.heartbeat(*self);
  });
}

void WsSession::schedule_heartbeat() {
  // Each heartbeat is scheduled from the previous one's run.
  heartbeat_.expires_after(server_.app.options().heartbeatInterval);
  heartbeat_.async_wait(beast::bind_front_handler(&WsSession::on_heartbeat, shared_from_this()));
}

void WsSession::on_heartbeat(beast::error_code ec) {
  // finish's cancel gives an error here; finished_ covers a timer that had already fired.
  if (ec || finished_) return;
  server_.app.heartbeat(*this);
  schedule_heartbeat();
}

void WsSession::finish() {
  // Repeated calls do nothing.
  if (finished_) return;
  finished_ = true;
  heartbeat_.cancel();
  server_.app.removeLiveClient(this);
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace varlo::ui::detail
