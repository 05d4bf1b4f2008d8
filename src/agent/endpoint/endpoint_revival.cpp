#include <nats/nats.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/endpoint/connection_events.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/endpoint/nats_library.hpp"
#include "agent/endpoint/retry_delay.hpp"
#include "agent/endpoint/rpc_dispatch.hpp"
#include "agent/instance_status.hpp"
#include "config/log.hpp"

// Connecting an endpoint anew after the messaging client closed its
// connection for good: a new connection with every subscription made again,
// put in place of the dead one.
namespace varlo::agent {

using config::Log;

namespace {

std::string retrySecondsText(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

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
    Log("Attempt", number, "to connect", partyID_, "again failed; next in", retrySecondsText(delay), "-", st.error());
  }
  std::lock_guard lock(reviveMu_);
  reviving_ = false;
}

Status Endpoint::connectAgain() {
  natsConnection* nc = nullptr;
  if (const natsStatus s = natsConnection_Connect(&nc, opts_.get()); s != NATS_OK) {
    return Wrap("failed to connect to NATS", NatsFailure(s).error());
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
    if (const natsStatus s = static_cast<natsStatus>(SubscribeWithDispatch(nc, sub.subject, sub.dispatch, &sub.sub)); s != NATS_OK) {
      auto failure = NatsFailure(s).error();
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

}  // namespace varlo::agent
