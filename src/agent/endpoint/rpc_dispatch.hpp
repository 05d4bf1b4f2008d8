#pragma once
// The RPC dispatch of an endpoint's subscriptions: a message that arrives is
// decoded, its method runs on the handler pool and the reply goes back to
// the request's reply subject; "ping" is answered on the delivery thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "agent/endpoint/endpoint.hpp"

struct __natsConnection;
struct __natsSubscription;

namespace varlo::agent {

class ActivityLog;
class CallQueue;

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
  // The instance (for the policy and the audit trail); and whether the
  // call's statement is recorded as started, on the disk, before it is sent
  // ("sql.exec").
  std::string partyID;
  bool durableStart = false;
  // Calls received and not yet run, bounded as the messaging client bounds a
  // subscription's pending messages: past either limit a call is dropped.
  std::atomic<std::size_t> pendingCalls{0};
  std::atomic<std::size_t> pendingBytes{0};
};

// Subscribes `subject` on `nc` with the dispatch; the messaging client holds
// a share of it until the subscription is closed. Returns the messaging
// client's status (NATS_OK == 0).
int SubscribeWithDispatch(__natsConnection* nc, const std::string& subject,
                          const std::shared_ptr<SubscriptionDispatch>& shared, __natsSubscription** out);

}  // namespace varlo::agent
