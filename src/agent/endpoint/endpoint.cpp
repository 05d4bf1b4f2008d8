#include "agent/endpoint/endpoint.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "agent/activity.hpp"
#include "agent/audit/audit.hpp"
#include "agent/endpoint/call_audit.hpp"
#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/connection_events.hpp"
#include "agent/endpoint/nats_library.hpp"
#include "agent/endpoint/retry_delay.hpp"
#include "agent/endpoint/subject.hpp"
#include "agent/instance_status.hpp"
#include "agent/sql/update_data.hpp"
#include "base/comma_list.hpp"
#include "certs/certs.hpp"
#include "codec/rpc_response.hpp"
#include "codec/unmarshal.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/endpoint_hash.hpp"

namespace varlo::agent {

// What a subscription needs while messages arrive. The messaging client
// holds it (through the closure) until the subscription is closed; a call
// waiting or running on the handler pool holds it too, and so does the
// endpoint, which makes the subscription again on a new connection.
struct SubscriptionDispatch {
  RpcHandler handler;
  bool ping = false;
  BudgetedRpcHandler budgeted;
  std::shared_ptr<EndpointLink> link;
  std::shared_ptr<CallQueue> queue;
  // The method's name as the central server calls it, and the instance's
  // record of the calls (none for ping).
  std::string method;
  std::shared_ptr<ActivityLog> activity;
  // The instance, for the audit trail; and whether the call's statement is
  // recorded as started, on the disk, before it is sent ("sql.exec").
  std::string partyID;
  bool durableStart = false;
  // Calls received and not yet run, bounded as the messaging client bounds a
  // subscription's pending messages: past either limit a call is dropped.
  std::atomic<std::size_t> pendingCalls{0};
  std::atomic<std::size_t> pendingBytes{0};
};

using config::Log;

namespace {

std::unexpected<Error> natsFailure(natsStatus s) {
  const char* detail = nats_GetLastError(nullptr);
  return Fail(detail && *detail ? detail : natsStatus_GetText(s));
}

void printLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The reply envelope: {"status":"ok","result":...} or {"status":"error","result":"<message>"}.
struct RpcReply {
  std::string Status;
  RpcResult Result;
  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("status", &RpcReply::Status), codec::Field("result", &RpcReply::Result));
  }
};

using Dispatch = SubscriptionDispatch;
using DispatchRef = std::shared_ptr<Dispatch>;

constexpr std::size_t kMostPendingCalls = 65536;
constexpr std::size_t kMostPendingBytes = 64 * 1024 * 1024;

struct MsgDestroy {
  void operator()(natsMsg* msg) const { natsMsg_Destroy(msg); }
};
using MsgPtr = std::unique_ptr<natsMsg, MsgDestroy>;

// The "ok" envelope around a result, as the writer makes it: the text
// before and after the result.
struct Envelope {
  std::string head;
  std::string tail;
};
const Envelope& okEnvelope() {
  static const Envelope envelope = [] {
    const std::string text = *codec::MarshalJSON(RpcReply{"ok", RpcResult(nullptr)});
    const std::size_t at = text.rfind("null");
    return Envelope{text.substr(0, at), text.substr(at + 4)};
  }();
  return envelope;
}

// Bytes of the "ok" envelope around a result.
std::size_t envelopeBytes() { return okEnvelope().head.size() + okEnvelope().tail.size(); }

void sendError(natsConnection* nc, const char* reply, const std::string& message) {
  auto bytes = codec::MarshalJSON(codec::RpcResponse::Failure(message));
  const natsStatus s = natsConnection_Publish(nc, reply, bytes->data(), static_cast<int>(bytes->size()));
  if (s != NATS_OK) printLine("Failed to respond to RPC: " + natsFailure(s).error().message + "\n");
}

void sendReply(natsConnection* nc, const char* reply, const std::string& bytes) {
  // A reply larger than the server accepts would be dropped without a trace:
  // answer with an error that says so instead.
  const int64_t limit = natsConnection_GetMaxPayload(nc);
  if (limit > 0 && static_cast<int64_t>(bytes.size()) > limit) return sendError(nc, reply, ReplyTooLarge(limit));
  const natsStatus s = natsConnection_Publish(nc, reply, bytes.data(), static_cast<int>(bytes.size()));
  if (s != NATS_OK) printLine("Failed to respond to RPC: " + natsFailure(s).error().message + "\n");
}

// The query of a call of an SQL method: its first argument, when a text.
std::string_view queryOf(const std::string& method, const codec::List& args) {
  if (!method.starts_with("sql.") || args.empty() || !args[0].isString()) return {};
  return args[0].asString();
}

// Runs one call on the handler pool. The connection is read under the
// link's lock only to read the server's limit and to send the reply, never
// while the handler runs: a closing endpoint waits for replies being sent,
// not for handlers, and a call whose endpoint has closed is dropped.
// Each call that runs is recorded in the instance's activity, with what was
// answered (or that nothing was).
void runCall(const Dispatch& dispatch, natsMsg* msg, const char* reply, bool hasReply) {
  int64_t maxPayload = 0;
  {
    std::shared_lock lock(dispatch.link->mu);
    if (dispatch.link->nc == nullptr) return;
    maxPayload = natsConnection_GetMaxPayload(dispatch.link->nc);
  }
  CallFacts facts;
  facts.at = std::chrono::system_clock::now();
  facts.method = dispatch.method;
  const auto began = std::chrono::steady_clock::now();
  const std::string_view subject = natsMsg_GetSubject(msg);
  std::optional<std::uint64_t> startedSeq;
  auto record = [&] {
    if (!dispatch.activity) return;
    facts.duration = std::chrono::steady_clock::now() - began;
    dispatch.activity->Record(facts);
    AuditCallEnded(dispatch.partyID, subject, facts, startedSeq);
  };
  codec::List args;
  const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  if (auto st = codec::UnmarshalJSON(data, args); !st) {
    printLine("Failed to decode RPC args: " + st.error().message + "\n");
    const std::string error = "failed to decode RPC args: " + st.error().message;
    facts.ok = false;
    facts.error = error;
    record();
    return;
  }
  facts.query = queryOf(dispatch.method, args);
  Result<RpcResult> result = Fail("no handler");
  // Last before the handler: a statement is on the disk as started before
  // it can reach the database, and is not sent when that record fails.
  auto started = dispatch.durableStart && !args.empty()
                     ? audit::RecordStatementStarting(dispatch.partyID, dispatch.method, subject, facts.query)
                     : Result<std::optional<std::uint64_t>>(std::nullopt);
  if (!started) {
    result = std::unexpected(started.error());
  } else if (startedSeq = *started; dispatch.budgeted) {
    ReplyBudget budget;
    budget.limit = std::max<int64_t>(maxPayload, 0);
    if (budget.limit > 0) {
      budget.resultBytes = budget.limit > static_cast<int64_t>(envelopeBytes())
                               ? static_cast<std::size_t>(budget.limit) - envelopeBytes()
                               : 0;
    }
    result = dispatch.budgeted(args, budget);
  } else {
    result = dispatch.handler(args);
  }
  facts.ok = result.has_value();
  if (result) {
    facts.rows = result->rows;
  } else {
    facts.error = result.error().message;
  }
  if (!hasReply) return record();
  std::string bytes;
  if (result && result->json) {
    // A result already written as JSON (a large "sql.many") gets its
    // envelope in place: the same bytes as the writer's, without copying the
    // rows into a second buffer.
    bytes = std::move(*result->json);
    bytes.insert(0, okEnvelope().head);
    bytes += okEnvelope().tail;
  } else {
    auto response = result ? RpcReply{"ok", std::move(*result)} : RpcReply{"error", codec::Value(result.error().message)};
    auto encoded = codec::MarshalJSON(response);
    if (!encoded) {
      printLine("Failed to encode RPC response: " + encoded.error().message + "\n");
      const std::string error = "failed to encode RPC response: " + encoded.error().message;
      facts.ok = false;
      facts.error = error;
      return record();
    }
    bytes = std::move(*encoded);
  }
  // Recorded before the reply leaves, so that whoever has the reply finds
  // the call recorded. A reply the server would not take goes out as an error.
  std::string tooLarge;
  if (maxPayload > 0 && static_cast<int64_t>(bytes.size()) > maxPayload) {
    tooLarge = ReplyTooLarge(maxPayload);
    facts.ok = false;
    facts.error = tooLarge;
  } else {
    facts.replyBytes = bytes.size();
  }
  record();
  std::shared_lock lock(dispatch.link->mu);
  if (dispatch.link->nc != nullptr) sendReply(dispatch.link->nc, reply, bytes);
}

// On the handler pool: runs the call and answers what escapes its handler.
void runGuarded(const Dispatch& dispatch, natsMsg* msg) {
  const char* reply = natsMsg_GetReply(msg);
  const bool hasReply = reply != nullptr && *reply != '\0';
  // Nothing that escapes a handler (an allocation failure included) may end
  // the process: the caller gets an "error" reply instead.
  std::string failure;
  try {
    runCall(dispatch, msg, reply, hasReply);
  } catch (const std::bad_alloc&) {
    failure = "internal error: out of memory";
  } catch (const std::exception& e) {
    failure = std::string("internal error: ") + e.what();
  } catch (...) {
    failure = "internal error";
  }
  if (!failure.empty()) {
    try {
      if (dispatch.activity) {
        CallFacts facts;
        facts.at = std::chrono::system_clock::now();
        facts.method = dispatch.method;
        facts.ok = false;
        facts.error = failure;
        dispatch.activity->Record(facts);
        AuditCallEnded(dispatch.partyID, natsMsg_GetSubject(msg), facts, std::nullopt);
      }
      printLine("RPC handler failed: " + failure + "\n");
      std::shared_lock lock(dispatch.link->mu);
      if (hasReply && dispatch.link->nc != nullptr) sendError(dispatch.link->nc, reply, failure);
    } catch (...) {
      // Still out of memory: the request goes without a reply.
    }
  }
}

// On the messaging client's delivery thread: "ping" is answered at once;
// every other call goes to its subscription's queue on the handler pool, so
// that the delivery thread is free for the next message at once.
void onMessage(natsConnection* nc, natsSubscription*, natsMsg* raw, void* closure) {
  MsgPtr msg(raw);
  const DispatchRef& dispatch = *static_cast<DispatchRef*>(closure);
  if (dispatch->ping) {
    const char* reply = natsMsg_GetReply(raw);
    if (reply != nullptr && *reply != '\0') {
      const auto began = std::chrono::steady_clock::now();
      static const std::string pong = *codec::MarshalJSON(codec::RpcResponse::Success("pong"));
      natsConnection_Publish(nc, reply, pong.data(), static_cast<int>(pong.size()));
      // Recorded after the answer has left.
      CallFacts facts;
      facts.method = "ping";
      facts.duration = std::chrono::steady_clock::now() - began;
      facts.replyBytes = pong.size();
      AuditCallEnded(dispatch->partyID, natsMsg_GetSubject(raw), facts, std::nullopt);
    }
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(natsMsg_GetDataLength(raw));
  if (dispatch->pendingCalls.load() >= kMostPendingCalls ||
      dispatch->pendingBytes.load() + bytes > kMostPendingBytes) {
    printLine(std::string("Too many calls waiting on ") + natsMsg_GetSubject(raw) + "; call dropped\n");
    return;
  }
  try {
    dispatch->pendingCalls += 1;
    dispatch->pendingBytes += bytes;
    dispatch->queue->Post([dispatch, bytes, msg = std::move(msg)] {
      dispatch->pendingCalls -= 1;
      dispatch->pendingBytes -= bytes;
      runGuarded(*dispatch, msg.get());
    });
  } catch (...) {
    // No memory or no thread for the call: it goes without a reply.
    dispatch->pendingCalls -= 1;
    dispatch->pendingBytes -= bytes;
    printLine("RPC call dropped: no memory or thread to run it\n");
  }
}

void freeDispatch(void* closure) { delete static_cast<DispatchRef*>(closure); }

// Subscribes `subject` on `nc` with the dispatch; the messaging client holds
// a share of it until the subscription is closed.
natsStatus subscribeOn(natsConnection* nc, const std::string& subject, const DispatchRef& shared,
                       natsSubscription** out) {
  auto* dispatch = new DispatchRef(shared);
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_Subscribe(&sub, nc, subject.c_str(), onMessage, dispatch);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, freeDispatch, dispatch);
  if (s != NATS_OK) {
    if (sub != nullptr) {
      natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    }
    delete dispatch;
    return s;
  }
  *out = sub;
  return NATS_OK;
}

std::string secondsText(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

Endpoint::~Endpoint() {
  Close();
}

std::string ReplyTooLarge(std::int64_t limit) {
  return "reply too large: more than the messaging server's limit of " + std::to_string(limit) + " bytes";
}

Status Endpoint::subscribeRaw(const std::string& subject, RpcHandler handler, bool ping, BudgetedRpcHandler budgeted) {
  if (closed_) return Fail("failed to subscribe to " + subject + ": endpoint is closed");
  if (!IsValidSubject(subject)) return Fail("failed to subscribe to " + subject + ": invalid subject");
  std::shared_lock connection(link_->mu);
  if (link_->nc == nullptr) return Fail("failed to subscribe to " + subject + ": endpoint is closed");
  auto shared = std::make_shared<Dispatch>();
  shared->handler = std::move(handler);
  shared->ping = ping;
  shared->budgeted = std::move(budgeted);
  shared->link = link_;
  shared->queue = std::make_shared<CallQueue>(HandlerPool());
  if (!ping) {
    // "rpc.<party id>.<method>" is recorded as the method; other subjects
    // ("endpoint.discover") as they are.
    const std::string prefix = "rpc." + partyID_ + ".";
    shared->method = subject.starts_with(prefix) ? subject.substr(prefix.size()) : subject;
    shared->activity = ActivityFor(partyID_);
    shared->durableStart = shared->method == "sql.exec";
  }
  shared->partyID = partyID_;
  natsSubscription* sub = nullptr;
  if (const natsStatus s = subscribeOn(link_->nc, subject, shared, &sub); s != NATS_OK) {
    return Wrap("failed to subscribe to " + subject, natsFailure(s).error());
  }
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

Status Endpoint::publishBytes(const std::string& subject, const std::string& bytes) {
  if (!IsValidSubject(subject)) return Fail("failed to publish to " + subject + ": invalid subject");
  std::shared_lock connection(link_->mu);
  if (link_->nc == nullptr) return Fail("failed to publish to " + subject + ": endpoint is closed");
  const natsStatus s = natsConnection_Publish(link_->nc, subject.c_str(), bytes.data(), static_cast<int>(bytes.size()));
  if (s != NATS_OK) return Wrap("failed to publish to " + subject, natsFailure(s).error());
  return Ok();
}

Status Endpoint::publishMeta(const char* subject) {
  auto bytes = codec::MarshalJSON(meta_);
  if (!bytes) return Wrap("failed to marshal metadata", bytes.error());
  return publishBytes(subject, *bytes);
}

Status Endpoint::Online() {
  announcedOffline_ = false;
  return publishMeta("endpoint.online");
}

Status Endpoint::Offline() {
  announcedOffline_ = true;
  return publishMeta("endpoint.offline");
}

void Endpoint::announceAgain() {
  if (closed_) return;
  if (!announcedOffline_) (void)publishMeta("endpoint.online");
  (void)Update(meta_.Type, partyID_);
}

Status Endpoint::Update(const std::string& mqType, const std::string& partyID) {
  if (!sql_) return Fail("no database connection for the update data");
  return Publish("events.update", getUpdateData(*sql_, mqType, partyID));
}

std::shared_ptr<ConnectionEvents> Endpoint::newEvents() {
  auto events = std::make_shared<ConnectionEvents>();
  events->partyID = partyID_;
  events->onReconnected = [weak = self_] {
    if (auto e = weak.lock()) e->announceAgain();
  };
  events->onClosedByClient = [weak = self_] {
    if (auto e = weak.lock()) e->startRevival();
  };
  return events;
}

void Endpoint::startRevival() {
  std::lock_guard lock(reviveMu_);
  if (stopRevival_ || reviving_ || closed_) return;
  // An earlier revival has ended (it clears `reviving_` as its last step).
  if (revival_.joinable()) revival_.join();
  reviving_ = true;
  revival_ = std::thread([this] { revive(); });
}

void Endpoint::revive() {
  // As an instance that could not start: the first attempt after a wait (an
  // immediate one would most likely meet the same refusal), then doubling.
  std::chrono::seconds delay = kFirstRetryDelay;
  for (int number = 1;; ++number) {
    {
      std::unique_lock lock(reviveMu_);
      if (reviveCv_.wait_for(lock, delay, [this] { return stopRevival_; })) break;
    }
    auto st = connectAgain();
    if (st) {
      Log("Messaging connection made again for", partyID_);
      break;
    }
    if (closed_) break;
    delay = nextRetryDelay(delay);
    Log("Attempt", number, "to connect", partyID_, "again failed; next in", secondsText(delay), "-", st.error());
  }
  std::lock_guard lock(reviveMu_);
  reviving_ = false;
}

Status Endpoint::connectAgain() {
  natsConnection* nc = nullptr;
  if (const natsStatus s = natsConnection_Connect(&nc, opts_.get()); s != NATS_OK) {
    return Wrap("failed to connect to NATS", natsFailure(s).error());
  }
  auto events = newEvents();
  AttachConnectionEvents(nc, events);
  std::vector<Subscription> fresh;
  {
    std::lock_guard lock(subsMu_);
    for (const auto& sub : subs_) fresh.push_back(Subscription{sub.subject, sub.dispatch, nullptr});
  }
  auto discard = [&] {
    events->closing = true;
    for (auto& sub : fresh) {
      if (sub.sub == nullptr) continue;
      natsSubscription_Unsubscribe(sub.sub);
      natsSubscription_Destroy(sub.sub);
    }
    natsConnection_Close(nc);
    natsConnection_Destroy(nc);
  };
  for (auto& sub : fresh) {
    if (const natsStatus s = subscribeOn(nc, sub.subject, sub.dispatch, &sub.sub); s != NATS_OK) {
      auto failure = natsFailure(s).error();
      discard();
      return Wrap("failed to subscribe to " + sub.subject, failure);
    }
  }
  natsConnection* dead = nullptr;
  std::vector<Subscription> deadSubs;
  {
    // Calls and publishers now use the new connection.
    std::unique_lock connection(link_->mu);
    if (closed_) {
      connection.unlock();
      discard();
      return Fail("endpoint is closed");
    }
    dead = link_->nc;
    link_->nc = nc;
    std::lock_guard lock(subsMu_);
    deadSubs.swap(subs_);
    subs_ = std::move(fresh);
  }
  events_ = events;
  for (auto& sub : deadSubs) natsSubscription_Destroy(sub.sub);
  if (dead != nullptr) natsConnection_Destroy(dead);
  NoteOnline(partyID_);
  // Announced as after a restored connection (reads the databases: on a
  // task of its own).
  if (events->onReconnected) std::thread(events->onReconnected).detach();
  return Ok();
}

void Endpoint::stopRevival() {
  std::thread revival;
  {
    std::lock_guard lock(reviveMu_);
    stopRevival_ = true;
    revival = std::move(revival_);
  }
  reviveCv_.notify_all();
  if (revival.joinable()) revival.join();
}

Status Endpoint::Close() {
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
  if (!connected) {
    if (cron_) cron_->Stop();
    return Ok();
  }
  std::vector<Subscription> subs;
  {
    std::lock_guard lock(subsMu_);
    subs.swap(subs_);
  }
  for (auto& sub : subs) natsSubscription_Unsubscribe(sub.sub);
  (void)publishMeta("endpoint.offline");
  natsConnection* nc = nullptr;
  {
    // Waits for handlers that are publishing right now; those that come
    // later find the endpoint closed.
    std::unique_lock connection(link_->mu);
    nc = link_->nc;
    link_->nc = nullptr;
  }
  // Closing drops what is still queued: deliver the notice first.
  natsConnection_FlushTimeout(nc, 2000);
  for (auto& sub : subs) natsSubscription_Destroy(sub.sub);
  // The connection handlers see the close coming and log no lost connection.
  if (events_) events_->closing = true;
  natsConnection_Close(nc);
  natsConnection_Destroy(nc);
  NoteOffline(partyID_);
  if (cron_) cron_->Stop();
  return Ok();
}

namespace {

using OptionsRef = std::shared_ptr<natsOptions>;

// The options every endpoint connects with. Building them loads the
// system's trusted certificates into a new TLS context (tens of
// milliseconds and several hundred KB each time), so they are built once for
// a given server list and TLS identity, and each connection made from them
// shares their context. Other options (a changed certificate, another
// server list) replace them; connections made earlier keep theirs.
Result<OptionsRef> sharedOptions(const std::vector<std::string>& natsServers, const certs::TlsConfig& tls) {
  std::string key;
  for (const auto& url : natsServers) key += url + '\n';
  key += '\0' + tls.caPem + '\0' + tls.identityPem + '\0' + tls.serverName;
  static std::mutex mu;
  static std::string cachedKey;
  static OptionsRef cached;
  std::lock_guard lock(mu);
  if (cached && cachedKey == key) return cached;

  EnsureNatsLibrary();
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  if (s != NATS_OK) return natsFailure(s);
  OptionsRef opts(raw, natsOptions_Destroy);
  std::vector<const char*> servers;
  for (const auto& url : natsServers) servers.push_back(url.c_str());
  // Every server is given; the configured order is kept, so the first one
  // that answers is used and the others stand by for a failover. Nodes the
  // cluster announces are learned and tried too. Without a configured server
  // name each node's certificate must name the host it is reached by.
  s = natsOptions_SetServers(raw, servers.data(), static_cast<int>(servers.size()));
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(raw, true);
  if (s == NATS_OK) s = natsOptions_SetSecure(raw, true);
  if (s == NATS_OK) s = natsOptions_SetCATrustedCertificates(raw, tls.caPem.c_str());
  if (s == NATS_OK) s = natsOptions_SetCertificatesChain(raw, tls.identityPem.c_str(), tls.identityPem.c_str());
  if (s == NATS_OK && !tls.serverName.empty()) s = natsOptions_SetExpectedHostname(raw, tls.serverName.c_str());
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(raw, 2000);
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
  if (s == NATS_OK) s = natsOptions_SetPingInterval(raw, 120000);
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(raw, 2);
  // Replies go out at once instead of waiting for the flusher.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(raw, true);
  // Messages are handed to the library's shared pool of delivery threads
  // instead of one thread per subscription (eleven per instance).
  if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(raw, true);
  // Losses, restorations and failing reconnections are logged; after a
  // restoration the endpoint announces itself again.
  if (s == NATS_OK) s = static_cast<natsStatus>(SetConnectionEvents(raw));
  if (s != NATS_OK) return natsFailure(s);
  cachedKey = std::move(key);
  cached = opts;
  return opts;
}

}  // namespace

std::vector<std::string> SplitServerList(std::string_view list) {
  auto servers = SplitCommaList(list);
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

  std::shared_ptr<Endpoint> ep(new Endpoint());
  ep->cron_ = NewCronScheduler();

  auto tls = certs::GetTLSConfig();
  if (!tls) return Wrap("failed to get TLS config", tls.error());
  if (const char* serverName = std::getenv("server_nats_tls_server_name"); serverName && *serverName) {
    tls->serverName = serverName;
  }

  auto opts = sharedOptions(natsServers, *tls);
  if (!opts) return Wrap("failed to get TLS config", opts.error());
  ep->opts_ = *opts;
  ep->self_ = ep;
  ep->partyID_ = name;
  auto events = ep->newEvents();
  // The options are copied by the connection, which keeps a share of their
  // TLS context.
  const natsStatus s = natsConnection_Connect(&ep->link_->nc, opts->get());
  if (s != NATS_OK) {
    ep->closed_ = true;
    return Wrap("failed to connect to NATS", natsFailure(s).error());
  }
  ep->events_ = events;
  AttachConnectionEvents(ep->link_->nc, std::move(events));

  const auto storage = config::StorageSnapshot();
  ep->hash_ = std::move(*hash);
  ep->meta_ = EndpointMeta{name, mqType, storage.Version.value_or("1.000")};
  ep->sql_ = std::move(sql);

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
