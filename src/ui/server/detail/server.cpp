#include "ui/server/detail/server.hpp"

#include <fmt/core.h>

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
  out.keep_alive(request.keep_alive());
  if (request.method() == http::verb::head) {
    out.content_length(response.body.size());
  } else {
    out.body() = std::move(response.body);
    out.prepare_payload();
  }
  return out;
}

Server::Server(App& owner)
    : app(owner), pool(owner.options().callThreads, owner.options().callQueue) {}

Server::~Server() { Stop(); }

Result<std::uint16_t> Server::Start(const ListenPlan& plan) {
  std::uint16_t chosen = plan.port;
  for (std::size_t i = 0; i < plan.addresses.size(); ++i) {
    beast::error_code ec;
    const auto address = net::ip::make_address(plan.addresses[i], ec);
    if (ec) return Fail("listen: " + ec.message());
    const tcp::endpoint endpoint(address, chosen);
    tcp::acceptor acceptor(net::make_strand(ioc));
    const auto step = [&](std::string_view what) -> Status {
      if (!ec) return Ok();
      return Fail(fmt::format("listen on {}: {}: {}", urlOf(endpoint), what, ec.message()));
    };
    acceptor.open(endpoint.protocol(), ec);
    Status status = step("open");
    if (status && address.is_v6()) {
      acceptor.set_option(net::ip::v6_only(true), ec);
      status = step("v6 only");
    }
    if (status) {
      acceptor.set_option(net::socket_base::reuse_address(true), ec);
      status = step("reuse address");
    }
    if (status) {
      acceptor.bind(endpoint, ec);
      status = step("bind");
    }
    if (status) {
      acceptor.listen(net::socket_base::max_listen_connections, ec);
      status = step("listen");
    }
    if (!status) {
      if (i == 0) return std::unexpected(status.error());
      logLine(status.error().message + " (served without it)");
      continue;
    }
    chosen = acceptor.local_endpoint().port();  // the first bind fixes port 0
    bound.push_back(urlOf(acceptor.local_endpoint()));
    listeners_.push_back(std::make_shared<Listener>(*this, std::move(acceptor)));
  }
  port = chosen;
  for (auto& listener : listeners_) listener->Run();
  for (int i = 0; i < std::max(1, app.options().ioThreads); ++i) threads_.emplace_back([this] { ioc.run(); });
  return port;
}

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  for (auto& listener : listeners_) listener->Close();
  ioc.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  pool.Shutdown();
  listeners_.clear();
}

bool Server::peerIsAdministrator(const PeerEnds& ends) {
  auto user = platform::LoopbackPeerUser(ends.local, ends.remote);
  if (!user) {
    logLine("console refused: " + user.error().message);
    return false;
  }
  if (platform::IsConsoleAdministrator(*user, app.options().adminGroup)) return true;
  logLine("console refused to " + user->name + ": not an administrator of this machine");
  return false;
}

Outcome Server::Handle(Request& request, bool isUpgrade, const PeerEnds& ends, std::optional<bool>& peerAllowed) {
  Outcome out;
  Response& response = out.response;
  if (!isLoopbackHost(request.Header("Host"))) {
    plainText(response, 403, "Forbidden");
    return out;
  }
  if (app.options().checkPeerUser) {
    if (!peerAllowed) peerAllowed = peerIsAdministrator(ends);
    if (!*peerAllowed) {
      response.status = 403;
      response.SetHeader("Content-Type", "text/html; charset=utf-8");
      response.body = administratorsOnlyPage();
      return out;
    }
  }
  const std::string origin = request.Header("Origin");
  if (request.path == "/__ws") {
    if (origin.empty() || !originMatchesHost(origin, request.Header("Host"))) {
      plainText(response, 403, "Forbidden");
    } else if (!isUpgrade) {
      plainText(response, 400, "Bad Request");
    } else {
      out.upgrade = true;
    }
    return out;
  }
  if (request.method == "POST" && !origin.empty() && !originMatchesHost(origin, request.Header("Host"))) {
    plainText(response, 403, "Forbidden");
    return out;
  }
  app.serveHTTP(request, response);
  return out;
}

}  // namespace varlo::ui::detail
