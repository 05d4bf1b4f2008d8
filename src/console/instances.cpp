/*
 * Reads and changes the stored instance list, and decides what the editor's form turns into before
 * a test or a save. Reads copy the list out through config::ReadStorage. Every change runs as a
 * callback inside config::ChangeStorage, which finds the record by party id and edits it in place.
 * effectiveInstance fills empty password fields from the stored record, and saveInstance then
 * writes that result, giving a fresh record a random party id. endpointOf goes from a party id,
 * through its endpoint hash, to the agent's running endpoint.
 */
#include "console/instances.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "agent/registry.hpp"
#include "base/hex.hpp"
#include "config/deployment.hpp"
#include "console/secure_random.hpp"
#include "crypto/endpoint_hash.hpp"

namespace varlo::console {

using config::StorageData;
using config::TInstance;

namespace {

// The error text names the missing party id; enableInstance, disableInstance and updateInstance
// all return it.
std::unexpected<Error> notFound(const std::string& partyID) {
  return Fail(fmt::format("instance not found: {}", partyID));
}

// Returns a pointer into the vector being changed, so it stays valid only inside the storage
// callback that called it.
TInstance* findInstance(StorageData& storage, const std::string& partyID) {
  auto it = std::find_if(storage.Instances.begin(), storage.Instances.end(),
                         [&](const TInstance& i) { return i.PartyID == partyID; });
  return it == storage.Instances.end() ? nullptr : &*it;
}

// The lookup and the change run inside one ChangeStorage callback, so both act on the same
// reloaded list.
varlo::Status setStatus(const std::string& partyID, const char* status) {
  return config::ChangeStorage([&](StorageData& storage) -> varlo::Status {
    TInstance* instance = findInstance(storage, partyID);
    if (instance == nullptr) return notFound(partyID);
    instance->Status = status;
    return Ok();
  });
}

}  // namespace

// Copies the list out under the read lock so the caller does not hold it.
std::vector<TInstance> getInstances() {
  std::vector<TInstance> instances;
  config::ReadStorage([&](const StorageData& storage) { instances = storage.Instances; });
  return instances;
}

varlo::Status enableInstance(const std::string& partyID) { return setStatus(partyID, config::kStatusRunning); }

varlo::Status disableInstance(const std::string& partyID) { return setStatus(partyID, config::kStatusStopped); }

varlo::Status createInstance(const TInstance& instance) {
  return config::ChangeStorage([&](StorageData& storage) -> varlo::Status {
    storage.Instances.push_back(instance);
    return Ok();
  });
}

varlo::Status updateInstance(const std::string& partyID, const TInstance& instance) {
  return config::ChangeStorage([&](StorageData& storage) -> varlo::Status {
    TInstance* stored = findInstance(storage, partyID);
    if (stored == nullptr) return notFound(partyID);
    *stored = instance;
    return Ok();
  });
}

namespace {

// An empty id (a record never saved) returns without reading storage.
std::optional<TInstance> storedInstance(const std::string& partyID) {
  if (partyID.empty()) return std::nullopt;
  for (auto& stored : getInstances()) {
    if (stored.PartyID == partyID) return std::move(stored);
  }
  return std::nullopt;
}

// Each password is copied together with its stored companion field, so the pair stays consistent.
TInstance withStoredPasswords(const TInstance& submitted, const std::optional<TInstance>& stored) {
  TInstance effective = submitted;
  if (!stored) return effective;
  // The stored value comes with the text it was read from, so a password
  // that could not be deciphered is written back unchanged.
  if (effective.MssqlPwd.empty()) {
    effective.MssqlPwd = stored->MssqlPwd;
    effective.mssqlPwdStored = stored->mssqlPwdStored;
  }
  if (effective.PohodaPwd.empty()) {
    effective.PohodaPwd = stored->PohodaPwd;
    effective.pohodaPwdStored = stored->pohodaPwdStored;
  }
  return effective;
}

bool sameSqlLogin(const TInstance& a, const TInstance& b) {
  return a.MssqlHost == b.MssqlHost && a.MssqlPort == b.MssqlPort && a.MssqlUser == b.MssqlUser;
}

}  // namespace

EffectiveInstance effectiveInstance(const TInstance& submitted) {
  const std::optional<TInstance> stored = storedInstance(submitted.PartyID);
  EffectiveInstance effective{withStoredPasswords(submitted, stored), false};
  // Example: stored host A, user "sa", with a password; the form names host B and leaves the
  // password empty. The stored password is cleared again and the flag is set. With the same host,
  // port and user it is kept.
  if (stored && submitted.MssqlPwd.empty() && !stored->MssqlPwd.empty() && !sameSqlLogin(submitted, *stored)) {
    effective.record.MssqlPwd.clear();
    effective.record.mssqlPwdStored.reset();
    effective.sqlPasswordWithheld = true;
  }
  return effective;
}

Result<std::string> newPartyID() {
  auto bytes = secureRandomBytes(16);
  if (!bytes) return Wrap("failed to generate party id", bytes.error());
  auto& b = *bytes;
  // Keeps the low nibble and sets the high one to 4; 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10; 0xFF becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hexadecimal grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    AppendHex(out, b[i]);
  }
  return out;
}

varlo::Status saveInstance(const TInstance& effective, TInstance* saved, const PartyIDSource& drawPartyID) {
  TInstance record = effective;
  const bool fresh = record.PartyID.empty();
  if (fresh) {
    auto id = drawPartyID();
    if (!id) return std::unexpected(id.error());
    record.PartyID = *id;
  }
  // A fresh id that collides is drawn once more; the second draw is not
  // compared again (a collision of two random 122-bit values).
  std::string spare;
  // Both draws happen before ChangeStorage, so a failing random source stops the save before
  // storage is touched, and the callback itself cannot fail on a draw.
  if (fresh) {
    auto id = drawPartyID();
    if (!id) return std::unexpected(id.error());
    spare = *id;
  }
  auto st = config::ChangeStorage([&](StorageData& storage) -> varlo::Status {
    TInstance* stored = findInstance(storage, record.PartyID);
    // Only a freshly drawn id switches to the spare; an id that came with the form replaces the
    // stored record instead.
    if (stored != nullptr && fresh) {
      record.PartyID = spare;
      stored = nullptr;
    }
    // The form carries no status: an edited instance keeps its stored one
    // (so saving does not disable it), an added one starts without (read
    // back as stopped). A status posted with the form is never taken.
    if (stored != nullptr) {
      record.Status = stored->Status;
      *stored = record;
    } else {
      record.Status.clear();
      storage.Instances.push_back(record);
    }
    return Ok();
  });
  // `saved` is written only on success and then carries the final party id and status.
  if (st && saved != nullptr) *saved = record;
  return st;
}

std::shared_ptr<agent::Endpoint> endpointOf(const std::string& partyID) {
  // Null when the hash cannot be made or no endpoint is registered under it.
  auto hash = crypto::GenerateEndpointHash(partyID, config::CurrentDeployment().endpointHashTable);
  if (!hash) return nullptr;
  return agent::getEndpoint(*hash);
}

// Takes the record by value, so the caller's copy keeps its passwords.
TInstance withoutPasswords(TInstance instance) {
  instance.MssqlPwd.clear();
  instance.PohodaPwd.clear();
  instance.mssqlPwdStored.reset();
  instance.pohodaPwdStored.reset();
  return instance;
}

// Compares against the running constant only; an empty status is stopped.
bool isRunning(const TInstance& instance) { return instance.Status == config::kStatusRunning; }

}  // namespace varlo::console
