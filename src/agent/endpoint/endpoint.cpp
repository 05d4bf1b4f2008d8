/*
 * Creates and runs one instance's messaging endpoint. CreateEndpoint checks the party id, builds
 * TLS options, connects, attaches the connection events and subscribes ping on the endpoint's
 * hash. Event, EventWithBudget and subscribe then add RPC subscriptions, each kept in subs_ so
 * that a revival can make them again on a new connection. Publishers and subscribers use the
 * connection under the link's shared lock, and Close takes that lock exclusively to clear it.
 * Connection events hold only a weak pointer, so once the endpoint is destroyed they revive and
 * announce nothing.
 */
#include "agent/endpoint/endpoint.hpp"

#include <nats/nats.h>

#include <cstdlib>
#include <mutex>

#include "agent/activity.hpp"
#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/connection_events.hpp"
#include "agent/endpoint/connection_options.hpp"
#include "agent/endpoint/nats_library.hpp"
#include "agent/endpoint/rpc_dispatch.hpp"
#include "agent/endpoint/subject.hpp"
#include "agent/instance_status.hpp"
#include "agent/sql/update_data.hpp"
#include "base/comma_list.hpp"
#include "certs/certs.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/endpoint_hash.hpp"

namespace varlo::agent {

using config::Log;

Endpoint::~Endpoint() {
  Close();
}

// Builds one dispatch shared by the client's callback and subs_. Ping subscriptions skip the
// method, activity and durable-start set-up. The connection is checked again under the shared lock
// because Close may have cleared it after the closed_ check.
Status Endpoint::subscribeRaw(const std::string& subject, RpcHandler handler, bool ping, BudgetedRpcHandler budgeted) {
  if (closed_) return Fail("failed to subscribe to " + subject + ": endpoint is closed");
  if (!IsValidSubject(subject)) return Fail("failed to subscribe to " + subject + ": invalid subject");
  std::shared_lock connection(link_->mu);
  if (link_->nc == nullptr) return Fail("failed to subscribe to " + subject + ": endpoint is closed");
  auto shared = std::make_shared<SubscriptionDispatch>();
  shared->handler = std::move(handler);
  shared->ping = ping;
  shared->budgeted = std::move(budgeted);
  shared->link = link_;
  shared->queue = std::make_shared<CallQueue>(HandlerPool());
  if (!ping) {
    // "rpc.<party id>.<method>" is recorded as the method; other subjects
    // ("endpoint.discover") as they are.
    const std::string prefix = "rpc." + partyID_ + ".";
    // For party id "a1", "rpc.a1.sql.exec" is recorded as the method "sql.exec", while
    // "endpoint.discover" is kept whole.
    shared->method = subject.starts_with(prefix) ? subject.substr(prefix.size()) : subject;
    shared->activity = ActivityFor(partyID_);
    // Only "sql.exec" has its statement recorded on disk as started before the handler runs.
    shared->durableStart = shared->method == "sql.exec";
  }
  shared->partyID = partyID_;
  natsSubscription* sub = nullptr;
  if (const int s = SubscribeWithDispatch(link_->nc, subject, shared, &sub); s != NATS_OK) {
    return Wrap("failed to subscribe to " + subject, NatsFailure(s).error());
  }
  // Taken while the shared link lock is still held, so Close's swap of subs_ sees this
  // subscription.
  std::lock_guard lock(subsMu_);
  subs_.push_back(Subscription{subject, std::move(shared), sub});
  return Ok();
}

Status Endpoint::Event(const std::string& subject, RpcHandler handler) {
  return subscribeRaw("rpc." + partyID_ + "." + subject, std::move(handler), false);
}

Status Endpoint::EventWithBudget(const std::string& subject, BudgetedRpcHandler handler) {
  return subscribeRaw("rpc." + partyID_ + "." + subject, nullptr, false, std::move(handler));
}

Status Endpoint::subscribe(const std::string& subject, RpcHandler handler) {
  return subscribeRaw(subject, std::move(handler), false);
}

// The shared lock is held across the publish, so Close cannot destroy the connection while it is
// in use.
Status Endpoint::publishBytes(const std::string& subject, const std::string& bytes) {
  if (!IsValidSubject(subject)) return Fail("failed to publish to " + subject + ": invalid subject");
  std::shared_lock connection(link_->mu);
  if (link_->nc == nullptr) return Fail("failed to publish to " + subject + ": endpoint is closed");
  const natsStatus s = natsConnection_Publish(link_->nc, subject.c_str(), bytes.data(), static_cast<int>(bytes.size()));
  if (s != NATS_OK) return Wrap("failed to publish to " + subject, NatsFailure(s).error());
  return Ok();
}

Status Endpoint::publishMeta(const char* subject) {
  auto bytes = codec::MarshalJSON(meta_);
  if (!bytes) return Wrap("failed to marshal metadata", bytes.error());
  return publishBytes(subject, *bytes);
}

Status Endpoint::Online() {
  // The flag is set even if the publish below fails, so announceAgain follows what was asked, not
  // what was delivered.
  announcedOffline_ = false;
  return publishMeta("endpoint.online");
}

Status Endpoint::Offline() {
  announcedOffline_ = true;
  return publishMeta("endpoint.offline");
}

void Endpoint::announceAgain() {
  if (closed_) return;
  // The update data goes out after every restored connection, including one that was announced
  // offline.
  if (!announcedOffline_) (void)publishMeta("endpoint.online");
  (void)Update(meta_.Type, partyID_);
}

Status Endpoint::Update(const std::string& mqType, const std::string& partyID) {
  // Without a database connection nothing is published.
  if (!sql_) return Fail("no database connection for the update data");
  return Publish("events.update", getUpdateData(*sql_, mqType, partyID));
}

std::shared_ptr<ConnectionEvents> Endpoint::newEvents(std::shared_ptr<const certs::TlsConfig> tls) {
  auto events = std::make_shared<ConnectionEvents>();
  events->partyID = partyID_;
  // Asked before every reconnection attempt: the files are examined, and
  // read only when they changed.
  events->identityChanged = [tls = std::move(tls)] {
    // A failed read of the files counts as no change; only a readable, different configuration
    // triggers a revival.
    auto now = certs::CurrentTLSConfig();
    return now && *now != tls;
  };
  // The weak pointer keeps the events record from holding the endpoint alive.
  events->onIdentityChanged = [weak = self_] {
    if (auto e = weak.lock()) e->startRevival(true);
  };
  events->onReconnected = [weak = self_] {
    if (auto e = weak.lock()) e->announceAgain();
  };
  events->onClosedByClient = [weak = self_] {
    if (auto e = weak.lock()) e->startRevival();
  };
  return events;
}

Status Endpoint::Close() {
  // The exchange lets exactly one caller do the teardown; later calls only stop revival and the
  // scheduler.
  const bool first = !closed_.exchange(true);
  // A revival under way ends first (also when the endpoint was marked closed
  // by a failed creation): from here on only Close touches the connection
  // and the subscriptions.
  stopRevival();
  if (!first) {
    if (cron_) cron_->Stop();
    return Ok();
  }
  bool connected;
  {
    std::shared_lock connection(link_->mu);
    connected = link_->nc != nullptr;
  }
  // No connection, as after a failed creation: there is nothing to unsubscribe or announce.
  if (!connected) {
    if (cron_) cron_->Stop();
    return Ok();
  }
  std::vector<Subscription> subs;
  {
    std::lock_guard lock(subsMu_);
    subs.swap(subs_);
  }
  // Unsubscribing first means no new calls are delivered while the offline notice is sent.
  for (auto& sub : subs) natsSubscription_Unsubscribe(sub.sub);
  (void)publishMeta("endpoint.offline");
  natsConnection* nc = nullptr;
  {
    // Waits for handlers that are publishing right now; those that come
    // later find the endpoint closed.
    std::unique_lock connection(link_->mu);
    nc = link_->nc;
    // From here runCall finds no connection and sends no reply.
    link_->nc = nullptr;
  }
  // Closing drops what is still queued: deliver the notice first.
  natsConnection_FlushTimeout(nc, 2000);
  // The subscriptions are destroyed before their connection is closed and destroyed.
  for (auto& sub : subs) natsSubscription_Destroy(sub.sub);
  // The connection handlers see the close coming and log no lost connection.
  if (events_) events_->closing = true;
  natsConnection_Close(nc);
  natsConnection_Destroy(nc);
  NoteOffline(partyID_);
  if (cron_) cron_->Stop();
  return Ok();
}

std::vector<std::string> SplitServerList(std::string_view list) {
  auto servers = SplitCommaList(list);
  // "a,,b" gives two servers, "a" and "b".
  std::erase_if(servers, [](const std::string& url) { return url.empty(); });
  return servers;
}

Result<std::shared_ptr<Endpoint>> CreateEndpoint(const std::vector<std::string>& natsServers, const std::string& mqType,
                                                 const std::string& name, std::shared_ptr<SqlConnection> sql) {
  if (natsServers.empty() || mqType.empty() || name.empty()) {
    return Fail("natsServers, type, and name are required");
  }
  // A party id that cannot form a subject would subscribe something else.
  if (!IsValidSubject("rpc." + name + ".ping")) {
    return Fail("party id \"" + name + "\" cannot be used in a messaging subject (white space, an empty token, "
                "or a \"*\" or \">\" token)");
  }
  auto hash = crypto::GenerateEndpointHash(name, config::CurrentDeployment().endpointHashTable);
  if (!hash) return std::unexpected(hash.error());

  // The constructor is private, so make_shared cannot reach it. A shared_ptr is needed so that
  // self_ can hold a weak pointer to it.
  std::shared_ptr<Endpoint> ep(new Endpoint());
  ep->cron_ = NewCronScheduler();

  // Read and checked once for all endpoints while the files stay unchanged.
  auto tls = certs::CurrentTLSConfig();
  if (!tls) return Wrap("failed to get TLS config", tls.error());
  // An empty variable is treated as unset.
  if (const char* serverName = std::getenv("server_nats_tls_server_name"); serverName && *serverName) {
    ep->serverName_ = serverName;
  }
  ep->servers_ = natsServers;

  auto opts = SharedConnectionOptions(natsServers, *tls, ep->serverName_);
  if (!opts) return Wrap("failed to get TLS config", opts.error());
  ep->opts_ = *opts;
  ep->tls_ = *tls;
  ep->self_ = ep;
  ep->partyID_ = name;
  // The events record is attached only after a successful connection. If connecting fails, nothing
  // keeps it.
  auto events = ep->newEvents(ep->tls_);
  // The options are copied by the connection, which keeps a share of their
  // TLS context.
  const natsStatus s = natsConnection_Connect(&ep->link_->nc, opts->get());
  if (s != NATS_OK) {
    // Marked closed so that the destructor's Close skips the teardown and only stops the
    // scheduler.
    ep->closed_ = true;
    return Wrap("failed to connect to NATS", NatsFailure(s).error());
  }
  ep->events_ = events;
  AttachConnectionEvents(ep->link_->nc, std::move(events));
  Log("Messaging connection made for", name, "through", ConnectedServer(ep->link_->nc));

  ep->hash_ = std::move(*hash);
  // "1.000" is used when no version is stored.
  ep->meta_ = EndpointMeta{name, mqType, config::StoredVersion().value_or("1.000")};
  ep->sql_ = std::move(sql);

  // Ping answers on the hash, not the party id. On failure, revival is ended and closing is set
  // before the connection closes, so its close events neither revive nor log a lost connection.
  if (auto st = ep->subscribeRaw("rpc." + ep->hash_ + ".ping", nullptr, true); !st) {
    ep->closed_ = true;
    ep->stopRevival();
    ep->events_->closing = true;
    natsConnection_Close(ep->link_->nc);
    natsConnection_Destroy(ep->link_->nc);
    ep->link_->nc = nullptr;
    return Fail("failed to subscribe to ping: " + st.error().message);
  }
  return ep;
}

}  // namespace varlo::agent
