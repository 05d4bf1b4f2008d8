#pragma once
// Boost.Beast and Boost.Asio for the server's own files only; both are
// compiled once, in beast_sources.cpp.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace varlo::ui::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using HttpRequest = http::request<http::string_body>;

// Header and body bounds of one HTTP request: page fetches and action
// calls carry at most 10 MiB, plus room for the multipart framing.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::uint64_t kBodyLimit = 10 * 1024 * 1024 + 64 * 1024;

}  // namespace varlo::ui::detail
