#include "config/storage.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "config/log.hpp"
#include "config/storage_json.hpp"
#include "platform/files.hpp"

namespace varlo::config {

namespace {

struct Module {
  std::filesystem::path workingDir;
  std::filesystem::path dataFile;
  std::optional<crypto::Cipher> cipher;
  StorageData storage;
  std::mutex mu;  // held over every access to `storage`
};

Module& module() {
  static Module m;
  return m;
}

// Deciphers one password in place; on failure keeps the stored text and
// remembers it so that Flush writes it back unchanged.
bool decipher(std::string& field, std::optional<std::string>& stored, const char* what) {
  auto plain = module().cipher->Decode(field);
  if (!plain) {
    Log(what, plain.error());
    stored = field;
    return false;
  }
  field = std::move(*plain);
  stored.reset();
  return true;
}

Result<std::string> encipher(const std::string& plain, const std::optional<std::string>& stored,
                             const crypto::Cipher& cipher) {
  if (stored && *stored == plain) return plain;
  return cipher.Encode(plain);
}

}  // namespace

const std::filesystem::path& WorkingDir() { return module().workingDir; }
const std::filesystem::path& DataFile() { return module().dataFile; }
const crypto::Cipher& StorageCipher() { return *module().cipher; }

Status InitStorage(const std::filesystem::path& workingDir, crypto::Cipher cipher) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  m.workingDir = workingDir;
  m.dataFile = workingDir / "data";
  SetLogsFile(workingDir / "logs");
  m.cipher = std::move(cipher);
  m.storage = StorageData{};
  (void)loadStorage(m.storage);  // its failures are logged; the defaults stay
  return Ok();
}

Status loadStorage(StorageData& into) {
  const auto& file = module().dataFile;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return Ok();

  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    Error err{"open " + file.string() + ": cannot be read"};
    Log("Error loading storage file, resetting to defaults:", err);
    return std::unexpected(err);
  }

  auto parsed = ParseStorageText(buffer.str());
  if (!parsed) {
    Log("Error parsing storage file, resetting to defaults:", parsed.error());
    return std::unexpected(parsed.error());
  }
  if (!parsed->instances) {
    Log("Warning: Storage.instances is not an array, resetting to empty array");
    parsed->instances.emplace();
  }
  if (!parsed->identifiers) {
    Log("Warning: Storage.identifiers is not an array, resetting to empty array");
    parsed->identifiers.emplace();
  }
  for (auto& instance : *parsed->instances) {
    if (!decipher(instance.MssqlPwd, instance.mssqlPwdStored, "Error decrypting MSSQL password:")) {
      // The accounting password stays as read, too.
      instance.pohodaPwdStored = instance.PohodaPwd;
      continue;
    }
    decipher(instance.PohodaPwd, instance.pohodaPwdStored, "Error decrypting Pohoda password:");
  }
  for (auto& instance : *parsed->instances) {
    if (instance.Status.empty()) instance.Status = kStatusStopped;
  }
  into.Access = std::move(parsed->access);
  into.Instances = std::move(*parsed->instances);
  into.Identifiers = std::move(*parsed->identifiers);
  into.Version = std::move(parsed->version);
  return Ok();
}

Result<std::string> SerializeStorage(const StorageData& data, const crypto::Cipher& cipher) {
  std::vector<TInstance> instances = data.Instances;
  for (auto& instance : instances) {
    auto mssql = encipher(instance.MssqlPwd, instance.mssqlPwdStored, cipher);
    if (!mssql) return std::unexpected(mssql.error());
    instance.MssqlPwd = std::move(*mssql);
    auto pohoda = encipher(instance.PohodaPwd, instance.pohodaPwdStored, cipher);
    if (!pohoda) return std::unexpected(pohoda.error());
    instance.PohodaPwd = std::move(*pohoda);
  }
  return WriteStorageText(data.Access, instances, data.Identifiers, data.Version);
}

Status StorageData::Flush() const {
  auto text = SerializeStorage(*this, *module().cipher);
  if (!text) return std::unexpected(text.error());
  return platform::ReplaceFileContents(module().dataFile, *text);
}

Status StorageData::Reload() { return loadStorage(*this); }

StorageData StorageSnapshot() {
  auto& m = module();
  std::lock_guard lock(m.mu);
  return m.storage;
}

void WithStorage(const std::function<void(StorageData&)>& fn) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  fn(m.storage);
}

Status ChangeStorage(const std::function<Status(StorageData&)>& change) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  (void)m.storage.Reload();  // a bad file is logged; the record as it stands is changed and written
  if (auto st = change(m.storage); !st) return st;
  return m.storage.Flush();
}

}  // namespace varlo::config
