#include "agent/endpoint/connection_options.hpp"

#include <nats/nats.h>

#include <mutex>

#include "agent/endpoint/connection_events.hpp"
#include "agent/endpoint/nats_library.hpp"

namespace varlo::agent {

Result<OptionsRef> SharedConnectionOptions(const std::vector<std::string>& natsServers,
                                           std::shared_ptr<const certs::TlsConfig> tlsConfig,
                                           const std::string& serverName) {
  // The configuration object stands for the files' contents: the same object
  // while they are unchanged (it is kept, so its address is not reused).
  std::string key;
  for (const auto& url : natsServers) key += url + '\n';
  key += '\0' + serverName;
  static std::mutex mu;
  static std::string cachedKey;
  static std::shared_ptr<const certs::TlsConfig> cachedTls;
  static OptionsRef cached;
  std::lock_guard lock(mu);
  if (cached && cachedTls == tlsConfig && cachedKey == key) return cached;
  const certs::TlsConfig& tls = *tlsConfig;

  EnsureNatsLibrary();
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  if (s != NATS_OK) return NatsFailure(s);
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
  if (s == NATS_OK && !serverName.empty()) s = natsOptions_SetExpectedHostname(raw, serverName.c_str());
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
  if (s != NATS_OK) return NatsFailure(s);
  cachedKey = std::move(key);
  cachedTls = std::move(tlsConfig);
  cached = opts;
  return opts;
}

}  // namespace varlo::agent
