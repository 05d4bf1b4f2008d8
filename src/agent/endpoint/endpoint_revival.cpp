#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/endpoint/connection_events.hpp"
#include "agent/endpoint/connection_options.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/endpoint/nats_library.hpp"
#include "agent/endpoint/retry_delay.hpp"
#include "agent/endpoint/rpc_dispatch.hpp"
#include "agent/instance_status.hpp"
#include "certs/certs.hpp"
#include "config/log.hpp"

// Connecting an endpoint anew after the messaging client closed its
// connection for good, or because new TLS identity files were placed beside
// the agent while it reconnects: a new connection, made with the files as
// they are now and with every subscription made again, put in place of the
// old one.
namespace varlo::agent {

using config::Log;

namespace {

std::string retrySecondsText(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

// How often a waiting revival looks at the identity files: the messaging
// client's own reconnection interval.
constexpr std::chrono::seconds kIdentityLookInterval{2};

}  // namespace

void Endpoint::startRevival(bool identityChanged) {
  std::lock_guard lock(reviveMu_);
  if (stopRevival_ || reviving_ || closed_) return;
  // An earlier revival has ended (it clears `reviving_` as its last step).
  if (revival_.joinable()) revival_.join();
  reviving_ = true;
  revival_ = std::thread([this, identityChanged] { revive(identityChanged); });
}

bool Endpoint::waitForAttempt(std::chrono::seconds delay, const std::shared_ptr<const certs::TlsConfig>& tried) {
  // The identity files are examined at the reconnection interval: new files
  // are tried at once rather than after the rest of a long wait.
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto step = std::min<std::chrono::steady_clock::duration>(left, kIdentityLookInterval);
    {
      std::unique_lock lock(reviveMu_);
      if (reviveCv_.wait_for(lock, step, [this] { return stopRevival_; })) return false;
    }
    if (auto current = certs::CurrentTLSConfig(); current && *current != tried) return true;
  }
}

void Endpoint::revive(bool identityChanged) {
  if (identityChanged) {
    // The connection is reconnecting with the identity it was made with:
    // it stops, and every attempt from now on uses the files as they are.
    if (events_) events_->closing = true;
    if (link_->nc != nullptr) natsConnection_Close(link_->nc);
  }
  // After the client closed the connection, as an instance that could not
  // start: the first attempt after a wait (an immediate one would most
  // likely meet the same refusal), then doubling. For new identity files,
  // at once and then at the client's reconnection interval.
  std::chrono::seconds delay = identityChanged ? std::chrono::seconds(0) : kFirstRetryDelay;
  std::shared_ptr<const certs::TlsConfig> tried = tls_;
  for (int number = 1;; ++number) {
    if (!waitForAttempt(delay, tried)) break;
    auto st = connectAgain(tried);
    if (st) {
      Log("Messaging connection made again for", partyID_, "through", ConnectedServer(link_->nc));
      break;
    }
    if (closed_) break;
    delay = identityChanged ? kIdentityLookInterval : nextRetryDelay(delay);
    if (!identityChanged || ShouldLogAttempt(number)) {
      Log("Attempt", number, "to connect", partyID_, "again failed; next in", retrySecondsText(delay), "-", st.error());
    }
  }
  std::lock_guard lock(reviveMu_);
  reviving_ = false;
}

Status Endpoint::connectAgain(std::shared_ptr<const certs::TlsConfig>& tried) {
  // The identity files as they are now; when they cannot be used, the
  // identity the endpoint has.
  OptionsRef opts = opts_;
  std::shared_ptr<const certs::TlsConfig> tls = tls_;
  if (auto current = certs::CurrentTLSConfig(); !current) {
    Log("TLS identity files of", partyID_, "cannot be used; connecting with those read before -", current.error());
  } else if (*current != tls_) {
    auto fresh = SharedConnectionOptions(servers_, *current, serverName_);
    if (!fresh) return Wrap("failed to get TLS config", fresh.error());
    opts = *fresh;
    tls = *current;
  }
  tried = tls;
  natsConnection* nc = nullptr;
  if (const natsStatus s = natsConnection_Connect(&nc, opts.get()); s != NATS_OK) {
    return Wrap("failed to connect to NATS", NatsFailure(s).error());
  }
  auto events = newEvents(tls);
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
    if (const natsStatus s = static_cast<natsStatus>(SubscribeWithDispatch(nc, sub.subject, sub.dispatch, &sub.sub));
        s != NATS_OK) {
      auto failure = NatsFailure(s).error();
      discard();
      return Wrap("failed to subscribe to " + sub.subject, failure);
    }
  }
  natsConnection* old = nullptr;
  std::vector<Subscription> oldSubs;
  {
    // Calls and publishers now use the new connection.
    std::unique_lock connection(link_->mu);
    if (closed_) {
      connection.unlock();
      discard();
      return Fail("endpoint is closed");
    }
    old = link_->nc;
    link_->nc = nc;
    std::lock_guard lock(subsMu_);
    oldSubs.swap(subs_);
    subs_ = std::move(fresh);
  }
  // The old connection may still be reconnecting with the old identity: it
  // is closed without being taken for a loss.
  if (events_) events_->closing = true;
  events_ = events;
  opts_ = std::move(opts);
  tls_ = std::move(tls);
  if (old != nullptr) natsConnection_Close(old);
  for (auto& sub : oldSubs) natsSubscription_Destroy(sub.sub);
  if (old != nullptr) natsConnection_Destroy(old);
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
