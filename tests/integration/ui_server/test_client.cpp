// The test client on Beast (see test_client.hpp).
#include "beast_client.hpp"

namespace varlo::ui::test {

HttpReply Fetch(std::uint16_t port, const std::string& method, const std::string& target,
                const Headers& headers, const std::string& body, const std::string& address) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  HttpReply reply;
  beast::error_code ec;
  stream.expires_after(kBound);
  stream.connect(tcp::endpoint(net::ip::make_address(address), port), ec);
  if (ec) return reply;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // A method that Beast does not know becomes unknown, so its text is set as it stands.
  if (req.method() == http::verb::unknown) req.method_string(method);
  // Host is set before the caller's headers because set replaces a field. A caller's Host
  // therefore wins.
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Sets Content-Length from the body.
  req.prepare_payload();
  bool done = false;
  http::async_write(stream, req, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!runBounded(ioc, done, [&] { stream.close(); }) || ec) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default body limit to 64 MiB so large pages are read whole.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD answer announces a length but sends no body. Without skip, the read would wait for
  // those bytes.
  if (req.method() == http::verb::head) parser.skip(true);
  done = false;
  // The read gets a fresh deadline of its own.
  stream.expires_after(kBound);
  http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!runBounded(ioc, done, [&] { stream.close(); }) || ec) return reply;
  const auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& field : res) reply.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
  reply.body = res.body();
  return reply;
}


// ioc is declared before ws because ws is built from it. It is therefore constructed first and
// destroyed last.
struct WsClient::Connection {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

WsClient::WsClient() : connection_(std::make_unique<Connection>()) {}
WsClient::~WsClient() = default;

int WsClient::Connect(std::uint16_t port, const std::string& origin, const std::string& cookie,
                      const std::string& path, const std::string& host) {
  auto& ws_ = connection_->ws;
  auto& ioc_ = connection_->ioc;
  beast::error_code ec;
  // The deadline covers connect and handshake. It is cleared afterwards so that the stream timer
  // does not cut later idle reads, which use their own bound.
  beast::get_lowest_layer(ws_).expires_after(kBound);
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return 0;
  // Origin and Cookie are added only when they are non-empty, so a test can send a handshake
  // without them.
  ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
  }));
  websocket::response_type res;
  bool done = false;
  const std::string hostText = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  ws_.async_handshake(res, hostText, path, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!runBounded(ioc_, done, [&] { beast::get_lowest_layer(ws_).close(); })) return 0;
  beast::get_lowest_layer(ws_).expires_never();
  return static_cast<int>(res.result_int());
}

bool WsClient::Send(const std::string& text) {
  auto& ws_ = connection_->ws;
  ws_.text(true);
  beast::error_code ec;
  bool done = false;
  ws_.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  return runBounded(connection_->ioc, done, [&] { beast::get_lowest_layer(ws_).close(); }) && !ec;
}

std::optional<std::string> WsClient::Read(std::chrono::milliseconds bound) {
  auto& ws_ = connection_->ws;
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool done = false;
  ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!runBounded(connection_->ioc, done, [&] { beast::get_lowest_layer(ws_).close(); }, bound)) {
    // timedOut_ marks a read that did not finish within `bound`, and closed_ marks one that ended
    // with an error. Callers tell the two apart.
    timedOut_ = true;
    return std::nullopt;
  }
  if (ec) {
    closed_ = true;
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

std::optional<std::string> WsClient::ReadReply() {
  // Skips messages equal to the ping text and returns the first other message. It returns nullopt
  // as soon as a read times out or fails.
  while (auto message = Read()) {
    if (*message != R"({"type":"ping"})") return message;
  }
  return std::nullopt;
}

bool WsClient::WaitClosed() {
  // Reads until a read gives nothing. The result is true only if that end was an error, such as
  // the close, and false if it was a timeout.
  while (Read()) {
  }
  return closed_;
}

}  // namespace varlo::ui::test
