#pragma once
// Accepts connections on one address and hands each to an HTTP session on a
// strand of its own.
#include <memory>

#include "ui/server/detail/beast.hpp"

namespace varlo::ui::detail {

class Server;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Server& server, tcp::acceptor acceptor);
  void Run();
  void Close();

 private:
  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  Server& server_;
  tcp::acceptor acceptor_;
  net::steady_timer pause_;  // after a failed accept, before the next one
};

}  // namespace varlo::ui::detail
