#pragma once
// The application server of the UI toolkit: the document head, the page
// routes, the sessions and the live-channel connections, and the HTTP front
// that serves full pages, page fragments and action calls.
//
// Nothing here names the HTTP library: the server's insides live in
// src/ui/server/detail and src/ui/live, and handlers see only the plain
// `Request`, `Response` and `Context` records.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/result.hpp"
#include "ui/action/context.hpp"
#include "ui/element/attr.hpp"
#include "ui/server/head.hpp"

namespace varlo::ui {

namespace detail {
class Server;
class PageShells;
}
class LiveConnection;  // one open live-channel connection

using PageHandler = std::function<std::string(Context&)>;
using RawHandler = std::function<void(Request&, Response&)>;
using SteadyTime = std::chrono::steady_clock::time_point;
using ClockFn = std::function<SteadyTime()>;

struct Route {
  std::string Path;
  std::string Title;
  PageHandler Handler;
  std::string Pattern;
  std::vector<std::string> Segments;
  std::vector<std::string> ParamNames;
  bool HasParams = false;
};

struct CustomRoute {
  std::string Method;
  std::string Path;
  RawHandler Handler;
};

struct sessRec {
  SteadyTime lastSeen;
  std::map<std::string, std::function<void()>> targets;  // element id -> release
};

struct wsState {
  SteadyTime lastPong;
  std::string sid;
  std::weak_ptr<LiveConnection> conn;
};

struct RouteMatch {
  Route route;
  std::map<std::string, std::string> params;
};

// How the server runs. The defaults are the production values; tests of the
// toolkit shorten intervals, drive the clock and may turn the peer check off.
struct AppOptions {
  HeadLinks head;
  // Only the machine's administrators (and the server's own user) may use
  // the pages; every other local user gets 403.
  bool checkPeerUser = true;
  // One further group whose members count as administrators; empty for none.
  std::string adminGroup;
  // Paths that a system service's process other than this one may read
  // (GET or HEAD), such as a health probe; it gets 403 for everything else.
  std::vector<std::string> serviceProbePaths;
  // The time source of sessions and heartbeats; the steady clock when empty.
  ClockFn clock;
  std::chrono::milliseconds sweepInterval{30'000};
  std::chrono::milliseconds sessionIdle{60'000};
  std::chrono::milliseconds heartbeatInterval{25'000};
  std::chrono::milliseconds pongTimeout{75'000};
  // A request that stays incomplete this long closes its connection; a
  // keep-alive connection with no new request closes after `idleTimeout`.
  std::chrono::milliseconds requestTimeout{30'000};
  std::chrono::milliseconds idleTimeout{120'000};
  // Connections held at once, in all and per local user (an administrator's
  // browser opens a handful per tab). A user who may not use the pages only
  // ever gets their refusal, so fewer of theirs are held.
  std::size_t maxConnections = 256;
  std::size_t maxConnectionsPerUser = 64;
  std::size_t maxRefusedConnectionsPerUser = 4;
  int ioThreads = 2;
  int callThreads = 4;
  std::size_t callQueue = 64;
};

class App {
 public:
  App(std::string language, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::string Lanugage;
  std::function<std::string(const std::string& htmlClass)> HTMLBody;
  std::vector<std::string> HTMLHead;
  bool DebugEnabled = false;
  // Path prefix -> raw handler; set before `Listen`.
  std::map<std::string, RawHandler> assetHandlers;
  // When set, a GET renders the layout instead of the page handler.
  PageHandler layout;
  std::vector<CustomRoute> customRoutes;
  mutable std::shared_mutex customRoutesMu;

  // Registers a page; aborts on an empty path or title or a path already
  // registered (programming errors).
  void Page(std::string_view path, std::string_view title, PageHandler handler);

  // Serves on loopback until `Stop`; an error when nothing could be bound.
  // ":8642" binds 127.0.0.1 and ::1 on that port; a loopback host binds that
  // address alone; any other host is refused.
  Status Listen(std::string_view address);
  // Like `Listen` but returns once bound, with the port (useful with ":0").
  Result<std::uint16_t> ListenAsync(std::string_view address);
  std::uint16_t BoundPort() const;
  // Closes the listeners and every connection and ends `Listen`. Idempotent.
  void Stop();

  void StartSweeper();

  template <class... A>
  void debugf(fmt::format_string<A...> format, A&&... args) {
    if (DebugEnabled) debugLine(fmt::format(format, std::forward<A>(args)...));
  }

  const AppOptions& options() const { return options_; }
  SteadyTime now() const;

  // Routes.
  std::optional<RouteMatch> matchRoute(std::string_view path) const;
  std::string routeManifest() const;

  // Sessions: the id of this request (made when missing), with its cookie set.
  std::string sessionStep(const Request& request, Response& response);
  void touchSession(const std::string& sid);
  bool hasSession(const std::string& sid) const;
  std::size_t sessionCount() const;
  // One sweep: drops every session idle for longer than `sessionIdle`.
  void sweepSessions();
  // Removes and returns the release function stored under an element id.
  std::function<void()> takeTarget(const std::string& sid, const std::string& id);
  void addTarget(const std::string& sid, const std::string& id, std::function<void()> release);

  // The HTTP front, security headers included.
  void serveHTTP(Request& request, Response& response);
  // Appends the compacted document of a page GET: `HTMLBody("")` with the
  // language, the head (title, `HTMLHead`, the icon style) and `body` filled in.
  void renderDocument(std::string_view title, std::string_view body, std::string& out);

  // Live-channel connections.
  void addLiveClient(const std::shared_ptr<LiveConnection>& conn, std::string sid);
  void removeLiveClient(const LiveConnection* conn);
  void recordPong(const LiveConnection* conn);
  std::size_t liveClientCount() const;
  // One heartbeat of one connection: ping, session refresh, pong age check.
  void heartbeat(LiveConnection& conn);
  // Runs one heartbeat on every open connection now.
  void RunHeartbeats();
  // Sends the operations as one patch message to every open live-channel
  // connection of the session `sid` (the page applies them as it applies a
  // call's); returns how many connections it was queued for. None for an
  // empty session id: connections that came without a session are nobody's.
  std::size_t PushToSession(const std::string& sid, const std::vector<JSPatchOp>& ops);
  // The same to every open connection of every session but `exceptSid` (the
  // one whose call answers for itself); none to connections without one.
  std::size_t PushToOthers(const std::string& exceptSid, const std::vector<JSPatchOp>& ops);

 private:
  void debugLine(std::string message);

  AppOptions options_;
  std::map<std::string, Route> routes;
  mutable std::shared_mutex routesMu;
  std::map<std::string, sessRec> sessions;
  mutable std::mutex sessMu;
  std::map<const LiveConnection*, wsState> wsClients;
  mutable std::shared_mutex wsMu;

  std::unique_ptr<detail::Server> server_;
  mutable std::mutex serverMu_;
  struct Sweeper;
  std::unique_ptr<Sweeper> sweeper_;
  std::unique_ptr<detail::PageShells> pageShells_;
};

std::unique_ptr<App> MakeApp(std::string defaultLanguage, AppOptions options = {});

// The id of the document's body and of the content wrapper; fixed for the
// life of the process.
const Attr& ContentID();

// True when the connection is TLS or a proxy says the client used https.
bool isSecure(const Request& request);

// The session step, then a context over this request and response.
Context makeContext(App& app, Request& request, Response& response);

}  // namespace varlo::ui
