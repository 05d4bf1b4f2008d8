/*
 * Owns the io_context and its threads, the listeners, the worker pool, the connection budget and
 * the refusal log, and gives sessions three checks in order: Admit when a connection is accepted
 * (peer account and limits), Screen once a request's head is read (Host, Origin, access level),
 * and Handle on a worker thread for the answer. Start binds every planned address before any
 * listener runs, so a failure leaves nothing listening; Stop closes the listeners, stops and joins
 * the io threads, then shuts the pool. ToRequest and ToHttpResponse convert between Beast's
 * messages and the app's.
 */
#include "ui/server/detail/server.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "platform/listen_socket.hpp"
#include "ui/server/detail/http_session.hpp"
#include "ui/server/detail/listener.hpp"
#include "ui/server/detail/log.hpp"
#include "ui/server/detail/url.hpp"

namespace varlo::ui::detail {
namespace {

void plainText(Response& response, int status, std::string_view text) {
  response.status = status;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(text) + "\n";
}

std::string urlOf(const tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                       : endpoint.address().to_string();
  return fmt::format("http://{}:{}", host, endpoint.port());
}

}  // namespace

platform::SocketEndpoint ToSocketEndpoint(const tcp::endpoint& endpoint) {
  platform::SocketEndpoint out;
  out.port = endpoint.port();
  if (endpoint.address().is_v4()) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    out.v6 = true;
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

Request ToRequest(const HttpRequest& request) {
  Request out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  const std::size_t question = out.target.find('?');
  // Only the path is percent-decoded, and a path that fails to decode is kept as received; the
  // query stays raw, so "/a%20b?x=1" gives path "/a b" and query "x=1".
  const std::string rawPath = out.target.substr(0, question);
  out.path = percentDecode(rawPath, false).value_or(rawPath);
  if (question != std::string::npos) out.query = out.target.substr(question + 1);
  for (const auto& field : request) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = request.body();
  return out;
}

http::response<http::string_body> ToHttpResponse(Response&& response, const HttpRequest& request) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), request.version()};
  for (auto& [name, value] : response.headers) out.insert(name, value);
  // The connection stays open only if the request asked for it; do_write closes it otherwise.
  out.keep_alive(request.keep_alive());
  if (request.method() == http::verb::head) {
    // A HEAD answer states the body's length but carries no body.
    out.content_length(response.body.size());
  } else {
    out.body() = std::move(response.body);
    out.prepare_payload();
  }
  return out;
}

Server::Server(App& owner)
    : app(owner), pool(owner.options().callThreads, owner.options().callQueue),
      budget_(owner.options().maxConnections), refusals_(owner.options().clock) {}

Server::~Server() { Stop(); }

namespace {

// True when binding failed because the machine has no such address or
// family at all (a machine without IPv6 loopback), as opposed to the
// address being taken or forbidden.
bool addressAbsent(const beast::error_code& ec) {
  return ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

}  // namespace

Result<std::uint16_t> Server::Start(const ListenPlan& plan) {
  // Port 0 lets the first address take any free port; each later address then binds the port the
  // first one got.
  std::uint16_t chosen = plan.port;
  std::vector<tcp::acceptor> acceptors;
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < plan.addresses.size(); ++i) {
    beast::error_code ec;
    const auto address = net::ip::make_address(plan.addresses[i], ec);
    if (ec) return Fail("listen: " + ec.message());
    const tcp::endpoint endpoint(address, chosen);
    tcp::acceptor acceptor(net::make_strand(ioc));
    std::string failed;
    // Keeps the message of the first failing step only, and leaves ec as that step's error for the
    // absent-address check below.
    const auto step = [&](std::string_view what) {
      if (ec && failed.empty()) failed = fmt::format("listen on {}: {}: {}", urlOf(endpoint), what, ec.message());
      return !ec;
    };
    acceptor.open(endpoint.protocol(), ec);
    if (step("open") && address.is_v6()) {
      // Limits the socket to IPv6, so it takes no IPv4-mapped connections.
      acceptor.set_option(net::ip::v6_only(true), ec);
      step("v6 only");
    }
    if (failed.empty()) {
      if (auto prepared = platform::PrepareListenSocket(static_cast<std::intptr_t>(acceptor.native_handle()));
          !prepared) {
        failed = fmt::format("listen on {}: {}", urlOf(endpoint), prepared.error().message);
      }
    }
    if (failed.empty()) {
      acceptor.bind(endpoint, ec);
      if (!step("bind") && ec == net::error::address_in_use) {
        const std::string holder = platform::ListenerHolder(ToSocketEndpoint(endpoint));
        failed += holder.empty() ? " (held by another program)" : " (held by " + holder + ")";
      }
    }
    if (failed.empty()) {
      acceptor.listen(net::socket_base::max_listen_connections, ec);
      step("listen");
    }
    if (!failed.empty()) {
      // A further address that this machine does not have at all (no IPv6
      // loopback) is served without; one that is taken or refused is not:
      // a browser tries every address of "localhost", and whoever held the
      // other one would receive what is typed into the console.
      if (i > 0 && addressAbsent(ec)) {
        logLine(failed + " (this machine has no such address; served without it)");
        continue;
      }
      return Fail(failed);
    }
    chosen = acceptor.local_endpoint().port();  // the first bind fixes port 0
    urls.push_back(urlOf(acceptor.local_endpoint()));
    acceptors.push_back(std::move(acceptor));
  }
  port = chosen;
  bound = std::move(urls);
  for (auto& acceptor : acceptors) listeners_.push_back(std::make_shared<Listener>(*this, std::move(acceptor)));
  for (auto& listener : listeners_) listener->Run();
  for (int i = 0; i < std::max(1, app.options().ioThreads); ++i) threads_.emplace_back([this] { ioc.run(); });
  return port;
}

void Server::Stop() {
  // Runs once: the destructor calls it again after an explicit Stop.
  if (stopped_.exchange(true)) return;
  for (auto& listener : listeners_) listener->Close();
  // Stopping the io_context lets the threads be joined; the pool is shut down after that, when no
  // io thread is left to post to it.
  ioc.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  pool.Shutdown();
  listeners_.clear();
}

std::optional<Admission> Server::Admit(const tcp::socket& socket) {
  const AppOptions& options = app.options();
  beast::error_code localError, remoteError;
  const tcp::endpoint local = socket.local_endpoint(localError);
  const tcp::endpoint remote = socket.remote_endpoint(remoteError);
  // A peer that has already gone cannot be checked, and its connection is dropped without a log
  // line.
  if (localError || remoteError) return std::nullopt;  // already gone
  // Checked before the peer's account is looked up, so a full server does no per-peer work for new
  // connections.
  if (budget_.Open() >= options.maxConnections) {
    // Not yet known whose: these count together.
    refusals_.Refused("", fmt::format("console refused a connection: {} connections open", budget_.Open()));
    return std::nullopt;
  }
  Admission admission;
  // Without the peer check every connection shares the one key "any" and so one per-user limit.
  std::string key = "any";
  std::string name = "the peer";
  if (options.checkPeerUser) {
    // Decided now, while the peer's socket is connected, before any byte of
    // it is read: once the peer has closed its end, its socket no longer
    // names its owner.
    auto user = platform::LoopbackPeerUser(ToSocketEndpoint(local), ToSocketEndpoint(remote));
    if (!user) {
      refusals_.Refused("", "console refused: " + user.error().message);
      return std::nullopt;
    }
    key = platform::PeerKey(*user);
    name = user->name;
    admission.peer = user->name;
    platform::ConsoleAccessDecision decision = platform::DecideConsoleAccess(*user, options.adminGroup);
    admission.access = decision.access;
    admission.why = std::move(decision.why);
    // No access is logged here but not refused: the connection still takes a slot, at the lower
    // per-user limit, and Screen answers its requests with the administrators-only page.
    if (admission.access == platform::ConsoleAccess::none) {
      refusals_.Refused(key, "console refused to " + name + ": " + admission.why);
    }
  }
  admission.account = key;
  admission.name = name;
  const bool administrator = admission.access == platform::ConsoleAccess::administrator;
  // Accounts that are not administrators get the smaller of the two limits: with 16 and 4, such an
  // account holds at most 4 connections.
  const std::size_t perUser = administrator
                                  ? options.maxConnectionsPerUser
                                  : std::min(options.maxConnectionsPerUser, options.maxRefusedConnectionsPerUser);
  admission.slot = budget_.Take(key, perUser);
  if (!admission.slot) {
    refusals_.Refused(key, fmt::format("console refused a connection of {}: {} of theirs or {} in all are open", name,
                                       perUser, options.maxConnections));
    return std::nullopt;
  }
  return admission;
}

std::optional<Response> Server::Screen(const HttpRequest& head, const Admission& admission) {
  Response response;
  // Every request must name a loopback host, whatever the account's access.
  const std::string host(head[http::field::host]);
  if (!isLoopbackHost(host)) {
    plainText(response, 403, "Forbidden");
    return response;
  }
  const std::string origin(head[http::field::origin]);
  const std::string target(head.target());
  const std::string rawPath = target.substr(0, target.find('?'));
  // Decoded as ToRequest decodes it, so the probe list is matched against the path the app will
  // see.
  const std::string path = percentDecode(rawPath, false).value_or(rawPath);
  if (admission.access != platform::ConsoleAccess::administrator) {
    const auto& probes = app.options().serviceProbePaths;
    // Health-only accounts may GET or HEAD the configured probe paths and nothing else; any other
    // request of a non-administrator gets the administrators-only page.
    const bool probe = admission.access == platform::ConsoleAccess::healthOnly &&
                       (head.method() == http::verb::get || head.method() == http::verb::head) &&
                       std::find(probes.begin(), probes.end(), path) != probes.end();
    if (probe) return std::nullopt;
    // Refusals of no access were logged when the connection was accepted.
    if (admission.access == platform::ConsoleAccess::healthOnly) {
      refusals_.Refused(admission.account, "console refused " + std::string(head.method_string()) + " " +
                                               rawPath.substr(0, 200) + " to " + admission.name + ": " + admission.why);
    }
    response.status = 403;
    response.SetHeader("Content-Type", "text/html; charset=utf-8");
    response.body = administratorsOnlyPage();
    return response;
  }
  if (path == "/__ws") {
    // The live channel needs an Origin equal to Host, so a page of another origin cannot open it;
    // a request with no Origin is refused too.
    if (origin.empty() || !originMatchesHost(origin, host)) {
      plainText(response, 403, "Forbidden");
      return response;
    }
    if (!websocket::is_upgrade(head)) {
      plainText(response, 400, "Bad Request");
      return response;
    }
    return std::nullopt;
  }
  // Other POSTs are refused only when an Origin is present and differs from Host; other methods
  // pass whatever their Origin.
  if (head.method() == http::verb::post && !origin.empty() && !originMatchesHost(origin, host)) {
    plainText(response, 403, "Forbidden");
    return response;
  }
  return std::nullopt;
}

Outcome Server::Handle(Request& request) {
  Outcome out;
  // The live channel's request never reaches the app: the session upgrades the connection itself.
  if (request.path == "/__ws") {
    out.upgrade = true;
    return out;
  }
  app.serveHTTP(request, out.response);
  return out;
}

}  // namespace varlo::ui::detail
