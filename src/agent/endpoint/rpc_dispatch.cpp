#include "agent/endpoint/rpc_dispatch.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "agent/activity.hpp"
#include "agent/audit/audit.hpp"
#include "agent/endpoint/call_audit.hpp"
#include "agent/endpoint/call_gate.hpp"
#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/nats_library.hpp"
#include "codec/rpc_response.hpp"
#include "codec/unmarshal.hpp"

namespace varlo::agent {

namespace {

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
  if (s != NATS_OK) printLine("Failed to respond to RPC: " + NatsFailure(s).error().message + "\n");
}

void sendReply(natsConnection* nc, const char* reply, const std::string& bytes) {
  // A reply larger than the server accepts would be dropped without a trace:
  // answer with an error that says so instead.
  const int64_t limit = natsConnection_GetMaxPayload(nc);
  if (limit > 0 && static_cast<int64_t>(bytes.size()) > limit) return sendError(nc, reply, ReplyTooLarge(limit));
  const natsStatus s = natsConnection_Publish(nc, reply, bytes.data(), static_cast<int>(bytes.size()));
  if (s != NATS_OK) printLine("Failed to respond to RPC: " + NatsFailure(s).error().message + "\n");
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
  // The site's policy decides first: a refused call runs nothing.
  const std::optional<CallRefusal> refusal = CheckCallGate(dispatch.partyID, dispatch.method, args);
  // Then, last before the handler: a statement is on the disk as started
  // before it can reach the database, and is not sent when that record
  // fails. A refused call has no such record.
  auto started = !refusal && dispatch.durableStart && !args.empty()
                     ? audit::RecordStatementStarting(dispatch.partyID, dispatch.method, subject, facts.query)
                     : Result<std::optional<std::uint64_t>>(std::nullopt);
  if (refusal) {
    result = Fail(refusal->message);
    facts.rule = refusal->rule;
  } else if (!started) {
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

}  // namespace

std::string ReplyTooLarge(std::int64_t limit) {
  return "reply too large: more than the messaging server's limit of " + std::to_string(limit) + " bytes";
}

int SubscribeWithDispatch(natsConnection* nc, const std::string& subject, const DispatchRef& shared,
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

}  // namespace varlo::agent
