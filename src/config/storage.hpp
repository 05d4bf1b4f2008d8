#pragma once
// The storage file "data": the configured instances, the generated company
// identifiers, the access record (carried through unchanged) and the version
// of the last downloaded update. One process-wide record mirrors the file;
// passwords are plain in memory and enciphered in the file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/records.hpp"
#include "crypto/cipher.hpp"

namespace varlo::config {

struct StorageData {
  std::optional<TAgentAccess> Access;
  std::vector<TInstance> Instances;
  std::vector<TIdentifier> Identifiers;
  std::optional<std::string> Version;

  // Writes the record to the storage file. The caller holds the storage lock.
  [[nodiscard]] Status Flush() const;
  // Re-reads the storage file into this record (see loadStorage). The caller
  // holds the storage lock.
  [[nodiscard]] Status Reload();
};

// Start-up: fixes the working directory, the paths of "data" and "logs" and
// the cipher, resets the record to its defaults and loads the file.
[[nodiscard]] Status InitStorage(const std::filesystem::path& workingDir, crypto::Cipher cipher);

const std::filesystem::path& WorkingDir();
const std::filesystem::path& DataFile();
const crypto::Cipher& StorageCipher();

// Why the storage file failed to load when it was last read; empty when it
// loaded or did not exist. A file in that state is kept aside, never written
// over, by the next Flush.
std::string StorageLoadFailure();

// Reads the storage file into `into`; logs what it finds wrong. The record is
// left unchanged when the file cannot be read or parsed.
[[nodiscard]] Status loadStorage(StorageData& into);

// The file's text for a record (passwords enciphered).
[[nodiscard]] Result<std::string> SerializeStorage(const StorageData& data, const crypto::Cipher& cipher);

// Every access to the process-wide record goes through the storage lock.
// A copy of the record as it stands.
StorageData StorageSnapshot();
// The agent version the record holds, without a copy of the whole record.
std::optional<std::string> StoredVersion();
// The company identifiers the record holds.
std::vector<TIdentifier> StoredIdentifiers();
// Runs `fn` on the record while holding the lock.
void WithStorage(const std::function<void(StorageData&)>& fn);
// Runs `fn` on the record as the storage file holds it, under the lock: the
// file is read again unless it is unchanged since the record was last loaded
// from it (and the record not touched since). An unreadable file leaves the
// record as it stands.
void ReadStorage(const std::function<void(const StorageData&)>& fn);
// Reload, change, Flush as one step under the lock, so that concurrent
// changes never lose one another. The change's error skips the Flush.
[[nodiscard]] Status ChangeStorage(const std::function<Status(StorageData&)>& change);

}  // namespace varlo::config
