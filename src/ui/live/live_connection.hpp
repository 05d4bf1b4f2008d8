#pragma once
// One open live-channel connection as the application sees it.
#include <string>

namespace varlo::ui {

class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  // Queues one text frame; safe from any thread. Sends after the close are
  // dropped silently.
  virtual void Send(std::string text) = 0;
  // Closes the connection; its read loop then ends. Safe from any thread.
  virtual void Close() = 0;
  // Runs one heartbeat of this connection on its own sequence.
  virtual void Heartbeat() = 0;
};

}  // namespace varlo::ui
