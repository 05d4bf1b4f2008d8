#pragma once
// The real peers of the bridge, on loopback: nats-server with TLS and client
// certificates, the TDS test server with the instance's data, a development
// deployment and a private working folder for the storage and log files.
#include <gtest/gtest.h>

#include <memory>

#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "crypto/endpoint_hash.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_client.hpp"
#include "support/nats_server.hpp"

namespace varlo::testing {

class BridgeFixture {
 public:
  // `maxPayload`: the largest message the messaging server accepts.
  explicit BridgeFixture(nlohmann::json queries, long maxPayload = 1024 * 1024) {
    server = std::make_unique<NatsServer>(certs.dir(), maxPayload);
    auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
    if (!deployment) throw std::runtime_error(deployment.error().message);
    config::SetDeployment(*deployment);
    auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
    if (!config::InitStorage(work.path(), *cipher)) throw std::runtime_error("storage");
    sql = StartSqlServer(std::move(queries));
  }

  std::string hashOf(const std::string& party) const {
    return *crypto::GenerateEndpointHash(party, config::CurrentDeployment().endpointHashTable);
  }

  TestCertificates certs;
  TempDir work;
  std::unique_ptr<NatsServer> server;
  std::unique_ptr<TdsTestServer> sql;
};

}  // namespace varlo::testing
