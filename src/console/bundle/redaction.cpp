// The configuration as the support bundle shows it: the storage record with
// every password replaced by its state, and the deployment settings that
// hold no secret.
#include <algorithm>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/hex.hpp"
#include "codec/json_writer.hpp"
#include "console/bundle/support_bundle.hpp"

namespace varlo::console {

namespace {

void text(codec::JsonWriter& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.String(value);
}

void instance(codec::JsonWriter& w, const config::TInstance& i) {
  w.BeginObject();
  text(w, "type", i.Type);
  text(w, "status", i.Status);
  text(w, "party_id", i.PartyID);
  text(w, "mssql_host", i.MssqlHost);
  w.Key("mssql_port");
  w.Integer(i.MssqlPort);
  text(w, "mssql_user", i.MssqlUser);
  text(w, "mssql_pwd", SecretState(i.MssqlPwd, i.mssqlPwdStored));
  text(w, "mssql_prefix", i.MssqlPrefix);
  text(w, "pohoda_docs", i.PohodaDocs);
  text(w, "pohoda_exe", i.PohodaExe);
  text(w, "pohoda_user", i.PohodaUser);
  text(w, "pohoda_pwd", SecretState(i.PohodaPwd, i.pohodaPwdStored));
  text(w, "Action", i.Action);
  w.EndObject();
}

void access(codec::JsonWriter& w, const std::optional<config::TAgentAccess>& a) {
  if (!a) return w.Null();
  w.BeginObject();
  const std::pair<const char*, bool> flags[] = {{"compute_productivity", a->ComputeProductivity},
                                                {"compute_payslips", a->ComputePayslips},
                                                {"compute_obrat_dph", a->ComputeObratDph},
                                                {"compute_monitoring", a->ComputeMonitoring}};
  for (const auto& [key, value] : flags) {
    w.Key(key);
    w.Bool(value);
  }
  w.Key("companies");
  if (!a->Companies) {
    w.Null();
  } else {
    w.BeginArray();
    for (const config::Company& c : *a->Companies) {
      w.BeginObject();
      text(w, "ico", c.ICO);
      w.Key("employess");
      w.Bool(c.Employees);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// The keys of the deployment file, when it can be read; a key that is not a
// plain name is left out of the list as well.
std::vector<std::string> fileKeys(const std::filesystem::path& file) {
  std::vector<std::string> keys;
  if (file.empty()) return keys;
  std::ifstream in(file, std::ios::binary);
  if (!in) return keys;
  std::string content(kBundleFileBytes, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  const auto root = nlohmann::json::parse(content, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return keys;
  for (const auto& [key, value] : root.items()) {
    const bool plain = !key.empty() && key.size() <= 64 && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                                 "0123456789_") == std::string::npos;
    if (plain) keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::string SecretState(const std::string& value, const std::optional<std::string>& storedUndeciphered) {
  const char* state = value.empty() ? "(empty)" : "(set)";
  if (storedUndeciphered && *storedUndeciphered == value) {
    return value.empty() ? "(empty; could not be deciphered)" : "(set; could not be deciphered)";
  }
  return state;
}

std::string RedactedStorageJson(const config::StorageData& data, std::string_view loadFailure) {
  std::string out;
  codec::JsonWriter w(out, 2);
  w.BeginObject();
  w.Key("instances");
  w.BeginArray();
  for (const config::TInstance& i : data.Instances) instance(w, i);
  w.EndArray();
  w.Key("identifiers");
  w.BeginArray();
  for (const config::TIdentifier& id : data.Identifiers) {
    w.BeginObject();
    text(w, "party_id", id.PartyID);
    text(w, "company_ico", id.CompanyICO);
    text(w, "uid", id.UID);
    w.EndObject();
  }
  w.EndArray();
  w.Key("access");
  access(w, data.Access);
  w.Key("version");
  if (data.Version) w.String(*data.Version);
  else w.Null();
  if (!loadFailure.empty()) {
    // A parse error may quote what it last read of the file; only the
    // failure's first part, up to that quotation, is kept.
    std::string why(loadFailure);
    if (const auto quoted = why.find("; last read"); quoted != std::string::npos) why.erase(quoted);
    text(w, "load_failure", why);
  }
  w.EndObject();
  out += '\n';
  return out;
}

std::string SafeDeploymentJson(const config::Deployment& d) {
  // Only these settings are copied. The storage passphrase, the scrypt salt
  // and the endpoint hash table are secrets, and a setting added later is
  // left out until it is known to hold none.
  const std::pair<const char*, std::string> safe[] = {
      {"nats_host", d.natsHost},
      {"update_host", d.updateHost},
      {"tls_client_identity_file", d.tlsClientIdentityFile.string()},
      {"tls_ca_file", d.tlsCaFile.string()},
      {"contact_email", d.contactEmail},
      {"contact_phone", d.contactPhone},
      {"update_signing_public_key_file", d.updateSigningPublicKeyFile.string()},
      {"update_ca_file", d.updateCaFile.string()},
      {"update_signer", d.updateSigner},
      {"asset_font_stylesheet_host", d.assetFontStylesheetHost},
      {"asset_font_file_host", d.assetFontFileHost},
      {"asset_inter_stylesheet", d.assetInterStylesheet},
      {"asset_icon_stylesheet", d.assetIconStylesheet},
      {"asset_tailwind_script", d.assetTailwindScript},
      {"asset_console_fonts_stylesheet", d.assetConsoleFontsStylesheet},
      {"console_admin_group", d.consoleAdminGroup},
      {"sql_driver", d.sqlDriver},
      {"sql_time_limit_seconds", std::to_string(d.sqlTimeLimitSeconds)},
  };
  std::string out;
  codec::JsonWriter w(out, 2);
  w.BeginObject();
  text(w, "file", d.file.string());
  w.Key("settings");
  w.BeginObject();
  for (const auto& [key, value] : safe) text(w, key, value);
  w.EndObject();
  w.Key("left_out");
  w.BeginArray();
  for (const std::string& key : fileKeys(d.file)) {
    bool listed = false;
    for (const auto& [name, value] : safe) listed = listed || key == name;
    if (!listed) w.String(key);
  }
  w.EndArray();
  w.EndObject();
  out += '\n';
  return out;
}

void ScrubBundleMember(ZipMember& member, const SecretScrubber& scrubber) {
  // The storage record and the deployment settings are written field by
  // field with every secret field left out: nothing to look for there, and
  // a key or value that merely equals a weak password stays as it is.
  if (member.name == "storage.json" || member.name == "deployment.json") return;
  if (member.name.ends_with(".json")) return scrubber.ScrubJson(member.data);
  scrubber.Scrub(member.data);
}

std::vector<std::string> KnownSecrets(const config::StorageData& data, const config::Deployment& d,
                                      const crypto::Cipher& cipher) {
  std::vector<std::string> secrets;
  auto password = [&](const std::string& plain, const std::optional<std::string>& stored) {
    if (plain.empty()) return;
    secrets.push_back(plain);
    if (stored && *stored == plain) return;  // already the stored text
    if (auto enciphered = cipher.Encode(plain)) secrets.push_back(std::move(*enciphered));
  };
  for (const config::TInstance& i : data.Instances) {
    password(i.MssqlPwd, i.mssqlPwdStored);
    password(i.PohodaPwd, i.pohodaPwdStored);
  }
  if (!d.storagePassphrase.empty()) secrets.push_back(d.storagePassphrase);
  for (const auto* bytes : {&d.storageSalt, &d.endpointHashTable}) {
    if (bytes->empty()) continue;
    std::string lower = EncodeHex(*bytes);
    std::string upper = EncodeHex(*bytes, HexCase::upper);
    // Also as written with a "0x" in front, where the hex alone would be
    // glued to the "x".
    for (const std::string* hex : {&lower, &upper}) {
      secrets.push_back("0x" + *hex);
      secrets.push_back("0X" + *hex);
    }
    secrets.push_back(std::move(lower));
    secrets.push_back(std::move(upper));
  }
  return secrets;
}

}  // namespace varlo::console
