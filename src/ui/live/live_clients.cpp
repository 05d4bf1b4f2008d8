// The application's table of open live-channel connections and the
// heartbeat that keeps sessions alive and drops silent pages.
#include "ui/live/live_channel.hpp"
#include "ui/live/live_connection.hpp"
#include "ui/server/app.hpp"

namespace varlo::ui {

// The entry is keyed by the raw pointer. The connection is kept only as a weak reference, so the
// table does not keep it alive. Adding the same connection again replaces its entry. lastPong
// starts at the add time, giving a new connection a full pongTimeout before its first pong is due.
void App::addLiveClient(const std::shared_ptr<LiveConnection>& conn, std::string sid) {
  const SteadyTime stamp = now();
  std::unique_lock lock(wsMu);
  wsClients[conn.get()] = wsState{stamp, std::move(sid), conn};
}

// Removing a connection that is not in the table does nothing.
void App::removeLiveClient(const LiveConnection* conn) {
  std::unique_lock lock(wsMu);
  wsClients.erase(conn);
}

// A pong from a connection no longer in the table is ignored.
void App::recordPong(const LiveConnection* conn) {
  const SteadyTime stamp = now();
  std::unique_lock lock(wsMu);
  if (auto it = wsClients.find(conn); it != wsClients.end()) it->second.lastPong = stamp;
}

std::size_t App::liveClientCount() const {
  std::shared_lock lock(wsMu);
  return wsClients.size();
}

// The ping goes out even for an unregistered connection, which then returns before any session
// step. The close is judged on earlier pongs, since the answer to this ping cannot have arrived
// yet. For example, with a 60 s timeout and the last pong 61 s ago, the connection closes.
void App::heartbeat(LiveConnection& conn) {
  conn.Send(R"({"type":"ping"})");
  std::string sid;
  SteadyTime lastPong;
  {
    std::shared_lock lock(wsMu);
    auto it = wsClients.find(&conn);
    if (it == wsClients.end()) return;
    sid = it->second.sid;
    lastPong = it->second.lastPong;
  }
  touchSession(sid);
  if (now() - lastPong > options_.pongTimeout) conn.Close();
}

// Live connections are copied out under the shared lock and each heartbeat runs after it is
// released. App::heartbeat takes wsMu itself, and the held shared_ptrs keep each connection alive
// meanwhile. Expired entries are skipped.
void App::RunHeartbeats() {
  std::vector<std::shared_ptr<LiveConnection>> open;
  {
    std::shared_lock lock(wsMu);
    for (const auto& [key, state] : wsClients) {
      if (auto conn = state.conn.lock()) open.push_back(std::move(conn));
    }
  }
  for (const auto& conn : open) conn->Heartbeat();
}

// Returns how many connections were sent the message, 0 for an empty session id or no operations.
// The message is built once and sent outside the lock.
std::size_t App::PushToSession(const std::string& sid, const std::vector<JSPatchOp>& ops) {
  if (sid.empty() || ops.empty()) return 0;
  std::vector<std::shared_ptr<LiveConnection>> open;
  {
    std::shared_lock lock(wsMu);
    for (const auto& [key, state] : wsClients) {
      if (state.sid != sid) continue;
      if (auto conn = state.conn.lock()) open.push_back(std::move(conn));
    }
  }
  if (open.empty()) return 0;
  const std::string message = PatchMessage(ops);
  for (const auto& conn : open) conn->Send(message);
  return open.size();
}

// Connections without a session are skipped, as are those of exceptSid; the count of sends is
// returned.
std::size_t App::PushToOthers(const std::string& exceptSid, const std::vector<JSPatchOp>& ops) {
  if (ops.empty()) return 0;
  std::vector<std::shared_ptr<LiveConnection>> open;
  {
    std::shared_lock lock(wsMu);
    for (const auto& [key, state] : wsClients) {
      if (state.sid.empty() || state.sid == exceptSid) continue;
      if (auto conn = state.conn.lock()) open.push_back(std::move(conn));
    }
  }
  if (open.empty()) return 0;
  const std::string message = PatchMessage(ops);
  for (const auto& conn : open) conn->Send(message);
  return open.size();
}

}  // namespace varlo::ui
