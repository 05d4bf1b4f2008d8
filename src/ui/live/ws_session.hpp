#pragma once
// One live-channel WebSocket: the read loop, the heartbeat timer and a
// bounded queue of outgoing text frames, all on the connection's strand.
#include <deque>
#include <memory>
#include <string>

#include "ui/live/live_channel.hpp"
#include "ui/live/live_connection.hpp"
#include "ui/server/detail/beast.hpp"

namespace varlo::ui::detail {

class Server;

class WsSession : public LiveConnection, public std::enable_shared_from_this<WsSession> {
 public:
  // Frames above this size end the connection.
  static constexpr std::size_t kMaxFrame = 10485760;
  // Outgoing frames waiting beyond this many are dropped.
  static constexpr std::size_t kMaxQueue = 64;

  // `peer`: the local account behind the connection (Request::peer).
  WsSession(tcp::socket&& socket, Server& server, std::shared_ptr<void> slot, std::string peer = {});
  ~WsSession() override;
  void Run(HttpRequest request);

  void Send(std::string text) override;
  void Close() override;
  void Heartbeat() override;

 private:
  void on_accept(beast::error_code ec);
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  void handle(const std::string& text);
  void startCall(const std::string& text);
  void do_write();
  void on_write(beast::error_code ec, std::size_t bytes);
  void schedule_heartbeat();
  void on_heartbeat(beast::error_code ec);
  void finish();

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer heartbeat_;
  Server& server_;
  std::shared_ptr<void> slot_;  // the connection's place in the server's bounds
  std::string sid_;
  std::string peer_;
  MessageAssembler assembler_;
  std::deque<std::string> queue_;
  bool open_ = false;
  bool finished_ = false;
};

}  // namespace varlo::ui::detail
