#include "ui/server/detail/http_session.hpp"

#include "ui/live/ws_session.hpp"
#include "ui/server/detail/log.hpp"

namespace varlo::ui::detail {

HttpSession::HttpSession(tcp::socket&& socket, Server& server) : stream_(std::move(socket)), server_(server) {
  beast::error_code ec;
  ends_.local = ToSocketEndpoint(stream_.socket().local_endpoint(ec));
  ends_.remote = ToSocketEndpoint(stream_.socket().remote_endpoint(ec));
}

void HttpSession::Run() {
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

// Waits up to the idle time for the first bytes of the next request; the
// request itself must then be complete within the request time-out.
void HttpSession::do_read() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  if (buffer_.size() > 0) return do_read_request();
  stream_.expires_after(server_.app.options().idleTimeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          beast::bind_front_handler(&HttpSession::on_first_bytes, shared_from_this()));
}

void HttpSession::on_first_bytes(beast::error_code ec, std::size_t bytes) {
  if (ec) return do_close();
  buffer_.commit(bytes);
  do_read_request();
}

void HttpSession::do_read_request() {
  stream_.expires_after(server_.app.options().requestTimeout);
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted) {
    return do_close();
  }
  if (ec == http::error::body_limit) return answerAndClose(http::status::payload_too_large, "Request body too large");
  if (ec == http::error::header_limit) {
    return answerAndClose(http::status::request_header_fields_too_large, "Request header too large");
  }
  if (ec) {
    // A malformed request gets an answer; a broken connection does not.
    if (ec.category() == beast::error_code(http::error::bad_target).category()) {
      return answerAndClose(http::status::bad_request, "Bad Request");
    }
    return do_close();
  }
  stream_.expires_never();
  HttpRequest request = parser_->release();
  auto self = shared_from_this();
  auto job = std::make_shared<HttpRequest>(std::move(request));
  if (!server_.pool.TryPost([self, job] { self->process(std::move(*job)); })) {
    Response busy;
    busy.status = 503;
    busy.SetHeader("Content-Type", "text/plain; charset=utf-8");
    busy.body = "Server busy\n";
    do_write(ToHttpResponse(std::move(busy), *job));
  }
}

// On a worker thread: nothing else of this session runs meanwhile.
void HttpSession::process(HttpRequest request) {
  Request plain = ToRequest(request);
  Outcome outcome = server_.Handle(plain, websocket::is_upgrade(request), ends_, peerAllowed_);
  net::post(stream_.get_executor(), [self = shared_from_this(), request = std::move(request),
                                     outcome = std::move(outcome)]() mutable {
    self->on_processed(std::move(request), std::move(outcome));
  });
}

void HttpSession::on_processed(HttpRequest request, Outcome outcome) {
  if (outcome.upgrade) {
    std::make_shared<WsSession>(stream_.release_socket(), server_)->Run(std::move(request));
    return;
  }
  do_write(ToHttpResponse(std::move(outcome.response), request));
}

void HttpSession::do_write(http::response<http::string_body> response) {
  response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
  const bool close = response_->need_eof();
  stream_.expires_after(server_.app.options().requestTimeout);
  http::async_write(stream_, *response_,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), close));
}

void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
  response_.reset();
  if (ec || close) return do_close();
  do_read();
}

void HttpSession::answerAndClose(http::status status, std::string_view text) {
  http::response<http::string_body> response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text) + "\n";
  response.keep_alive(false);
  response.prepare_payload();
  do_write(std::move(response));
}

void HttpSession::do_close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace varlo::ui::detail
