#pragma once
// One HTTP connection: reads requests with bounded headers and bodies and a
// deadline per request, screens each request's head before reading its
// body, has each answered on the worker pool, writes the answers, and hands
// an accepted upgrade to the live channel.
#include <memory>
#include <optional>

#include "ui/server/detail/beast.hpp"
#include "ui/server/detail/server.hpp"

namespace varlo::ui::detail {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server& server, Admission admission);
  void Run();

 private:
  void do_read();
  void on_first_bytes(beast::error_code ec, std::size_t bytes);
  void do_read_request();
  void on_header(beast::error_code ec, std::size_t bytes);
  void on_read(beast::error_code ec, std::size_t bytes);
  // True when `ec` ended the request: the connection is answered or closed.
  bool readFailed(beast::error_code ec);
  void process(HttpRequest request);
  void on_processed(HttpRequest request, Outcome outcome);
  void do_write(http::response<http::string_body> response);
  void on_write(bool close, beast::error_code ec, std::size_t bytes);
  void do_close();
  void answerAndClose(http::status status, std::string_view text);
  void refuse(Response response);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Server& server_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<http::response<http::string_body>> response_;
  Admission admission_;
};

}  // namespace varlo::ui::detail
