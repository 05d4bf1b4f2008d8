/*
 * Implements the varlo-central commands that create and change a central folder. Init makes the
 * folder, its CAs, its node and route certificates, the update-signing pair, the central client
 * identity and the secrets kept in the state. Every later command takes the folder lock, loads the
 * state, writes any new files, and then stores the state and the party map together through
 * saveAll. Node certificates are numbered from 1 by their position in natsHosts, and
 * WriteNatsConfig relies on that numbering to find them again. Each command reports progress and
 * next steps on `out` and returns failures as a Status.
 */
#include "commands.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "crypto/endpoint_hash.hpp"
#include "customer_files.hpp"
#include "files.hpp"
#include "names.hpp"
#include "nats_layout.hpp"
#include "party_map.hpp"
#include "pki.hpp"
#include "server_version.hpp"
#include "service_unit.hpp"
#include "state.hpp"

namespace varlo::central {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStorageSaltBytes = 14;
// passphrase() draws this many random bytes and turns each into one letter or digit, so a
// passphrase has exactly this many characters.
constexpr std::size_t kStoragePassphraseLength = 15;

fs::path pkiDir(const fs::path& dir) { return dir / "pki"; }
// Customer folders sit under dir/customers, and RemoveCustomer's aside folder shares that parent,
// so moving a folder aside is a rename inside one directory.
fs::path customerDir(const fs::path& dir, const std::string& customer) { return dir / "customers" / customer; }

// Holds an exclusive lock on the central folder, so that two commands run at
// once do not lose each other's changes to the state.
class FolderLock {
 public:
  // O_DIRECTORY means only a directory can be opened here. LOCK_EX waits until any other holder
  // lets go. If open fails, fd_ stays negative and the command runs without the lock.
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing the descriptor releases the flock, so the lock lasts for the scope of the command that
  // made it.
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, so copying is not allowed.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Reads the certificate file before the key file and returns the error of whichever read fails
// first.
Result<Identity> readIdentity(const fs::path& cert, const fs::path& key) {
  auto certPem = ReadWholeFile(cert);
  if (!certPem) return std::unexpected(certPem.error());
  auto keyPem = ReadWholeFile(key);
  if (!keyPem) return std::unexpected(keyPem.error());
  return Identity{*certPem, *keyPem};
}

// Writes NAME-cert.pem with the public mode and NAME-key.pem with the secret mode. readIdentity
// callers use the same names to read the pair back. The certificate is written first, so a failure
// on the key leaves the certificate file behind.
Status writeIdentity(const fs::path& folder, const std::string& name, const Identity& id) {
  if (auto st = WriteFileWithMode(folder / (name + "-cert.pem"), id.certPem, kPublicMode); !st) return st;
  return WriteFileWithMode(folder / (name + "-key.pem"), id.keyPem, kSecretMode);
}

// Each hex pair is one random byte, which is reduced modulo the 62 letters and digits. For
// example, byte ff is 255, and 255 % 62 = 7, which picks 'H'.
Result<std::string> passphrase() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto hex = RandomHex(kStoragePassphraseLength);
  if (!hex) return std::unexpected(hex.error());
  std::string text;
  for (std::size_t i = 0; i < kStoragePassphraseLength; ++i) {
    // The loop reads characters 2*i and 2*i+1, so the hex text must hold at least twice
    // kStoragePassphraseLength characters.
    const int byte = std::stoi(hex->substr(2 * i, 2), nullptr, 16);
    text += kAlphabet[byte % (sizeof kAlphabet - 1)];
  }
  return text;
}

// What makes a change of customers take effect on running nodes: a reload
// adds a new customer account, but wires its imports to the central account
// only at the next reload, so every node is reloaded twice (varlo-central
// reload does that and checks the customer is heard and answers).
std::string reloadHint(const fs::path& dir, const std::string& customer) {
  return "next: varlo-central nats-config " + dir.string() + ", then on every messaging node's machine: " +
         "varlo-central reload " + dir.string() + " " + customer +
         " (or reload each node twice by hand: nats-server --signal reload=PID, wait for \"Reloaded server "
         "configuration\" in its log, and again)";
}

// The state and the public party map, written together.
Status saveAll(const fs::path& dir, const State& s) {
  // SaveState runs first. If it fails, the party map is not touched. If the party map fails, the
  // new state has already been saved.
  if (auto st = SaveState(dir, s); !st) return st;
  return WritePartyMap(dir, s);
}

// Declares `var` from `expr` and returns its error unchanged. The enclosing function must
// therefore return a type that std::unexpected converts to, such as Status or Result.
#define VARLO_TRY(var, expr)                             \
  auto var = (expr);                                     \
  if (!var) return std::unexpected(var.error())

}  // namespace

Status Init(const fs::path& dir, const std::string& natsHosts, const std::string& updateHost, std::ostream& out) {
  State s;
  std::set<std::string> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = natsHosts.find(',', start);
    // With the input "a,b", the first pass finds the comma at 1 and takes "a". start becomes 2,
    // find returns npos, and substr(2, npos) takes "b". A trailing comma produces an empty host,
    // which is still passed to CheckHost.
    std::string host = natsHosts.substr(start, comma == std::string::npos ? comma : comma - start);
    if (auto st = CheckHost(host); !st) return Wrap("--nats-hosts", st.error());
    // A set catches a host named twice before any file is written.
    if (!seen.insert(host).second) return Fail("--nats-hosts: host \"" + host + "\" is named twice");
    s.natsHosts.push_back(std::move(host));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An empty update host is accepted and stored. AddCustomer then refuses to run until
  // set-update-host supplies one.
  if (!updateHost.empty()) {
    if (auto st = CheckHostPort(updateHost); !st) return Wrap("--update-host", st.error());
  }
  s.updateHost = updateHost;

  // The folder is made (not yet private: it may be someone's folder that
  // is not empty) and locked before it is found empty, so two inits at once
  // cannot both find it empty and write their keys over each other.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  FolderLock lock(dir);
  // The state.json check comes first so that a second init gets a specific message rather than the
  // generic not-empty one.
  if (fs::exists(StateFile(dir), ec)) {
    return Fail(dir.string() + " is already a central folder (state.json exists); init runs once per folder");
  }
  if (!fs::is_empty(dir, ec)) {
    return Fail(dir.string() + " already holds files; init needs a new or empty folder");
  }

  // The folder is made private only once it is known to be empty and ours.
  if (auto st = MakePrivateDirectory(dir); !st) return st;
  const fs::path pki = pkiDir(dir);
  if (auto st = MakePrivateDirectory(pki); !st) return st;
  if (auto st = MakePrivateDirectory(dir / "customers"); !st) return st;

  VARLO_TRY(clientCa, MakeCa("VARLO Central Client CA"));
  VARLO_TRY(routeCa, MakeCa("VARLO Central Route CA"));
  if (auto st = writeIdentity(pki, "client-ca", clientCa.value()); !st) return st;
  if (auto st = writeIdentity(pki, "route-ca", routeCa.value()); !st) return st;
  // The certificates for host i are saved as node-(i+1) and route-(i+1). AddNode continues this
  // numbering and WriteNatsConfig reads it.
  for (std::size_t i = 0; i < s.natsHosts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string& host = s.natsHosts[i];
    VARLO_TRY(node, IssueCertificate(*clientCa, host, Usage::kServer, {host}));
    VARLO_TRY(route, IssueCertificate(*routeCa, host, Usage::kServerAndClient, {host}));
    if (auto st = writeIdentity(pki, "node-" + n, *node); !st) return st;
    if (auto st = writeIdentity(pki, "route-" + n, *route); !st) return st;
  }

  // The product line's update signing pair: agents trust the public key,
  // scripts/sign-build signs with the private one.
  VARLO_TRY(signing, MakeSigningPair());
  if (auto st = WriteFileWithMode(pki / "update-signing-public.pem", signing->certPem, kPublicMode); !st) return st;
  if (auto st = WriteFileWithMode(pki / "update-signing-key.pem", signing->keyPem, kSecretMode); !st) return st;

  // The random tag keeps the central subject different from one central folder to the next.
  VARLO_TRY(tag, RandomHex(8));
  s.centralSubject = "varlo central " + *tag;
  VARLO_TRY(central, IssueCertificate(*clientCa, s.centralSubject, Usage::kClient));
  if (auto st = MakePrivateDirectory(dir / "central"); !st) return st;
  if (auto st = WriteFileWithMode(dir / "central" / "ca.pem", clientCa->certPem, kPublicMode); !st) return st;
  if (auto st = writeIdentity(dir / "central", "client", *central); !st) return st;

  s.routeUser = "route";
  VARLO_TRY(routePassword, RandomHex(24));
  s.routePassword = *routePassword;
  VARLO_TRY(pass, passphrase());
  s.storagePassphrase = *pass;
  VARLO_TRY(salt, RandomHex(kStorageSaltBytes));
  s.storageSaltHex = *salt;
  // AddParty reads this random table back through State::HashTable to compute endpoint hashes, so
  // it must never change once parties exist.
  VARLO_TRY(table, RandomHex(crypto::kEndpointHashTableBytes));
  s.endpointHashTableHex = *table;
  // The state is written last. If any earlier step fails, key files are left without a state.json,
  // and a second init then stops at the not-empty check.
  if (auto st = saveAll(dir, s); !st) return st;
  if (updateHost.empty()) {
    out << "no update host yet: set it with varlo-central set-update-host " << dir.string()
        << " HOST[:PORT] before adding customers\n";
  }
  out << "central folder written to " << dir.string() << "\n"
      << "the central server's identity is in " << (dir / "central").string() << "\n"
      << "sign builds for the update server with " << (pki / "update-signing-key.pem").string() << "\n"
      << "next: varlo-central customer add " << dir.string() << " CUSTOMER\n";
  return Ok();
}

// Issues a new client certificate from the stored client CA, writes the customer's files, and only
// then records the customer in the state.
Status AddCustomer(const fs::path& dir, const std::string& customer, std::ostream& out) {
  if (auto st = CheckCustomerName(customer); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  if (s->customers.contains(customer)) return Fail("customer \"" + customer + "\" already exists");
  if (s->updateHost.empty()) {
    return Fail("the central folder has no update host yet, and a customer's deployment needs one: run "
                "varlo-central set-update-host " + dir.string() + " HOST[:PORT] first");
  }
  std::error_code ec;
  const fs::path folder = customerDir(dir, customer);
  // A leftover folder is refused even when the state does not know the customer, so its files are
  // never overwritten.
  if (fs::exists(folder, ec)) return Fail(folder.string() + " already exists; move it away first");
  VARLO_TRY(clientCa, readIdentity(pkiDir(dir) / "client-ca-cert.pem", pkiDir(dir) / "client-ca-key.pem"));
  VARLO_TRY(tag, RandomHex(8));
  Customer c{"varlo customer " + customer + " " + *tag, {}, "", ""};
  // Each customer's agents encipher their stored passwords with a
  // passphrase and salt of its own: one customer's copy of its deployment
  // does not open another's storage file.
  VARLO_TRY(pass, passphrase());
  c.storagePassphrase = *pass;
  VARLO_TRY(salt, RandomHex(kStorageSaltBytes));
  c.storageSaltHex = *salt;
  VARLO_TRY(identity, IssueCertificate(*clientCa, c.subject, Usage::kClient));
  VARLO_TRY(signingPublic, ReadWholeFile(pkiDir(dir) / "update-signing-public.pem"));
  // The files are written before the state is saved. If saveAll fails, the folder exists without a
  // state entry, and a retry stops at the existing-folder check until the folder is moved.
  if (auto st = WriteCustomerFiles(folder, *s, c, *identity, clientCa->certPem, *signingPublic); !st) return st;
  s->customers.emplace(customer, std::move(c));
  if (auto st = saveAll(dir, *s); !st) return st;
  out << "customer \"" << customer << "\" written to " << folder.string()
      << " (deployment.json, client.pem, ca.pem, update-signing-public.pem: copy them beside the customer's agent)\n"
      << reloadHint(dir, customer) << "\n";
  return Ok();
}

// Replaces the customer's subject with a fresh tagged one and issues a certificate for it. The
// party ids and storage secrets are left untouched.
Status RenewCustomer(const fs::path& dir, const std::string& customer, std::ostream& out) {
  if (auto st = CheckCustomerName(customer); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  const auto it = s->customers.find(customer);
  if (it == s->customers.end()) return Fail("unknown customer \"" + customer + "\"");
  const fs::path folder = customerDir(dir, customer);
  VARLO_TRY(clientCa, readIdentity(pkiDir(dir) / "client-ca-cert.pem", pkiDir(dir) / "client-ca-key.pem"));
  VARLO_TRY(tag, RandomHex(8));
  const std::string subject = "varlo customer " + customer + " " + *tag;
  VARLO_TRY(identity, IssueCertificate(*clientCa, subject, Usage::kClient));
  if (auto st = MakePrivateDirectory(folder); !st) return st;
  // The certificate and key are joined into a single file, which gets the secret mode because it
  // holds the key.
  if (auto st = WriteFileWithMode(folder / "client.pem", identity->certPem + identity->keyPem, kSecretMode); !st) {
    return st;
  }
  it->second.subject = subject;
  if (auto st = saveAll(dir, *s); !st) return st;
  // The expiry is read only after the state is saved. If reading it fails, the command reports an
  // error even though the renewal has already taken effect.
  VARLO_TRY(expiry, CertificateExpiry(identity->certPem));
  out << "customer \"" << customer << "\" has a new certificate in " << (folder / "client.pem").string()
      << " (valid until " << *expiry << "); its party ids stay\n"
      << "copy client.pem beside the customer's agents: a running agent takes it at its next reconnect, with no "
         "restart\n"
      << "the old certificate is refused from the reload on; " << reloadHint(dir, customer) << "\n";
  return Ok();
}

// Moves the customer's folder aside, drops the customer from the state, and then deletes the moved
// folder.
Status RemoveCustomer(const fs::path& dir, const std::string& customer, std::ostream& out) {
  if (auto st = CheckCustomerName(customer); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  const auto it = s->customers.find(customer);
  if (it == s->customers.end()) return Fail("unknown customer \"" + customer + "\"");
  // The party count is taken before the erase, for the final message.
  const std::size_t parties = it->second.parties.size();
  // The customer's folder is first moved aside (one rename, so it is either
  // still whole or out of the way), then the customer leaves the state, then
  // the folder is deleted; whatever fails is said, with what is left where.
  std::error_code ec;
  const fs::path folder = customerDir(dir, customer);
  VARLO_TRY(tag, RandomHex(4));
  // For the customer "acme", this gives customers/.acme.removed-TAG. The leading dot and the
  // random tag keep it apart from the real customer folders.
  const fs::path aside = dir / "customers" / ("." + customer + ".removed-" + *tag);
  const bool hadFolder = fs::exists(folder, ec);
  if (hadFolder) {
    fs::rename(folder, aside, ec);
    if (ec) return Fail("remove customer \"" + customer + "\": move " + folder.string() + " aside: " + ec.message());
  }
  s->customers.erase(it);
  // The rename back is a best-effort restore whose error is ignored. When there was no folder,
  // that rename simply fails and sets ec.
  if (auto st = saveAll(dir, *s); !st) {
    fs::rename(aside, folder, ec);
    return st;
  }
  if (hadFolder) {
    fs::remove_all(aside, ec);
    if (ec) {
      return Fail("customer \"" + customer + "\" is removed from the central folder, but its files in " +
                  aside.string() + " could not be deleted: " + ec.message() + " (delete them by hand)");
    }
  }
  out << "customer \"" << customer << "\" removed with its " << parties
      << " party id(s); its identity is refused once every node has reloaded\n"
      << reloadHint(dir, customer) << "\n";
  return Ok();
}

// Accepts a party id only if no customer owns it and its endpoint hash collides with no existing
// id.
Status AddParty(const fs::path& dir, const std::string& customer, const std::string& party, std::ostream& out) {
  if (auto st = CheckCustomerName(customer); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  const auto it = s->customers.find(customer);
  if (it == s->customers.end()) return Fail("unknown customer \"" + customer + "\"");
  // The same table is used for every hash in this command, so the comparisons below are consistent
  // with the hash CheckPartyId returned.
  const auto table = s->HashTable();
  VARLO_TRY(hash, CheckPartyId(party, table));
  // An exact duplicate is reported with its owner before the weaker hash check runs.
  if (auto owner = s->OwnerOf(party)) {
    return Fail("party id \"" + party + "\" already belongs to customer \"" + *owner + "\"");
  }
  // Party ids that normalise alike share an endpoint hash, and so the
  // subject the central server pings: one of them could answer for both.
  for (const auto& [name, c] : s->customers) {
    for (const auto& other : c.parties) {
      if (crypto::GenerateEndpointHash(other, table) == *hash) {
        return Fail("party id \"" + party + "\" has the same endpoint hash as party id \"" + other +
                    "\" of customer \"" + name + "\" (they differ only in case, marks or removed characters)");
      }
    }
  }
  it->second.parties.push_back(party);
  if (auto st = saveAll(dir, *s); !st) return st;
  out << "party id \"" << party << "\" belongs to customer \"" << customer << "\" (endpoint hash " << *hash << ")\n"
      << "the central server reaches it as " << customer << ".rpc." << party
      << ".<method> at once: party ids need no change on the messaging nodes\n"
      << "an instance already online announces itself at the next discover: varlo-rpc --central " << dir.string()
      << " fleet sends one\n";
  return Ok();
}

// Takes no customer name: the owner is looked up from the party id in the state.
Status RemoveParty(const fs::path& dir, const std::string& party, std::ostream& out) {
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  const auto owner = s->OwnerOf(party);
  if (!owner) return Fail("party id \"" + party + "\" belongs to no customer");
  auto& parties = s->customers[*owner].parties;
  // std::erase removes every entry equal to the party id, so duplicates in the list go as well.
  std::erase(parties, party);
  if (auto st = saveAll(dir, *s); !st) return st;
  out << "party id \"" << party << "\" removed from customer \"" << *owner
      << "\"; the central server no longer trusts its events (no change on the messaging nodes)\n";
  return Ok();
}

namespace {

// Writes every customer's deployment.json again from the state (after a
// change of the hosts it names); says which folders changed.
Status rewriteDeployments(const fs::path& dir, const State& s, std::ostream& out) {
  // Stops at the first write that fails. Folders rewritten before it stay rewritten and are
  // reported, and the caller has already saved the state.
  for (const auto& [name, customer] : s.customers) {
    const fs::path folder = customerDir(dir, name);
    if (auto st = WriteFileWithMode(folder / "deployment.json", CustomerDeploymentJson(s, customer), kSecretMode);
        !st) {
      return st;
    }
    out << "rewrote " << (folder / "deployment.json").string() << "\n";
  }
  if (!s.customers.empty()) {
    out << "copy each customer's deployment.json beside its agents again; an agent reads it at its start\n";
  }
  return Ok();
}

}  // namespace

// The host is validated before the lock is taken. Deployments are rewritten after the state is
// saved, because deployment.json names this host.
Status SetUpdateHost(const fs::path& dir, const std::string& updateHost, std::ostream& out) {
  if (auto st = CheckHostPort(updateHost); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  s->updateHost = updateHost;
  if (auto st = saveAll(dir, *s); !st) return st;
  out << "update host is " << updateHost << "\n";
  return rewriteDeployments(dir, *s, out);
}

// Adds one messaging node: it issues the node and route certificates, records the host, and
// rewrites every deployment.json.
Status AddNode(const fs::path& dir, const std::string& host, std::ostream& out) {
  if (auto st = CheckHost(host); !st) return st;
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  if (std::find(s->natsHosts.begin(), s->natsHosts.end(), host) != s->natsHosts.end()) {
    return Fail("node \"" + host + "\" is already one of the messaging nodes");
  }
  const fs::path pki = pkiDir(dir);
  VARLO_TRY(clientCa, readIdentity(pki / "client-ca-cert.pem", pki / "client-ca-key.pem"));
  VARLO_TRY(routeCa, readIdentity(pki / "route-ca-cert.pem", pki / "route-ca-key.pem"));
  // With two hosts already, this gives "3", so the new files are node-3 and route-3. That matches
  // Init's numbering and the loop in WriteNatsConfig.
  const std::string n = std::to_string(s->natsHosts.size() + 1);
  VARLO_TRY(node, IssueCertificate(*clientCa, host, Usage::kServer, {host}));
  VARLO_TRY(route, IssueCertificate(*routeCa, host, Usage::kServerAndClient, {host}));
  // The certificates are written before the host is recorded. If saveAll fails, the next AddNode
  // reuses the same number and overwrites them.
  if (auto st = writeIdentity(pki, "node-" + n, *node); !st) return st;
  if (auto st = writeIdentity(pki, "route-" + n, *route); !st) return st;
  s->natsHosts.push_back(host);
  if (auto st = saveAll(dir, *s); !st) return st;
  out << "node " << n << " is " << host << "; run varlo-central nats-config " << dir.string()
      << ", give every node its new file and restart the nodes one at a time (a node's routes are read at its "
         "start)\n";
  return rewriteDeployments(dir, *s, out);
}

// Rebuilds the nats folder from the state and pki on every run: CA copies, each node's identities,
// its configuration and its systemd unit.
Status WriteNatsConfig(const fs::path& dir, std::ostream& out) {
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  const fs::path pki = pkiDir(dir);
  const fs::path nats = dir / "nats";
  if (auto st = MakePrivateDirectory(nats); !st) return st;
  VARLO_TRY(clientCa, ReadWholeFile(pki / "client-ca-cert.pem"));
  VARLO_TRY(routeCa, ReadWholeFile(pki / "route-ca-cert.pem"));
  if (auto st = WriteFileWithMode(nats / "ca.pem", *clientCa, kPublicMode); !st) return st;
  if (auto st = WriteFileWithMode(nats / "route-ca.pem", *routeCa, kPublicMode); !st) return st;
  // Node numbers run from 1, and node N belongs to natsHosts[N - 1].
  for (std::size_t node = 1; node <= s->natsHosts.size(); ++node) {
    const std::string n = std::to_string(node);
    for (const auto& name : {"node-" + n, "route-" + n}) {
      VARLO_TRY(id, readIdentity(pki / (name + "-cert.pem"), pki / (name + "-key.pem")));
      if (auto st = writeIdentity(nats, name, *id); !st) return st;
    }
    // The configuration holds the route password.
    if (auto st = WriteFileWithMode(nats / ("nats-" + n + ".conf"), NatsConfig(*s, node), kSecretMode); !st) {
      return st;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(nats, ec);
    // If the absolute path cannot be found, the unit is given the path as it stands.
    const std::string unit = NodeServiceUnit(ec ? nats : absolute, node, OwnerName(dir), NatsServerProgram());
    if (auto st = WriteFileWithMode(nats / NodeServiceFile(node), unit, kPublicMode); !st) return st;
    out << "wrote " << (nats / ("nats-" + n + ".conf")).string() << " for " << s->natsHosts[node - 1] << " and "
        << NodeServiceFile(node) << " (a systemd unit that runs it)\n";
  }
  if (auto st = WritePartyMap(dir, *s); !st) return st;
  // The warning is printed only when a local version text is found. A version that cannot be
  // parsed gets the same warning as an old one.
  if (const auto text = LocalServerVersionText()) {
    const auto version = ParseServerVersion(*text);
    if (!version || !IsRecommendedServer(*version)) {
      out << "warning: the nats-server here is " << *text << "; run " << kRecommendedServer
          << " or later in production (older servers let a sender forge the request-info header and mishandle "
             "reloads with service imports); this layout also runs on older ones, for tests\n";
    }
  }
  out << "start a node from inside " << nats.string() << ": nats-server -c nats-N.conf\n"
      << "apply a change of customers to running nodes: varlo-central reload " << dir.string()
      << " CUSTOMER... on every node's machine (each node is reloaded twice)\n";
  return Ok();
}

Status List(const fs::path& dir, std::ostream& out) {
  // The lock is taken even for reading, so the listing never sees a state half written by another
  // command.
  FolderLock lock(dir);
  VARLO_TRY(s, LoadState(dir));
  out << "messaging nodes:";
  for (const auto& host : s->natsHosts) out << " " << host;
  out << "\nupdate host: " << s->updateHost << "\n";
  if (s->customers.empty()) out << "no customers\n";
  for (const auto& [name, c] : s->customers) {
    const auto pem = ReadWholeFile(customerDir(dir, name) / "client.pem");
    // A missing or unreadable client.pem does not stop the listing: the customer's line shows
    // "unknown" with the error instead.
    const auto expiry = pem ? CertificateExpiry(*pem) : Result<std::string>(std::unexpected(pem.error()));
    out << "customer " << name << " (certificate valid until "
        << (expiry ? *expiry : "unknown: " + expiry.error().message) << ")\n";
    for (const auto& party : c.parties) out << "  party " << party << "\n";
  }
  return Ok();
}

}  // namespace varlo::central
