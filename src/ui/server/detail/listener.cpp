/*
 * Accepts connections in a loop on the acceptor's strand, giving each accepted socket a new strand
 * of its own; the server's Admit decides whether it gets an HTTP session or is closed at once.
 * Close is posted to that strand, and the aborted accept it causes ends the loop.
 */
#include "ui/server/detail/listener.hpp"

#include "ui/server/detail/http_session.hpp"
#include "ui/server/detail/log.hpp"
#include "ui/server/detail/server.hpp"

namespace varlo::ui::detail {

Listener::Listener(Server& server, tcp::acceptor acceptor)
    : server_(server), acceptor_(std::move(acceptor)), pause_(acceptor_.get_executor()) {}

void Listener::Run() {
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

void Listener::Close() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

void Listener::do_accept() {
  acceptor_.async_accept(net::make_strand(server_.ioc), beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(beast::error_code ec, tcp::socket socket) {
  // Once the acceptor is closed, an aborted or late accept ends the loop instead of starting
  // another.
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly rather than spin.
    logLine("accept: " + ec.message());
    pause_.expires_after(std::chrono::milliseconds(100));
    pause_.async_wait([self = shared_from_this()](beast::error_code) { self->do_accept(); });
    return;
  }
  if (auto admission = server_.Admit(socket)) {
    std::make_shared<HttpSession>(std::move(socket), server_, std::move(*admission))->Run();
  } else {
    beast::error_code ignored;
    socket.close(ignored);
  }
  do_accept();
}

}  // namespace varlo::ui::detail
