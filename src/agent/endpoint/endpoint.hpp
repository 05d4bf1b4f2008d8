#pragma once
// One running instance's presence on the messaging server: a TLS connection,
// the subscriptions through which the central server calls its RPC methods,
// and the publications by which it announces itself and its data.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/endpoint/cron_scheduler.hpp"
#include "base/result.hpp"
#include "codec/marshal.hpp"
#include "codec/record.hpp"
#include "codec/value.hpp"

struct __natsConnection;
struct __natsOptions;
struct __natsSubscription;

namespace varlo::certs {
struct TlsConfig;
}

namespace varlo::agent {

class SqlConnection;

struct EndpointMeta {
  std::string Name;
  std::string Type;
  std::string Version;

  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("name", &EndpointMeta::Name), codec::Field("type", &EndpointMeta::Type),
                         codec::Field("version", &EndpointMeta::Version));
  }
};

// What an RPC method returns: a generic value, or a typed value (a record or
// a list of records) already written as JSON in its declared field order.
struct RpcResult {
  RpcResult(codec::Value v = nullptr) : value(std::move(v)) {}
  template <class T>
    requires(!std::is_convertible_v<const T&, codec::Value>)
  static Result<RpcResult> FromTyped(const T& typed) {
    auto json = codec::MarshalJSON(typed);
    if (!json) return std::unexpected(json.error());
    RpcResult r;
    r.json = std::move(*json);
    return r;
  }
  Status WriteJson(codec::JsonWriter& w) const {
    if (json) {
      w.Raw(*json);
      return Ok();
    }
    return codec::WriteJson(w, value);
  }

  codec::Value value;
  std::optional<std::string> json;
  // The rows the result holds, for the methods that return rows (shown in
  // the console's record of the calls).
  std::optional<std::uint64_t> rows;
};

// An RPC method: the decoded argument list in, a result or an error out.
using RpcHandler = std::function<Result<RpcResult>(const codec::List& args)>;
// An RPC method that is told how many bytes its result may take in the reply
// (what the messaging server accepts, less the envelope), so that it can stop
// building a result that could never be sent.
struct ReplyBudget {
  std::size_t resultBytes = SIZE_MAX;  // what the result may take
  std::int64_t limit = 0;              // the server's limit for the whole reply; 0 for none known
};
using BudgetedRpcHandler = std::function<Result<RpcResult>(const codec::List& args, const ReplyBudget& budget)>;

// The error a reply gets when it would exceed the messaging server's limit.
std::string ReplyTooLarge(std::int64_t limit);

struct ConnectionEvents;
struct SubscriptionDispatch;

// The endpoint's connection as its publishers and calls see it: they use it
// under a shared lock; Close takes the lock exclusively to clear it, so that
// nobody uses a destroyed connection.
struct EndpointLink {
  std::shared_mutex mu;
  __natsConnection* nc = nullptr;
};

class Endpoint {
 public:
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Subscribes "rpc.<party id>.<subject>" with the RPC dispatch.
  [[nodiscard]] Status Event(const std::string& subject, RpcHandler handler);
  // Event for a method that keeps its result within the reply's byte budget.
  [[nodiscard]] Status EventWithBudget(const std::string& subject, BudgetedRpcHandler handler);
  // Subscribes `subject` unchanged with the RPC dispatch.
  [[nodiscard]] Status subscribe(const std::string& subject, RpcHandler handler);

  // Encodes `value` with MarshalJSON and publishes it without reply subject.
  template <class T>
  [[nodiscard]] Status Publish(const std::string& subject, const T& value) {
    auto bytes = codec::MarshalJSON(value);
    if (!bytes) return Wrap("failed to encode data", bytes.error());
    return publishBytes(subject, *bytes);
  }

  [[nodiscard]] Status Online();
  [[nodiscard]] Status Offline();
  // Builds and publishes the update data on "events.update".
  [[nodiscard]] Status Update(const std::string& mqType, const std::string& partyID);
  // Unsubscribes everything, announces the endpoint offline and closes the
  // connection; stops connecting anew when the messaging client had closed
  // the connection by itself. A second call does nothing. Always succeeds.
  Status Close();

  const std::string& partyID() const { return partyID_; }
  const std::string& hash() const { return hash_; }
  const EndpointMeta& meta() const { return meta_; }
  std::shared_ptr<SqlConnection> sql() const { return sql_; }

 private:
  friend Result<std::shared_ptr<Endpoint>> CreateEndpoint(const std::vector<std::string>&, const std::string&,
                                                          const std::string&, std::shared_ptr<SqlConnection>);
  Endpoint() = default;

  [[nodiscard]] Status publishBytes(const std::string& subject, const std::string& bytes);
  [[nodiscard]] Status publishMeta(const char* subject);
  [[nodiscard]] Status subscribeRaw(const std::string& subject, RpcHandler handler, bool ping,
                                    BudgetedRpcHandler budgeted = nullptr);
  // After the connection was restored: announce the endpoint again (unless
  // it was announced offline) and publish its update data, as after a start.
  void announceAgain();
  // The events record of a new connection made with `tls`, reporting to
  // this endpoint.
  std::shared_ptr<ConnectionEvents> newEvents(std::shared_ptr<const certs::TlsConfig> tls);
  // After the messaging client closed the connection by itself, or when the
  // TLS identity files changed while it reconnects: connects anew on a task
  // of the endpoint's, until it succeeds or Close. For changed files the
  // reconnecting connection is closed and the attempts start at once.
  void startRevival(bool identityChanged = false);
  void revive(bool identityChanged);
  // Waits up to `delay` for the next attempt; returns early, true, when the
  // identity files hold something other than `tried`; false on Close.
  bool waitForAttempt(std::chrono::seconds delay, const std::shared_ptr<const certs::TlsConfig>& tried);
  // One attempt: a new connection, with the identity files as they are now
  // and every subscription made again, put in place of the old one (closed
  // if the client had not closed it). `tried`: the identity it used.
  [[nodiscard]] Status connectAgain(std::shared_ptr<const certs::TlsConfig>& tried);
  // Ends the revival task, waiting for an attempt under way.
  void stopRevival();

  // One subscription: what it is for, kept so that it can be made again on
  // a new connection.
  struct Subscription {
    std::string subject;
    std::shared_ptr<SubscriptionDispatch> dispatch;
    __natsSubscription* sub = nullptr;
  };

  std::string partyID_;
  std::string hash_;
  // Shared with the calls on the handler pool, which may outlive the endpoint.
  std::shared_ptr<EndpointLink> link_ = std::make_shared<EndpointLink>();
  std::mutex subsMu_;
  std::vector<Subscription> subs_;
  std::unique_ptr<CronScheduler> cron_;
  EndpointMeta meta_;
  std::shared_ptr<SqlConnection> sql_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> announcedOffline_{false};
  // What the connection was made with, for making it again: the servers, the
  // expected server name, the options and the TLS identity they hold.
  std::vector<std::string> servers_;
  std::string serverName_;
  std::shared_ptr<__natsOptions> opts_;
  std::shared_ptr<const certs::TlsConfig> tls_;
  std::weak_ptr<Endpoint> self_;
  // The current connection's events record, shared with its handlers.
  std::shared_ptr<ConnectionEvents> events_;
  std::mutex reviveMu_;
  std::condition_variable reviveCv_;
  std::thread revival_;
  bool reviving_ = false;
  bool stopRevival_ = false;
};

// The messaging servers named by `list`: URLs separated by commas (the nodes
// of a cluster, or one server), blanks around each dropped, empty ones skipped.
std::vector<std::string> SplitServerList(std::string_view list);

// Connects the endpoint of one instance: TLS with the deployment's client
// identity and CA, reconnecting without limit, answering ping on its hash.
// With several servers the first reachable one in their order is used; when
// it goes away the connection moves to another, including nodes the cluster
// made known, and each is held to its own host name.
[[nodiscard]] Result<std::shared_ptr<Endpoint>> CreateEndpoint(const std::vector<std::string>& natsServers,
                                                               const std::string& mqType, const std::string& name,
                                                               std::shared_ptr<SqlConnection> sql);

}  // namespace varlo::agent
