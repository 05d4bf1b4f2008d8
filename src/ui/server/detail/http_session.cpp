/*
 * Runs one connection as a loop on its strand: wait for a request's first bytes under the idle
 * time-out, read the head under the request time-out, let the server screen it before any body is
 * read, post the whole request to the worker pool, and write the outcome back on the strand. The
 * loop reads again unless the response needs eof or a step fails; an accepted upgrade hands the
 * socket and the budget slot to a WsSession.
 */
#include "ui/server/detail/http_session.hpp"

#include "ui/live/ws_session.hpp"
#include "ui/server/detail/log.hpp"

namespace varlo::ui::detail {

HttpSession::HttpSession(tcp::socket&& socket, Server& server, Admission admission)
    : stream_(std::move(socket)), server_(server), admission_(std::move(admission)) {}

void HttpSession::Run() {
  // Starts on the stream's executor, the strand the listener gave this socket, so the session's
  // handlers run one at a time.
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

// Waits up to the idle time for the first bytes of the next request; the
// request itself must then be complete within the request time-out.
void HttpSession::do_read() {
  // A fresh parser for each request, since a request_parser reads one message; its limits are set
  // before reading starts.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  // Bytes of the next request came in with the previous one and are already buffered, so the idle
  // wait is skipped.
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
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

bool HttpSession::readFailed(beast::error_code ec) {
  if (!ec) return false;
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted) {
    do_close();
  } else if (ec == http::error::body_limit) {
    answerAndClose(http::status::payload_too_large, "Request body too large");
  } else if (ec == http::error::header_limit) {
    answerAndClose(http::status::request_header_fields_too_large, "Request header too large");
  } else if (ec.category() == beast::error_code(http::error::bad_target).category()) {
    // A malformed request gets an answer; a broken connection does not.
    answerAndClose(http::status::bad_request, "Bad Request");
  } else {
    do_close();
  }
  return true;
}

// The head is in: nothing of the body has been read beyond what came in
// the same packets. A request that is refused is answered without reading
// the rest, so a peer that may not use the server cannot make it buffer.
void HttpSession::on_header(beast::error_code ec, std::size_t) {
  if (readFailed(ec)) return;
  if (auto refusal = server_.Screen(parser_->get(), admission_)) return refuse(std::move(*refusal));
  if (parser_->is_done()) return on_read({}, 0);
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (readFailed(ec)) return;
  // No deadline while a worker builds the answer, so a slow handler does not time the connection
  // out; do_write sets a new one.
  stream_.expires_never();
  HttpRequest request = parser_->release();
  auto self = shared_from_this();
  // The request is shared so that, if the pool refuses the task, it is still here to build the
  // busy answer from.
  auto job = std::make_shared<HttpRequest>(std::move(request));
  if (!server_.pool.TryPost([self, job] { self->process(std::move(*job)); })) {
    Response busy;
    busy.status = 503;
    busy.SetHeader("Content-Type", "text/plain; charset=utf-8");
    busy.body = "Server busy\n";
    do_write(ToHttpResponse(std::move(busy), *job));
  }
}

void HttpSession::refuse(Response response) {
  auto answer = ToHttpResponse(std::move(response), parser_->get());
  // The body was never read, so the connection cannot be reused: its unread bytes would be parsed
  // as the next request.
  answer.keep_alive(false);
  do_write(std::move(answer));
}

// On a worker thread: nothing else of this session runs meanwhile.
void HttpSession::process(HttpRequest request) {
  Request plain = ToRequest(request);
  plain.peer = admission_.peer;
  Outcome outcome = server_.Handle(plain);
  net::post(stream_.get_executor(), [self = shared_from_this(), request = std::move(request),
                                     outcome = std::move(outcome)]() mutable {
    self->on_processed(std::move(request), std::move(outcome));
  });
}

void HttpSession::on_processed(HttpRequest request, Outcome outcome) {
  if (outcome.upgrade) {
    // The socket, the budget slot and the request move to the live channel; this session starts
    // nothing further and is dropped when its last handler returns.
    std::make_shared<WsSession>(stream_.release_socket(), server_, std::move(admission_.slot), admission_.peer)
        ->Run(std::move(request));
    return;
  }
  do_write(ToHttpResponse(std::move(outcome.response), request));
}

void HttpSession::do_write(http::response<http::string_body> response) {
  // Held in a member because the asynchronous write only refers to the response, which must
  // outlive it.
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
  // Sends the end of the stream before closing; errors are ignored since the connection is going
  // anyway.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace varlo::ui::detail
