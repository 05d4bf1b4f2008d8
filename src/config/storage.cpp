#include "config/storage.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/log.hpp"
#include "config/storage_json.hpp"
#include "platform/files.hpp"

namespace varlo::config {

namespace {

// What tells one version of the storage file from another without reading
// it: every write replaces the file, which gives it a new modification time.
struct FileStamp {
  std::filesystem::file_time_type written;
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
  std::error_code ec;
  FileStamp stamp;
  stamp.written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  stamp.size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return stamp;
}

struct Module {
  std::filesystem::path workingDir;
  std::filesystem::path dataFile;
  std::optional<crypto::Cipher> cipher;
  StorageData storage;
  std::mutex mu;  // held over every access to `storage`
  // Why the storage file failed to load the last time it was read; empty
  // when it loaded or was absent. While set, the file holds something the
  // record does not, so it must not be written over.
  std::mutex unreadableMu;
  std::string unreadable;
  // The file's stamp when `storage` was last loaded from it and left
  // unchanged since; empty when unknown. Under `mu`.
  std::optional<FileStamp> loadedFrom;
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

void noteLoad(std::string failure) {
  auto& m = module();
  std::lock_guard lock(m.unreadableMu);
  m.unreadable = std::move(failure);
}

// "<data>.unreadable-<date>-<time>", with a counter should that name be taken.
std::filesystem::path asideName(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::filesystem::path base = file;
  base += std::string(".unreadable-") + stamp;
  std::filesystem::path candidate = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(candidate, ec) || ec; ++n) {
    candidate = base;
    candidate += "-";
    candidate += std::to_string(n);
    if (n > 1000) break;
  }
  return candidate;
}

// A file that failed to load is never written over: before the first write
// after such a load it is renamed aside, and the log says where and why.
// When it cannot be moved, nothing is written.
Status keepUnreadableAside(const std::filesystem::path& file) {
  auto& m = module();
  std::lock_guard lock(m.unreadableMu);
  if (m.unreadable.empty()) return Ok();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    m.unreadable.clear();
    return Ok();
  }
  const auto aside = asideName(file);
  std::filesystem::rename(file, aside, ec);
  if (ec) {
    return Fail("storage file could not be read (" + m.unreadable + ") and could not be kept aside: rename " +
                file.string() + " " + aside.string() + ": " + ec.message());
  }
  Log("Storage file could not be read (" + m.unreadable + "); kept it as", aside,
      "and writing a new one");
  m.unreadable.clear();
  return Ok();
}

// Temporary files of writes that never finished (the process was killed
// between writing and renaming) are removed once they are old enough that no
// write can still be working on them.
void removeStaleTemporaryFiles(const std::filesystem::path& dataFile) {
  constexpr auto kStale = std::chrono::minutes(10);
  const std::string prefix = dataFile.filename().string() + ".tmp-";
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(dataFile.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code timeEc;
    const auto written = std::filesystem::last_write_time(it->path(), timeEc);
    if (timeEc || now - written < kStale) continue;
    std::error_code removeEc;
    std::filesystem::remove(it->path(), removeEc);
  }
}

}  // namespace

std::string StorageLoadFailure() {
  auto& m = module();
  std::lock_guard lock(m.unreadableMu);
  return m.unreadable;
}

const std::filesystem::path& WorkingDir() { return module().workingDir; }
const std::filesystem::path& DataFile() { return module().dataFile; }
const crypto::Cipher& StorageCipher() { return *module().cipher; }

Status InitStorage(const std::filesystem::path& workingDir, crypto::Cipher cipher) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  m.workingDir = workingDir;
  m.dataFile = workingDir / "data";
  m.loadedFrom.reset();
  SetLogsFile(workingDir / "logs");
  m.cipher = std::move(cipher);
  m.storage = StorageData{};
  (void)loadStorage(m.storage);  // its failures are logged; the defaults stay
  removeStaleTemporaryFiles(m.dataFile);
  return Ok();
}

Status loadStorage(StorageData& into) {
  const auto& file = module().dataFile;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    noteLoad("");
    return Ok();
  }

  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    Error err{"open " + file.string() + ": cannot be read"};
    Log("Error loading storage file, resetting to defaults:", err);
    noteLoad(err.message);
    return std::unexpected(err);
  }

  auto parsed = ParseStorageText(buffer.str());
  if (!parsed) {
    Log("Error parsing storage file, resetting to defaults:", parsed.error());
    noteLoad(parsed.error().message);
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
  noteLoad("");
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
  if (auto st = keepUnreadableAside(module().dataFile); !st) return st;
  return platform::ReplaceFileContents(module().dataFile, *text);
}

Status StorageData::Reload() { return loadStorage(*this); }

StorageData StorageSnapshot() {
  auto& m = module();
  std::lock_guard lock(m.mu);
  return m.storage;
}

std::optional<std::string> StoredVersion() {
  auto& m = module();
  std::lock_guard lock(m.mu);
  return m.storage.Version;
}

std::vector<TIdentifier> StoredIdentifiers() {
  auto& m = module();
  std::lock_guard lock(m.mu);
  return m.storage.Identifiers;
}

void WithStorage(const std::function<void(StorageData&)>& fn) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  m.loadedFrom.reset();  // `fn` may change the record or reload it
  fn(m.storage);
}

void ReadStorage(const std::function<void(const StorageData&)>& fn) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  // The stamp is taken before reading: a write between the two leaves a
  // stamp that no longer matches, and the next read loads the file again.
  // Modification times are coarse (a clock tick on Linux), so two writes
  // close together can leave the same time and size: a stamp is trusted
  // only once it is old enough that any later write must show a new time.
  const std::optional<FileStamp> stamp = stampOf(m.dataFile);
  if (!stamp || stamp != m.loadedFrom) {
    m.loadedFrom.reset();
    constexpr auto kSettled = std::chrono::seconds(2);
    const bool settled =
        stamp && std::filesystem::file_time_type::clock::now() - stamp->written > kSettled;
    // An unreadable file keeps the record as it stands (and is read again).
    if (loadStorage(m.storage) && settled) m.loadedFrom = stamp;
  }
  fn(m.storage);
}

Status ChangeStorage(const std::function<Status(StorageData&)>& change) {
  auto& m = module();
  std::lock_guard lock(m.mu);
  m.loadedFrom.reset();
  // A bad file is logged; the record as it stands is changed and written,
  // and Flush first keeps the bad file aside.
  (void)m.storage.Reload();
  if (auto st = change(m.storage); !st) return st;
  return m.storage.Flush();
}

}  // namespace varlo::config
