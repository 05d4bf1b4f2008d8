#pragma once
// Beast and Asio for the server tests that talk to the server themselves:
// the names the tests use and a bounded wait on an io_context. Only the
// client's own source and tests that need raw sockets include this; the
// others use test_client.hpp, compiled once.
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

#include "test_client.hpp"

namespace varlo::ui::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Runs the io_context until `done` or the bound; on the bound, `cancel`
// ends the outstanding operation. Returns whether `done` came first.
template <class Cancel>
bool runBounded(net::io_context& ioc, const bool& done, Cancel cancel, std::chrono::milliseconds bound = kBound) {
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (ioc.run_one_for(std::chrono::milliseconds(50)) == 0 && ioc.stopped()) ioc.restart();
  }
  if (done) return true;
  cancel();
  ioc.restart();
  ioc.run_for(std::chrono::seconds(2));
  return false;
}

}  // namespace varlo::ui::test
