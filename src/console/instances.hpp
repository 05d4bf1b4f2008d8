#pragma once
// The console's view of the configured instances: reading them, changing a
// stored status, creating and replacing records, and the decisions behind
// saving the editor's form. Every change goes through the storage lock
// (reload, change, write) so that concurrent console actions never lose one
// another's changes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/storage.hpp"

namespace varlo::agent {
class Endpoint;
}

namespace varlo::console {

// Re-reads the storage file and returns its instance list.
std::vector<config::TInstance> getInstances();

// Sets the stored status of the first instance with `partyID` and writes the
// file; "instance not found: <party id>" when there is none.
[[nodiscard]] varlo::Status enableInstance(const std::string& partyID);
[[nodiscard]] varlo::Status disableInstance(const std::string& partyID);

// Appends the record to the stored list and writes the file.
[[nodiscard]] varlo::Status createInstance(const config::TInstance& instance);
// Replaces the first stored instance with `partyID` by the record (same
// position) and writes the file; "instance not found: <party id>" when none.
[[nodiscard]] varlo::Status updateInstance(const std::string& partyID, const config::TInstance& instance);

// The record a test or a save works with: the submitted one, except that a
// password field left empty takes the stored value when the party id names a
// stored instance. Stored passwords never travel through the page, so this is
// how an edit without retyping them keeps them. The SQL password is sent to
// the server the record names (by a test at once; after a save by the
// diagnostics, the companies page and the service), so the stored one stands
// in for an empty field only while host, port and user are the ones it was
// stored with; otherwise it is held back and must be typed.
struct EffectiveInstance {
  config::TInstance record;
  bool sqlPasswordWithheld = false;
};
EffectiveInstance effectiveInstance(const config::TInstance& submitted);

// A fresh version-4 UUID, 36 characters of lower-case hexadecimal in groups
// of 8, 4, 4, 4 and 12, from the system's secure random source.
[[nodiscard]] Result<std::string> newPartyID();

// Saves the editor's record. An empty party id gets a fresh one (drawn once
// more, without another comparison, if it happens to be taken); a party id
// that came with the form replaces the stored instance of that id, or is
// added again when that instance is gone. The status is not the form's: a
// replaced instance keeps its stored status, an added one has none. On
// success `saved` holds the record as written. `drawPartyID` is where fresh
// party ids come from.
using PartyIDSource = std::function<Result<std::string>()>;
[[nodiscard]] varlo::Status saveInstance(const config::TInstance& effective, config::TInstance* saved = nullptr,
                                  const PartyIDSource& drawPartyID = newPartyID);

// The running endpoint of an instance (by the endpoint hash of its party id),
// or null when the service did not start one for it.
std::shared_ptr<agent::Endpoint> endpointOf(const std::string& partyID);

// The record a page may carry: both password fields emptied.
config::TInstance withoutPasswords(config::TInstance instance);

// True when the status counts as running; every other value is stopped.
bool isRunning(const config::TInstance& instance);

}  // namespace varlo::console
