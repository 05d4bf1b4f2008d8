// The deployment settings reader. Properties: what reads satisfies the
// checks the reader promises (host lists, byte counts, files that exist),
// and the settings written back as JSON read again to the same settings.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "config/deployment.hpp"
#include "fuzz_check.hpp"

using namespace varlo::config;

namespace {

// Set once by LLVMFuzzerInitialize before any input runs; every rejection message must begin with
// this path.
std::filesystem::path settingsFile;

// Two lowercase hex digits per byte, high nibble first: {0x0a, 0xff} gives "0aff", and no bytes
// give "".
std::string hexText(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Rebuilds settings text from a parsed Deployment so it can be read again. natsHosts is not
// written; only natsHost is.
nlohmann::json settingsJson(const Deployment& d) {
  nlohmann::json j = {
      {"nats_host", d.natsHost},
      {"update_host", d.updateHost},
      {"storage_passphrase", d.storagePassphrase},
      {"storage_salt_hex", hexText(d.storageSalt)},
      {"endpoint_hash_table_hex", hexText(d.endpointHashTable)},
      {"tls_client_identity_file", d.tlsClientIdentityFile.string()},
      {"tls_ca_file", d.tlsCaFile.string()},
      {"contact_email", d.contactEmail},
      {"contact_phone", d.contactPhone},
  };
  // Optional keys are written only when non-empty, so an empty value is left out rather than
  // written as an empty string.
  const std::pair<const char*, std::string> optional[] = {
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
  };
  for (const auto& [key, value] : optional) {
    if (!value.empty()) j[key] = value;
  }
  return j;
}

// Besides every field settingsJson writes, this compares natsHosts, so the reread must derive the
// same list from natsHost alone.
bool sameSettings(const Deployment& a, const Deployment& b) {
  return a.natsHost == b.natsHost && a.natsHosts == b.natsHosts && a.updateHost == b.updateHost &&
         a.storagePassphrase == b.storagePassphrase && a.storageSalt == b.storageSalt &&
         a.endpointHashTable == b.endpointHashTable && a.tlsClientIdentityFile == b.tlsClientIdentityFile &&
         a.tlsCaFile == b.tlsCaFile && a.contactEmail == b.contactEmail && a.contactPhone == b.contactPhone &&
         a.updateSigningPublicKeyFile == b.updateSigningPublicKeyFile && a.updateCaFile == b.updateCaFile &&
         a.updateSigner == b.updateSigner && a.assetFontStylesheetHost == b.assetFontStylesheetHost &&
         a.assetFontFileHost == b.assetFontFileHost && a.assetInterStylesheet == b.assetInterStylesheet &&
         a.assetIconStylesheet == b.assetIconStylesheet && a.assetTailwindScript == b.assetTailwindScript &&
         a.assetConsoleFontsStylesheet == b.assetConsoleFontsStylesheet && a.consoleAdminGroup == b.consoleAdminGroup;
}

}  // namespace

// A folder beside the settings file holding the files the seeds name, so
// that inputs get past the file checks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  // Uses TMPDIR when it is set and non-empty, otherwise /tmp.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varlo-fuzz-XXXXXX";
  // mkdtemp replaces the XXXXXX in place with a unique new folder; without it no input could pass
  // the file checks, so the run aborts.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path dir(pattern);
  // Each file gets one byte, so it exists as a regular file.
  for (const char* name : {"identity.p12", "ca.pem", "signing.pem"}) std::ofstream(dir / name) << "x";
  settingsFile = dir / "deployment.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto d = ParseDeployment(FuzzText(data, size), settingsFile);
  if (!d) {
    // Every rejection must be prefixed with "deployment settings <path>: ".
    FUZZ_CHECK(d.error().message.starts_with("deployment settings " + settingsFile.string() + ": "), d.error().message);
    return 0;
  }
  // At least one host, and no host may be empty or hold '/', ':', a space or a tab.
  FUZZ_CHECK(!d->natsHosts.empty(), d->natsHost);
  for (const auto& host : d->natsHosts) {
    FUZZ_CHECK(!host.empty() && host.find_first_of("/: \t") == std::string::npos, d->natsHost);
  }
  // The salt and the hash table must have exactly their fixed sizes.
  FUZZ_CHECK(d->storageSalt.size() == kStorageSaltSize, "salt");
  FUZZ_CHECK(d->endpointHashTable.size() == kEndpointHashTableSize, "hash table");
  FUZZ_CHECK(!d->storagePassphrase.empty() && !d->updateHost.empty(), "empty required text");
  for (const auto* file : {&d->tlsClientIdentityFile, &d->tlsCaFile}) {
    FUZZ_CHECK(std::filesystem::is_regular_file(*file), file->string());
  }
  const std::string list = NatsServerList(*d);
  // The list must have one comma fewer than there are hosts: three hosts give two commas.
  FUZZ_CHECK(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1 == d->natsHosts.size(), list);

  // Round trip: the written settings must parse again and compare equal field by field.
  const std::string text = settingsJson(*d).dump();
  auto again = ParseDeployment(text, settingsFile);
  FUZZ_CHECK(again.has_value(), text + "\n" + again.error().message);
  FUZZ_CHECK(sameSettings(*d, *again), text);
  return 0;
}
