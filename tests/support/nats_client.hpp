/*
 * Wraps one connection of the NATS C client for tests. Connect builds the TLS options and
 * connects, the constructor keeps that connection, and Request, RequestAll and Publish send
 * through it. Watch subscribes to a subject and has the library's callback thread push each
 * message into an Inbox queue, which Next drains under its mutex. RequestAll joins the two: it
 * watches a fresh inbox subject and publishes with it as the reply address. The destructor
 * destroys each subscription before the connection.
 */
#pragma once
// A plain messaging client for tests, speaking as the central server would:
// mutual TLS with the test certificates, requests with a bounded wait, and
// subscriptions that collect what arrives.
#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace varlo::testing {

class NatsClient {
 public:
  // Without `identity` the client offers no certificate.
  static natsStatus Connect(const std::string& url, const std::filesystem::path& certDir, bool identity,
                            natsConnection** nc) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetURL(opts, url.c_str());
    natsOptions_SetSecure(opts, true);
    natsOptions_LoadCATrustedCertificates(opts, (certDir / "ca.pem").c_str());
    if (identity) {
      natsOptions_LoadCertificatesChain(opts, (certDir / "client-cert.pem").c_str(),
                                        (certDir / "client-key.pem").c_str());
    }
    natsOptions_SetTimeout(opts, 5000);
    // A limit of -1 means reconnect without end, retrying every 100 ms, so a test can restart the
    // server under a live client.
    natsOptions_SetMaxReconnect(opts, -1);
    natsOptions_SetReconnectWait(opts, 100);
    const natsStatus s = natsConnection_Connect(nc, opts);
    natsOptions_Destroy(opts);
    return s;
  }

  NatsClient(const std::string& url, const std::filesystem::path& certDir) {
    // The client always offers its certificate here, and a failed connect throws, so no object
    // exists without a connection.
    if (Connect(url, certDir, true, &nc_) != NATS_OK) throw std::runtime_error("test client cannot connect");
  }
  ~NatsClient() {
    for (auto* sub : subs_) natsSubscription_Destroy(sub);
    natsConnection_Destroy(nc_);
  }

  // The reply's payload, or nothing when no reply came within `timeout`;
  // `status` tells why (for example NATS_NO_RESPONDERS).
  std::optional<std::string> Request(const std::string& subject, const std::string& payload,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                     natsStatus* status = nullptr) {
    natsMsg* reply = nullptr;
    const natsStatus s = natsConnection_Request(&reply, nc_, subject.c_str(), payload.data(),
                                                static_cast<int>(payload.size()), timeout.count());
    if (status) *status = s;
    // On failure no reply message was handed out, so there is nothing to destroy.
    if (s != NATS_OK) return std::nullopt;
    std::string data(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    natsMsg_Destroy(reply);
    return data;
  }

  // Sends a request and collects replies until `count` have come or
  // `timeout` has passed.
  std::vector<std::string> RequestAll(const std::string& subject, const std::string& payload, std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    // The subscription exists before the request goes out, so early replies are not lost.
    auto& replies = Watch(inbox);
    natsConnection_PublishRequest(nc_, subject.c_str(), inbox, payload.data(), static_cast<int>(payload.size()));
    natsConnection_Flush(nc_);
    // The inbox subject is no longer needed once the subscription and the request have used it.
    natsInbox_Destroy(inbox);
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      // The wait left is recomputed on each pass, so all waits together stay within `timeout`:
      // with 10 s and a first reply after 3 s, the next wait is at most 7 s.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto m = replies.Next(left);
      if (!m) break;
      out.push_back(*m);
    }
    return out;
  }

  void Publish(const std::string& subject, const std::string& payload) {
    natsConnection_Publish(nc_, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
    natsConnection_Flush(nc_);
  }

  // Collects every message on `subject` from now on.
  class Inbox {
   public:
    std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
      std::unique_lock lock(mu);
      // The predicate covers spurious wakeups and messages that arrived before the wait began.
      if (!cv.wait_for(lock, timeout, [&] { return !messages.empty(); })) return std::nullopt;
      auto m = std::move(messages.front());
      messages.pop_front();
      return m;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> messages;
  };

  Inbox& Watch(const std::string& subject) {
    // A deque keeps earlier Inboxes at the same address when new ones are added, which the
    // callback's closure pointer needs.
    auto& inbox = inboxes_.emplace_back();
    natsSubscription* sub = nullptr;
    natsConnection_Subscribe(
        &sub, nc_, subject.c_str(),
        [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
          auto* box = static_cast<Inbox*>(closure);
          {
            std::lock_guard lock(box->mu);
            box->messages.emplace_back(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
          }
          // Notifying after the lock is released lets the waiting thread take the lock at once.
          box->cv.notify_all();
          natsMsg_Destroy(msg);
        },
        &inbox);
    subs_.push_back(sub);
    // The flush makes the server register the subscription before the caller publishes anything it
    // should catch.
    natsConnection_Flush(nc_);
    return inbox;
  }

  natsConnection* connection() { return nc_; }

 private:
  natsConnection* nc_ = nullptr;
  std::deque<Inbox> inboxes_;
  std::vector<natsSubscription*> subs_;
};

}  // namespace varlo::testing
