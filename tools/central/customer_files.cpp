/*
 * Builds the deployment.json text from the shared State plus one customer's storage secrets, and
 * writes it beside the identity, CA and signing key in one private folder; the file names written
 * here are the ones deployment.json points to, so both functions must change together.
 */
#include "customer_files.hpp"

#include <nlohmann/json.hpp>

#include "files.hpp"

namespace varlo::central {

std::string CustomerDeploymentJson(const State& state, const Customer& customer) {
  std::string hosts;
  // Joins the hosts with commas and no spaces: {"n1", "n2"} gives "n1,n2", and an empty list gives
  // "".
  for (const auto& host : state.natsHosts) hosts += (hosts.empty() ? "" : ",") + host;
  // ordered_json keeps insertion order, so the file lists its keys in the order they are set here.
  nlohmann::ordered_json root;
  root["nats_host"] = hosts;
  root["update_host"] = state.updateHost;
  root["storage_passphrase"] = state.StoragePassphraseOf(customer);
  root["storage_salt_hex"] = state.StorageSaltHexOf(customer);
  root["endpoint_hash_table_hex"] = state.endpointHashTableHex;
  root["tls_client_identity_file"] = "client.pem";
  root["tls_ca_file"] = "ca.pem";
  root["contact_email"] = "";
  root["contact_phone"] = "";
  root["update_signing_public_key_file"] = "update-signing-public.pem";
  return root.dump(2) + "\n";
}

Status WriteCustomerFiles(const std::filesystem::path& folder, const State& state, const Customer& customer,
                          const Identity& identity,
                          const std::string& caPem, const std::string& signingPublicPem) {
  if (auto st = MakePrivateDirectory(folder); !st) return st;
  if (auto st = WriteFileWithMode(folder / "ca.pem", caPem, kPublicMode); !st) return st;
  if (auto st = WriteFileWithMode(folder / "update-signing-public.pem", signingPublicPem, kPublicMode); !st) return st;
  // The certificate comes first and the key after it, in one owner-only file.
  if (auto st = WriteFileWithMode(folder / "client.pem", identity.certPem + identity.keyPem, kSecretMode); !st) {
    return st;
  }
  return WriteFileWithMode(folder / "deployment.json", CustomerDeploymentJson(state, customer), kSecretMode);
}

}  // namespace varlo::central
